#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana_core/signal_cache/signal_cache.hpp"
#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {
namespace {

using namespace std::chrono_literals;
using corvana_runtime::Task;
using corvana_runtime::TestRuntime;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;

// The drain's end-of-batch commit, which is the flush while the client drains: records when it
// ran, fails the first `failures` times, and may run a step of the test while it runs.
struct RecordingDrain final : InboundHooks {
    TestRuntime* rt = nullptr;
    std::vector<std::chrono::nanoseconds> commits;
    int failures = 0;
    std::function<void()> during;

    Task<std::expected<std::size_t, corvana_runtime::Error>> commit_drain(Client&) override {
        commits.push_back(rt->elapsed());
        if (during) std::exchange(during, nullptr)();
        if (failures > 0) {
            --failures;
            co_return std::unexpected(corvana_runtime::Error("batch rejected"));
        }
        co_return std::size_t{0};
    }
};

struct SignalFlush : ::testing::Test {
    TestRuntime rt;
    LogCapture logs;
    std::shared_ptr<RecordingDrain> drain = std::make_shared<RecordingDrain>();
    testing::TestClient made = testing::make_test_client(rt, [this](ClientParts& parts) {
        drain->rt = &rt;
        parts.hooks.inbound = drain;
    });
    Client& client = *made.client;

    SignalFlush() { client.set_drain_active(true); }
    void request() { client.request_signal_flush(client.connection_generation()); }
};

TEST_F(SignalFlush, TwoRequestsFiveMillisecondsApartCauseOneFlushAt25Ms) {
    request();
    rt.advance(5ms);
    request();
    rt.advance(1s);
    EXPECT_EQ(drain->commits, (std::vector<std::chrono::nanoseconds>{25ms}));
    EXPECT_EQ(client.signal_flush_word() & 3, 0u);  // no task runs any more
}

TEST_F(SignalFlush, ARequestDuringAFlushCausesExactlyOneMore) {
    drain->during = [this] {
        request();
        request();
    };
    request();
    rt.advance(1s);
    EXPECT_EQ(drain->commits, (std::vector<std::chrono::nanoseconds>{25ms, 50ms}));
}

TEST_F(SignalFlush, StaleAndShutDownRequestsStartNothing) {
    client.request_signal_flush(client.connection_generation() + 1);
    rt.advance(1s);
    EXPECT_TRUE(drain->commits.empty());
    EXPECT_EQ(client.signal_flush_word(), 0u);

    client.client_shutdown_signal()->fire();
    request();
    EXPECT_EQ(client.signal_flush_word() & 1, 0u);
    rt.advance(1s);
    EXPECT_TRUE(drain->commits.empty());
}

TEST_F(SignalFlush, FailuresBackOffFrom50MsAndASuccessStartsOver) {
    drain->failures = 4;
    request();
    rt.advance(2s);
    EXPECT_EQ(drain->commits,
              (std::vector<std::chrono::nanoseconds>{25ms, 75ms, 175ms, 375ms, 775ms}));
    const std::string tail =
        ": inbound drain batch commit failed; Signal cache left unflushed so the server redelivers";
    for (const char* delay : {"50ms", "100ms", "200ms", "400ms"}) {
        SCOPED_TRACE(delay);
        EXPECT_EQ(
            logs.count(Level::Error,
                       std::string("Coalesced signal flush failed; retrying in ") + delay + tail),
            1u);
    }

    drain->failures = 1;
    request();
    rt.advance(2s);
    EXPECT_EQ(logs.count(Level::Error, "Coalesced signal flush failed; retrying in 50ms" + tail),
              2u);
    EXPECT_EQ(drain->commits.size(), 7u);
}

TEST_F(SignalFlush, TheBackOffStopsAtFiveSeconds) {
    drain->failures = 9;
    request();
    rt.advance(30s);
    for (const char* delay : {"800ms", "1.6s", "3.2s"}) {
        SCOPED_TRACE(delay);
        EXPECT_TRUE(logs.count(Level::Error,
                               std::string("Coalesced signal flush failed; retrying in ") + delay +
                                   ": inbound drain batch commit failed; Signal cache left "
                                   "unflushed so the server redelivers") == 1u);
    }
    EXPECT_EQ(drain->commits.size(), 10u);
    EXPECT_EQ(drain->commits[9] - drain->commits[8], 5s);
}

// Outside a drain the step writes the Signal cache to the store.
struct StoreAdapter : SignalFlush {
    StoreAdapter() { client.set_drain_active(false); }
    void dirty_identity() {
        corvana_signal::ProtocolAddress address("15550001", corvana_signal::DeviceId{1});
        rt.block_on(
            client.signal_cache()->store_identity(address, std::vector<std::uint8_t>(32, 7)));
    }
};

TEST_F(StoreAdapter, AFailingStoreGivesTheFlushErrorAndKeepsTheRecords) {
    dirty_identity();
    made.backend->fail_every(
        "put_identities_batch",
        corvana_core::StoreError{corvana_core::StoreError::Validation{"disk full"}});
    ClientStoreAdapter adapter(client);
    auto failed = rt.block_on(adapter.flush_signal_cache());
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().to_string(), "Failed to flush signal cache");
    ASSERT_TRUE(failed.error().source());

    made.backend->clear_failures();
    EXPECT_TRUE(rt.block_on(adapter.flush_signal_cache()));
    EXPECT_EQ(made.backend->calls("put_identities_batch"), 2u);
}

TEST_F(StoreAdapter, FlushThenReleaseLogsTheLabelAndTheDetail) {
    client.set_drain_active(true);
    drain->failures = 2;
    ClientStoreAdapter adapter(client);
    rt.block_on(adapter.flush_then_release("encrypt"));
    rt.block_on(adapter.flush_then_release("decrypt", "15550001.1"));
    const std::string error =
        "inbound drain batch commit failed; Signal cache left unflushed so the server redelivers";
    EXPECT_EQ(logs.count(Level::Error, "Failed to flush signal cache (encrypt): " + error), 1u);
    EXPECT_EQ(
        logs.count(Level::Error, "Failed to flush signal cache (decrypt 15550001.1): " + error),
        1u);
}

TEST_F(StoreAdapter, InADrainTheCommitStandsForTheFlush) {
    dirty_identity();
    client.set_drain_active(true);
    ClientStoreAdapter adapter(client);
    EXPECT_TRUE(rt.block_on(adapter.flush_and_commit_drain()));
    EXPECT_EQ(drain->commits.size(), 1u);
    EXPECT_EQ(made.backend->calls("put_identities_batch"), 0u);

    client.client_shutdown_signal()->fire();
    auto closing = rt.block_on(adapter.flush_and_commit_drain());
    ASSERT_FALSE(closing);
    EXPECT_EQ(closing.error(),
              (corvana_core::DrainError{corvana_core::DrainError::DrainShuttingDown{}}));
    EXPECT_EQ(drain->commits.size(), 1u);
}

TEST_F(StoreAdapter, FinishingACheckoutAsksForTheCoalescedFlush) {
    dirty_identity();
    ClientStoreAdapter adapter(client);
    EXPECT_TRUE(rt.block_on(adapter.finish_checkout()));
    EXPECT_EQ(client.signal_flush_word() & 1, 1u);
    EXPECT_EQ(made.backend->calls("put_identities_batch"), 0u);
    rt.advance(25ms);
    EXPECT_EQ(made.backend->calls("put_identities_batch"), 1u);
}

TEST_F(StoreAdapter, TwoFirstUsersOfAnAddressShareItsLock) {
    ClientStoreAdapter adapter(client);
    std::vector<SharedLock> locks;
    auto ask = [&]() -> Task<void> {
        auto found = adapter.session_lock("15550001.1");
        SharedLock lock = co_await std::move(found);
        locks.push_back(std::move(lock));
    };
    rt.spawn_detached(ask());
    rt.spawn_detached(ask());
    rt.run_until_idle();
    ASSERT_EQ(locks.size(), 2u);
    EXPECT_EQ(locks[0], locks[1]);
    auto held = locks[0]->try_lock();
    EXPECT_TRUE(held);
    EXPECT_FALSE(locks[1]->try_lock());
}

struct PresenceCounter final : PostLoginHooks {
    int sent = 0;
    Task<std::expected<bool, corvana_runtime::Error>> send_presence(Client&) override {
        ++sent;
        co_return true;
    }
};

struct PushNames final : corvana_core::EventHandler {
    std::vector<corvana_core::event::SelfPushNameUpdated> seen;
    void handle(corvana_core::SharedEvent event) override {
        if (auto* renamed =
                std::get_if<corvana_core::event::SelfPushNameUpdated>(&event->payload)) {
            seen.push_back(*renamed);
        }
    }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }
};

TEST(PushName, ANewNameIsStoredAnnouncedAndPresenceFollows) {
    TestRuntime rt;
    LogCapture logs;
    auto presence = std::make_shared<PresenceCounter>();
    auto made =
        testing::make_test_client(rt, [&](ClientParts& parts) { parts.hooks.post_login = presence; });
    auto names = std::make_shared<PushNames>();
    made.client->event_bus()->subscribe(corvana_core::KindMask::all(), names);

    ASSERT_TRUE(rt.block_on(made.client->set_push_name("Ana")));
    rt.run_until_idle();
    EXPECT_EQ(made.persistence->device()->push_name, "Ana");
    EXPECT_TRUE(made.persistence->is_dirty());
    ASSERT_EQ(names->seen.size(), 1u);
    EXPECT_EQ(names->seen[0].old_name, "");
    EXPECT_EQ(names->seen[0].new_name, "Ana");
    EXPECT_EQ(presence->sent, 1);
    EXPECT_EQ(logs.count(Level::Debug, "Sent presence after push name update."), 1u);

    // The same name again: nothing at all.
    ASSERT_TRUE(rt.block_on(made.client->set_push_name("Ana")));
    rt.run_until_idle();
    EXPECT_EQ(names->seen.size(), 1u);
    EXPECT_EQ(presence->sent, 1);
    EXPECT_EQ(logs.count(Level::Debug, "Updating push name"), 1u);
}

}  // namespace
}  // namespace corvana
