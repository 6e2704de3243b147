// Info bulletins: each child in order, its event, the work it starts and the device record.

#include <gtest/gtest.h>

#include "handler_test_support.hpp"

namespace corvana {
namespace {

using corvana_core::EventKind;
using corvana_runtime::log::Level;
namespace event = corvana_core::event;
using corvana_binary::Node;
using Attrs = std::vector<std::pair<std::string, std::string>>;

struct IbHandler : testing::HandlerFixture {
    IbHandler() {
        made.persistence->apply(
            corvana_core::DeviceChange{corvana_core::DeviceChange::SetAppVersion{2, 3000, 7}});
    }
    void ib(std::vector<Node> children) {
        dispatch(testing::make_node("ib", {}, std::move(children)));
    }
    std::int64_t now() const { return runtime.time_provider()->unix_millis_now() / 1000; }
    std::optional<corvana_core::ServerClientExpiration> stored() const {
        return made.persistence->device()->server_client_expiration;
    }
    void store(std::int64_t deadline, std::array<std::uint32_t, 3> build) {
        made.persistence->apply(
            corvana_core::DeviceChange{corvana_core::DeviceChange::SetServerClientExpiration{
                corvana_core::ServerClientExpiration{deadline, build}}});
    }
};

TEST_F(IbHandler, PreviewThenDirtyNoticeInOrder) {
    ib({testing::make_node("offline_preview", {{"count", "5"},
                                               {"message", "3"},
                                               {"receipt", "1"},
                                               {"notification", "1"},
                                               {"appdata", "x"},
                                               {"call", "2"}}),
        testing::make_node("dirty", {{"type", "groups"}, {"timestamp", "1700000000"}})});

    ASSERT_EQ(events->kinds(), (std::vector<EventKind>{EventKind::OfflineSyncPreview,
                                                       EventKind::DirtyNotification}));
    const auto* preview = events->first<event::OfflineSyncPreview>();
    EXPECT_EQ(preview->total, 5);
    EXPECT_EQ(preview->messages, 3);
    EXPECT_EQ(preview->receipts, 1);
    EXPECT_EQ(preview->notifications, 1);
    EXPECT_EQ(preview->app_data_changes, 0);
    EXPECT_EQ(logged(Level::Debug,
                     "Offline preview: 5 total (3 messages, 0 statuses, 1 notifications, 1 "
                     "receipts, 2 calls, 0 app data changes)"),
              1u);
    // The resume is armed and asks for its first batch.
    EXPECT_TRUE(client->offline_resume().active_for(client->connection_generation()));
    bool batch = false;
    for (const auto& node : written())
        batch |= node.tag == "ib" && node.child_by_tag("offline_batch") != nullptr;
    EXPECT_TRUE(batch);

    const auto* dirty = events->first<event::DirtyNotification>();
    EXPECT_EQ(dirty->type, "groups");
    EXPECT_EQ(dirty->timestamp, 1700000000);
    EXPECT_EQ(logged(Level::Debug,
                     "Received dirty state notification for type: 'groups'. Sending clean IQ."),
              1u);
}

TEST_F(IbHandler, PreviewWithoutAPositiveCountArmsNothing) {
    for (const std::string count : {"0", "", "-5", "4294967295", "2147483648"}) {
        ib({testing::make_node("offline_preview", {{"count", count}})});
        EXPECT_FALSE(client->offline_resume().active.load()) << count;
    }
    ib({testing::make_node("offline_preview")});
    EXPECT_FALSE(client->offline_resume().active.load());
    EXPECT_EQ(events->kinds().size(), 6u);
    EXPECT_TRUE(written().empty());
}

TEST_F(IbHandler, DirtyNoticeRows) {
    struct Row {
        Attrs attrs;
        bool event;
        std::string warning;
    };
    const std::vector<Row> rows = {
        {{{"type", "syncd_app_state"}, {"timestamp", "-1"}},
         false,
         "Invalid dirty notification: invalid timestamp '-1'"},
        {{{"type", "groups"}, {"timestamp", ""}},
         false,
         "Invalid dirty notification: invalid timestamp ''"},
        {{{"type", "groups"}, {"timestamp", "+"}},
         false,
         "Invalid dirty notification: invalid timestamp '+'"},
        {{{"type", "groups"}, {"timestamp", "18446744073709551616"}},
         false,
         "Invalid dirty notification: invalid timestamp '18446744073709551616'"},
        {{{"timestamp", "5"}}, false, "Dirty notification missing 'type' attribute"},
        {{{"type", "brand_new_kind"}}, true, ""},
        {{{"type", "account_sync"}, {"timestamp", "+42"}}, true, ""},
    };
    for (const auto& row : rows) {
        events->events.clear();
        mivo_test_service::LogCapture rowlog;
        ib({testing::make_node("dirty", row.attrs)});
        EXPECT_EQ(events->events.size(), row.event ? 1u : 0u);
        if (!row.warning.empty())
            EXPECT_EQ(rowlog.count(Level::Warn, row.warning), 1u) << row.warning;
    }
    EXPECT_EQ(events->first<event::DirtyNotification>()->timestamp, 42);
}

TEST_F(IbHandler, DirtyEventIsNotBuiltWithoutASubscriber) {
    // A fresh client whose bus has a subscriber for other kinds only.
    disconnect();
    made = testing::make_test_client(runtime);
    connect();
    struct Narrow final : corvana_core::EventHandler {
        void handle(corvana_core::SharedEvent e) override { seen.push_back(e->kind()); }
        corvana_core::KindMask interest() const override {
            return corvana_core::KindMask::of({EventKind::OfflineSyncPreview});
        }
        std::vector<EventKind> seen;
    };
    auto narrow = std::make_shared<Narrow>();
    client->event_bus()->subscribe(narrow->interest(), narrow);
    ib({testing::make_node("dirty", {{"type", "groups"}})});
    EXPECT_TRUE(narrow->seen.empty());
    EXPECT_EQ(logged(Level::Debug,
                     "Received dirty state notification for type: 'groups'. Sending clean IQ."),
              1u);
}

TEST_F(IbHandler, OfflineEndCompletesTheSyncWithTheCount) {
    ib({testing::make_node("offline", {{"count", "12"}})});
    runtime.run_until_idle();
    // A second end marker of the same connection completes nothing more.
    ib({testing::make_node("offline", {{"count", "bad"}})});
    runtime.run_until_idle();
    std::vector<std::int32_t> completed;
    for (const auto& e : events->events) {
        if (const auto* done = std::get_if<event::OfflineSyncCompleted>(&e->payload))
            completed.push_back(done->count);
    }
    EXPECT_EQ(completed, std::vector<std::int32_t>{12});
    EXPECT_EQ(client->offline_sync_completion_marker(), client->connection_generation() + 1);
    EXPECT_TRUE(client->offline_sync_done());
    EXPECT_EQ(logged(Level::Debug, "Offline sync completed, received 12 items"), 1u);
}

TEST_F(IbHandler, UnhandledIgnoredAndSilentChildren) {
    ib({testing::make_node("tos"), testing::make_node("recovery_nonce"),
        testing::make_node("unknown"), testing::make_node("brand_new"),
        testing::make_node("priority_offline_complete"), testing::make_node("thread_metadata"),
        testing::make_node("edge_routing"),
        testing::make_node("edge_routing", {}, {testing::make_node("routing_info")})});
    for (const char* tag : {"tos", "recovery_nonce", "unknown", "brand_new"})
        EXPECT_EQ(logged(Level::Warn, fmt::format("Unhandled ib child: <{}>", tag)), 1u) << tag;
    EXPECT_EQ(logged(Level::Debug, "Received thread metadata, ignoring for now."), 1u);
    EXPECT_TRUE(events->events.empty());
    for (const auto& record : log.records())
        if (record.target == "corvana::handlers::ib")
            EXPECT_EQ(record.text.find("priority_offline_complete"), std::string::npos);

    Node routing = testing::make_node("routing_info");
    routing.content = corvana_binary::NodeContent{corvana_binary::NodeContent::Bytes{1, 2, 3}};
    ib({testing::make_node("edge_routing", {}, {std::move(routing)})});
    EXPECT_EQ(
        logged(Level::Debug, "Received edge routing info (3 bytes), storing for reconnection"), 1u);
    runtime.run_until_idle();
    EXPECT_EQ(made.persistence->device()->edge_routing_info, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_TRUE(made.persistence->is_dirty());
    ib({});
}

TEST_F(IbHandler, ClientExpirationRows) {
    const std::array<std::uint32_t, 3> build{2, 3000, 7};
    const std::array<std::uint32_t, 3> old_build{2, 2999, 1};

    // Withdrawal with nothing stored: nothing at all.
    ib({testing::make_node("client_expiration")});
    EXPECT_TRUE(events->events.empty());
    EXPECT_FALSE(stored());

    // A deadline sooner than three days is moved out to three days.
    ib({testing::make_node("client_expiration", {{"t", std::to_string(now() + 10)}})});
    ASSERT_TRUE(stored());
    EXPECT_EQ(stored()->expires_at, now() + handlers::min_expiration_lead_seconds);
    EXPECT_EQ(stored()->version, build);
    const auto* set = events->first<event::ClientExpiration>();
    ASSERT_TRUE(set);
    EXPECT_EQ(set->expires_at, now() + handlers::min_expiration_lead_seconds);
    EXPECT_EQ(
        logged(Level::Info, fmt::format("server set the client expiration deadline to {} for build "
                                        "(2, 3000, 7)",
                                        now() + handlers::min_expiration_lead_seconds)),
        1u);

    // A later one is ignored; an earlier one beyond three days replaces it.
    const std::int64_t held = stored()->expires_at;
    ib({testing::make_node("client_expiration", {{"t", std::to_string(held + 1)}})});
    EXPECT_EQ(stored()->expires_at, held);
    EXPECT_EQ(logged(Level::Debug,
                     fmt::format("client_expiration t={} is not sooner than the deadline held; "
                                 "ignoring",
                                 held + 1)),
              1u);
    store(now() + 900'000, build);
    ib({testing::make_node("client_expiration", {{"t", std::to_string(now() + 800'000)}})});
    EXPECT_EQ(stored()->expires_at, now() + 800'000);

    // Unusable texts keep the record.
    for (const std::string t : {"-1", "abc", "", "9223372036854775808", "+"}) {
        mivo_test_service::LogCapture rowlog;
        ib({testing::make_node("client_expiration", {{"t", t}})});
        EXPECT_EQ(stored()->expires_at, now() + 800'000);
        EXPECT_EQ(
            rowlog.count(Level::Warn,
                         fmt::format("client_expiration carried an unusable t={}; ignoring", t)),
            1u);
    }

    // Withdrawal for this build: cleared with an event.
    events->events.clear();
    ib({testing::make_node("client_expiration")});
    EXPECT_FALSE(stored());
    ASSERT_EQ(events->kinds(), std::vector<EventKind>{EventKind::ClientExpiration});
    EXPECT_FALSE(events->first<event::ClientExpiration>()->expires_at);
    EXPECT_EQ(logged(Level::Info, "server withdrew the client expiration deadline"), 1u);

    // Another build's record: replaced by any usable t, removed silently by a withdrawal.
    store(now() + 100, old_build);
    ib({testing::make_node("client_expiration", {{"t", std::to_string(now() + 999'999)}})});
    EXPECT_EQ(stored()->version, build);
    EXPECT_EQ(stored()->expires_at, now() + 999'999);
    store(now() + 100, old_build);
    events->events.clear();
    ib({testing::make_node("client_expiration")});
    EXPECT_FALSE(stored());
    EXPECT_TRUE(events->events.empty());
}

}  // namespace
}  // namespace corvana
