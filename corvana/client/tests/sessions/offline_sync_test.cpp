#include <chrono>
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "../service_link_fixture.hpp"
#include "corvana/client.hpp"
#include "corvana/client/store_adapter.hpp"
#include "corvana_core/events/client_event.hpp"
#include "corvana_core/events/event_bus.hpp"
#include "corvana_runtime/notify.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {
namespace {

using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using namespace std::chrono_literals;

// The inbound drain as the tail commit meets it: a commit that can be held open or fail.
class ScriptedDrain final : public InboundHooks {
  public:
    Task<std::expected<std::size_t, corvana_runtime::Error>> commit_drain(Client&) override {
        ++commits;
        while (hold) {
            corvana_runtime::Notify::Waiter waiter(released);
            if (!hold) break;
            co_await waiter.wait();
        }
        if (fail) co_return std::unexpected(corvana_runtime::Error("disk full"));
        co_return std::size_t{3};
    }
    std::size_t drop_drain_rest(Client&) override { return std::exchange(rest, 0); }
    void let_go() {
        hold = false;
        released.notify_waiters();
    }

    bool hold = false;
    bool fail = false;
    std::size_t rest = 0;
    int commits = 0;
    corvana_runtime::Notify released;
};

class ReceiptCounter final : public SignalHooks {
  public:
    void drop_buffered_offline_receipts(Client&) override { ++drops; }
    int drops = 0;
};

class Completions final : public corvana_core::EventHandler {
  public:
    void handle(corvana_core::SharedEvent event) override {
        if (const auto* done =
                std::get_if<corvana_core::event::OfflineSyncCompleted>(&event->payload))
            counts.push_back(done->count);
    }
    corvana_core::KindMask interest() const override { return corvana_core::KindMask::all(); }
    std::vector<std::int32_t> counts;
};

struct OfflineSync : testing::ServiceLink {
    std::shared_ptr<ScriptedDrain> drain = std::make_shared<ScriptedDrain>();
    std::shared_ptr<ReceiptCounter> receipts = std::make_shared<ReceiptCounter>();
    std::shared_ptr<Completions> completions = std::make_shared<Completions>();
    LogCapture logs;

    OfflineSync() {
        rebuild([&](ClientParts& parts) {
            parts.hooks.inbound = drain;
            parts.hooks.signal = receipts;
        });
        client->event_bus()->subscribe(corvana_core::KindMask::all(), completions);
        connect();
    }
    std::size_t logged(Level level, std::string_view text) const { return logs.count(level, text); }
};

TEST_F(OfflineSync, AWaitAfterTheEndReturnsAtOnce) {
    client->set_offline_sync_done(true);
    auto wait = start(client->wait_for_offline_sync());
    runtime.run_until_idle();
    EXPECT_TRUE(wait.done());
    EXPECT_TRUE(completions->counts.empty());
}

TEST_F(OfflineSync, TheEndMarkerWakesEveryWaiter) {
    auto first = start(client->wait_for_offline_sync());
    auto second = start(client->wait_for_offline_sync());
    runtime.run_until_idle();
    EXPECT_FALSE(first.done());
    const auto permits = client->message_permit_generation();

    auto completing = start(client->complete_offline_sync(client->connection_generation(), 7));
    runtime.run_until_idle();
    EXPECT_TRUE(completing.done());
    EXPECT_TRUE(first.done());
    EXPECT_TRUE(second.done());
    EXPECT_TRUE(client->offline_sync_done());
    EXPECT_EQ(completions->counts, std::vector<std::int32_t>{7});
    EXPECT_EQ(drain->commits, 1);
    EXPECT_EQ(client->message_permit_generation(), permits + 1);
    EXPECT_EQ(receipts->drops, 0);
}

TEST_F(OfflineSync, AWaitEndsWithItsConnectionAndCompletesNothing) {
    auto wait = start(client->wait_for_offline_sync());
    runtime.run_until_idle();
    ClientTestAccess::advance_generation(*client);
    client->signal_connection_shutdown();
    runtime.run_until_idle();
    EXPECT_TRUE(wait.done());
    EXPECT_EQ(logged(Level::Debug,
                     "Offline sync wait ended with its connection (generation 0 -> 1); leaving the "
                     "sync uncompleted"),
              1u);
    runtime.advance(120s);
    EXPECT_EQ(client->offline_sync_completion_marker(), 0u);
    EXPECT_TRUE(completions->counts.empty());
    EXPECT_FALSE(client->offline_sync_done());
}

TEST_F(OfflineSync, ATimedOutWaitCompletesTheSyncOnce) {
    client->offline_sync_tracker().announce(40, {});
    for (int i = 0; i < 3; ++i) client->offline_sync_tracker().count_offline({});
    auto wait = start(client->wait_for_offline_sync());
    auto other = start(client->wait_for_offline_sync());
    runtime.advance(59s);
    EXPECT_FALSE(wait.done());
    runtime.advance(1s);
    EXPECT_TRUE(wait.done());
    EXPECT_TRUE(other.done());
    // The first to time out completed the phase; the other saw the end before its own timer.
    EXPECT_EQ(logged(Level::Warn,
                     "Offline sync timed out after 60s (processed 3 of 40 items); marking sync "
                     "complete"),
              1u);
    EXPECT_EQ(completions->counts, std::vector<std::int32_t>{3});
    EXPECT_EQ(drain->commits, 1);
    EXPECT_FALSE(client->offline_sync_tracker().active());
    EXPECT_EQ(client->offline_sync_completion_marker(), client->connection_generation() + 1);
}

TEST_F(OfflineSync, TheDrainFinisherIsWaitedForAtMostSixtySecondsMore) {
    drain->hold = true;
    auto wait = start(client->wait_for_offline_sync());
    runtime.advance(60s);
    EXPECT_FALSE(wait.done());
    EXPECT_EQ(drain->commits, 1);
    runtime.advance(59s);
    EXPECT_FALSE(wait.done());
    runtime.advance(1s);
    EXPECT_TRUE(wait.done());
    EXPECT_EQ(logged(Level::Warn,
                     "Drain finisher still running 60s after the offline sync timeout; proceeding "
                     "without it"),
              1u);
    EXPECT_FALSE(client->offline_sync_done());

    // The finisher still ends the phase when its commit comes through.
    drain->let_go();
    runtime.run_until_idle();
    EXPECT_TRUE(client->offline_sync_done());
    EXPECT_EQ(completions->counts, std::vector<std::int32_t>{0});
}

TEST_F(OfflineSync, ATimeoutAfterAnExpectedDisconnectIsIgnored) {
    auto wait = start(client->wait_for_offline_sync());
    ClientTestAccess::set_expected_disconnect(*client, true);
    runtime.advance(60s);
    EXPECT_TRUE(wait.done());
    EXPECT_EQ(logged(Level::Debug,
                     "Offline sync timeout ignored: connection generation changed or disconnected"),
              1u);
    EXPECT_EQ(client->offline_sync_completion_marker(), 0u);
}

TEST_F(OfflineSync, TheEndMarkerAndATimeoutOfOneGenerationCompleteOnce) {
    const auto generation = client->connection_generation();
    runtime.block_on(client->complete_offline_sync(generation, 12));
    runtime.block_on(client->complete_offline_sync(generation, 3));
    runtime.run_until_idle();
    EXPECT_EQ(completions->counts, std::vector<std::int32_t>{12});
    EXPECT_EQ(drain->commits, 1);
}

TEST_F(OfflineSync, ALateCompletionLeavesTheNewConnectionAlone) {
    const auto old_generation = client->connection_generation();
    ClientTestAccess::advance_generation(*client);
    client->offline_sync_tracker().announce(10, {});
    runtime.block_on(client->complete_offline_sync(old_generation, 4));
    runtime.run_until_idle();
    EXPECT_EQ(logged(Level::Debug, "Ignoring a completion for generation 0 on a newer connection"),
              1u);
    EXPECT_TRUE(client->offline_sync_tracker().active());
    EXPECT_EQ(client->offline_sync_completion_marker(), 0u);
    EXPECT_TRUE(completions->counts.empty());
}

TEST_F(OfflineSync, AReconnectDuringTheTailCommitLeavesTheNewConnectionAlone) {
    drain->hold = true;
    runtime.block_on(client->complete_offline_sync(client->connection_generation(), 9));
    runtime.run_until_idle();
    EXPECT_TRUE(client->offline_sync_finishing());
    ClientTestAccess::advance_generation(*client);
    drain->let_go();
    runtime.run_until_idle();
    EXPECT_EQ(logged(Level::Debug,
                     "finish_offline_sync: connection generation changed during the tail commit; "
                     "leaving the new connection's state alone"),
              1u);
    EXPECT_FALSE(client->offline_sync_done());
    EXPECT_FALSE(client->offline_sync_finishing());
    EXPECT_TRUE(completions->counts.empty());
}

TEST_F(OfflineSync, ACommitThatIsNotDurableStillFinishes) {
    drain->fail = true;
    auto wait = start(client->wait_for_offline_sync());
    runtime.block_on(client->complete_offline_sync(client->connection_generation(), 5));
    runtime.run_until_idle();
    EXPECT_TRUE(wait.done());
    EXPECT_TRUE(client->offline_sync_done());
    EXPECT_EQ(completions->counts, std::vector<std::int32_t>{5});
    EXPECT_EQ(receipts->drops, 1);
    EXPECT_EQ(logged(Level::Warn,
                     "End-of-drain commit failed; staying in drain mode (single permit) until a "
                     "durable flush completes the live transition"),
              1u);
    EXPECT_EQ(logged(Level::Warn,
                     "finish_offline_sync: tail commit not durable; dropping buffered offline "
                     "receipts so the server redelivers"),
              1u);
}

TEST_F(OfflineSync, FinishingTwiceOrForAnOldGenerationChangesNothing) {
    const auto generation = client->connection_generation();
    client->finish_offline_sync(2, 2, generation + 1);
    EXPECT_FALSE(client->offline_sync_done());
    client->finish_offline_sync(2, 2, generation);
    client->finish_offline_sync(8, 0, generation);
    EXPECT_EQ(completions->counts, std::vector<std::int32_t>{2});
    EXPECT_EQ(receipts->drops, 0);
}

TEST_F(OfflineSync, TheDrainTailIsDroppedWithAWarning) {
    const auto before = logs.lines().size();
    client->drop_drain_tail();
    EXPECT_EQ(logs.lines().size(), before);
    drain->rest = 4;
    client->drop_drain_tail();
    EXPECT_EQ(
        logged(Level::Warn,
               "Dropping 4 uncommitted inbound messages on forced drain exit; the server will "
               "redeliver them"),
        1u);
}

TEST_F(OfflineSync, EnsuringSessionsForNoDeviceDoesNotWait) {
    auto ensured = start(client->ensure_sessions_after_offline_sync({}));
    runtime.run_until_idle();
    ASSERT_TRUE(ensured.done());
    EXPECT_TRUE(ensured.value());
}

TEST_F(OfflineSync, ACheckoutDuringTheTailCommitWaitsForIt) {
    drain->hold = true;
    runtime.block_on(client->complete_offline_sync(client->connection_generation(), 1));
    runtime.run_until_idle();
    // The tail commit holds the finishing lock while it publishes; a checkout ending meanwhile
    // decides only after it.
    std::optional<corvana_runtime::Mutex::Guard> guard;
    guard.emplace(runtime.block_on(client->offline_sync_lock().lock()));
    ClientStoreAdapter adapter(*client);
    auto checkout = start(adapter.finish_checkout());
    runtime.run_until_idle();
    EXPECT_FALSE(checkout.done());
    guard.reset();
    runtime.run_until_idle();
    ASSERT_TRUE(checkout.done());
    EXPECT_TRUE(checkout.value());
    drain->let_go();
    runtime.run_until_idle();
    EXPECT_TRUE(client->offline_sync_done());
}

}  // namespace
}  // namespace corvana
