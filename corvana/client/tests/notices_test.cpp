// The dirty-bit task against the scripted service: the clean query, the offline wait and the
// app-state re-sync, in virtual time.

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "corvana/client.hpp"
#include "corvana/client/notices.hpp"
#include "mivo_test_service/device_directory.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "service_link_fixture.hpp"

namespace corvana {
namespace {

using corvana_core::AppStateCollection;
using corvana_core::DirtyType;
using corvana_runtime::Task;
using corvana_runtime::log::Level;
using mivo_test_service::IqAnswer;
using mivo_test_service::LogCapture;

class NoticeHooks final : public PostLoginHooks {
  public:
    explicit NoticeHooks(mivo_test_service::FakeService& service) : service_(service) {}
    Task<std::expected<AppStateSyncSummary, corvana_runtime::Error>> sync_collections_batched(
        Client&, std::vector<AppStateCollection> collections, std::uint64_t,
        std::uint64_t generation) override {
        synced = std::string(corvana_core::debug_string(collections));
        synced_generation = generation;
        co_return AppStateSyncSummary{std::move(collections), {}, {}, {}};
    }
    void report_app_state_sync_outcome(
        Client&, const std::expected<AppStateSyncSummary, corvana_runtime::Error>&, bool,
        std::string_view task) override {
        reported = std::string(task);
    }

    std::optional<std::string> synced;
    std::uint64_t synced_generation = 0;
    std::optional<std::string> reported;

  private:
    mivo_test_service::FakeService& service_;
};

struct Notices : testing::ServiceLink {
    std::shared_ptr<NoticeHooks> hooks = std::make_shared<NoticeHooks>(*service);
    std::shared_ptr<mivo_test_service::DeviceDirectory> directory =
        mivo_test_service::DeviceDirectory::install(*service);
    LogCapture logs;

    Notices() {
        rebuild([&](ClientParts& parts) {
            parts.hooks.post_login = hooks;
        });
    }
};

TEST_F(Notices, DirtyBitTasksByType) {
    struct Case {
        const char* name;
        DirtyType type;
        std::optional<std::uint64_t> timestamp;
        bool wait_for_offline;
        bool resync;
        bool reconnect_during_clean;
    };
    const Case cases[] = {
        {"account_sync only cleans", DirtyType{DirtyType::Known::AccountSync}, 1700000000, false,
         false, false},
        {"groups waits for the backlog first", DirtyType{DirtyType::Known::Groups}, 1700000001,
         true, false, false},
        {"app state re-syncs everything", DirtyType{DirtyType::Known::SyncdAppState}, std::nullopt,
         false, true, false},
        {"app state re-syncs across a reconnect", DirtyType{DirtyType::Known::SyncdAppState}, 5,
         false, true, true},
    };
    connect();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        client->set_offline_sync_done(false);
        hooks->synced.reset();
        hooks->reported.reset();
        service->clear_iq_rules();
        if (c.reconnect_during_clean) {
            service->on_iq("urn:xmpp:ruvevidu:dirty", "set",
                           IqAnswer::custom([this](const corvana_binary::Node& request)
                                                -> std::optional<corvana_binary::Node> {
                               ClientTestAccess::advance_generation(*client);
                               return mivo_test_service::stanzas::iq_result(request);
                           }));
        }
        const std::size_t cleans_before = service->iqs("urn:xmpp:ruvevidu:dirty", "set").size();
        const std::size_t rebinds_before =
            logs.count(Level::Debug, "Dirty-bit resync rebinding after the clean IQ");
        TaskScope scope{std::nullopt, client->connection_generation()};
        auto pending = start(
            ib::dirty_bit_task(client, {c.type, c.timestamp}, scope, c.wait_for_offline, c.resync));
        pump();
        if (c.wait_for_offline) {
            // Nothing is cleaned before the offline backlog has been processed.
            EXPECT_FALSE(pending.done());
            EXPECT_EQ(service->iqs("urn:xmpp:ruvevidu:dirty", "set").size(), cleans_before);
            client->finish_offline_sync(0, 2, client->connection_generation());
            pump();
        }
        ASSERT_TRUE(pending.done());

        auto cleans = service->iqs("urn:xmpp:ruvevidu:dirty", "set");
        ASSERT_EQ(cleans.size(), cleans_before + 1);
        const auto* clean = cleans.back().child_by_tag("clean");
        ASSERT_NE(clean, nullptr);
        EXPECT_EQ(clean->attr_text("type"), std::string(c.type.text()));
        EXPECT_EQ(
            clean->attr_text("timestamp"),
            c.timestamp ? std::optional<std::string>(std::to_string(*c.timestamp)) : std::nullopt);
        if (c.resync) {
            EXPECT_EQ(hooks->synced,
                      "[CriticalBlock, CriticalUnblockLow, RegularLow, RegularHigh, Regular]");
            EXPECT_EQ(hooks->synced_generation, client->connection_generation());
            EXPECT_EQ(hooks->reported, "app state re-sync after dirty notification");
        } else {
            EXPECT_FALSE(hooks->synced);
        }
        EXPECT_EQ(logs.count(Level::Debug, "Dirty-bit resync rebinding after the clean IQ") -
                      rebinds_before,
                  c.reconnect_during_clean ? 1u : 0u);
    }
}

TEST_F(Notices, ARetiredScopeSendsNothing) {
    connect();
    client->set_offline_sync_done(true);
    TaskScope scope{std::nullopt, client->connection_generation() + 1};
    auto pending = start(ib::dirty_bit_task(
        client, {DirtyType{DirtyType::Known::Groups}, std::nullopt}, scope, true, false));
    pump();
    ASSERT_TRUE(pending.done());
    EXPECT_EQ(logs.count(Level::Debug, "Dirty-bit task cancelled after the offline wait: Retired"),
              1u);
    EXPECT_TRUE(service->iqs("urn:xmpp:ruvevidu:dirty").empty());
}

TEST_F(Notices, PendingDeviceSyncsAreFlushedOrKept) {
    using corvana_binary::Jid;
    using corvana_binary::JidServer;
    const Jid a("15550001", JidServer::Pn);
    const Jid b("15550002", JidServer::Pn);
    using namespace std::chrono_literals;
    for (const auto* user : {"15550001", "15550002"})
        directory->set_user(user, {.devices = {{0, std::nullopt, false}, {1, 1, false}}, .valid_indexes = {1}});
    connect();

    // Nothing pending: no record.
    auto shutdown = std::make_shared<ShutdownSignal>();
    runtime.block_on(Client::flush_pending_device_syncs(client, shutdown));
    EXPECT_EQ(directory->requests(), 0u);

    // Stopped within the first 2 seconds: nothing flushed.
    client->add_pending_device_sync(a);
    client->add_pending_device_sync(b);
    auto stopped = start(Client::flush_pending_device_syncs(client, shutdown));
    runtime.advance(1s);
    shutdown->fire();
    runtime.run_until_idle();
    ASSERT_TRUE(stopped.done());
    EXPECT_EQ(directory->requests(), 0u);
    EXPECT_EQ(client->pending_device_syncs().size(), 2u);

    // A failed fetch puts every user back.
    directory->fail_next(500);
    auto live = std::make_shared<ShutdownSignal>();
    auto failing = start(Client::flush_pending_device_syncs(client, live));
    advance(2s);
    ASSERT_TRUE(failing.done());
    EXPECT_EQ(directory->requests(), 1u);
    EXPECT_EQ(client->pending_device_syncs(), (std::vector<Jid>{a, b}));
    EXPECT_EQ(logs.count(Level::Warn,
                         "Pending device sync failed, re-enqueueing 2 users: received a server error "
                         "response: code=500, text='internal-server-error'"),
              1u);

    auto flushing = start(Client::flush_pending_device_syncs(client, live));
    advance(2s);
    ASSERT_TRUE(flushing.done());
    EXPECT_TRUE(client->pending_device_syncs().empty());
    EXPECT_EQ(logs.count(Level::Debug, "Pending device sync completed: 4 devices across 2 users"),
              1u);
    EXPECT_TRUE(directory->violations().empty());
}

}  // namespace
}  // namespace corvana
