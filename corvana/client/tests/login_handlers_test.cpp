// The login answer: "success" starts one login, "failure" decides whether the run loop may
// reconnect and tells the application why.

#include <gtest/gtest.h>

#include "corvana/keepalive.hpp"
#include "handler_test_support.hpp"

namespace corvana {
namespace {

using corvana_core::ConnectFailureReason;
using corvana_core::EventKind;
using corvana_runtime::log::Level;
using Kind = ConnectFailureReason::Kind;
namespace event = corvana_core::event;

struct LoginHandlers : testing::HandlerFixture {
    void success(std::vector<std::pair<std::string, std::string>> attrs) {
        dispatch(testing::make_node("success", std::move(attrs)));
    }
    void failure(std::vector<std::pair<std::string, std::string>> attrs) {
        dispatch(testing::make_node("failure", std::move(attrs)));
    }
    std::int64_t now_seconds() const { return runtime.time_provider()->unix_millis_now() / 1000; }
};

TEST_F(LoginHandlers, SuccessStartsOneLoginOnANewGeneration) {
    const std::uint64_t before = client->connection_generation();
    success({{"t", std::to_string(now_seconds() + 90)}, {"lid", "123456789@lid"}});

    EXPECT_TRUE(client->is_logged_in());
    EXPECT_EQ(client->connection_generation(), before + 1);
    EXPECT_EQ(client->keepalive_login_generation(), before + 1);
    EXPECT_EQ(client->ab_props().generation(), before + 1);
    EXPECT_FALSE(client->ab_props().refreshed());
    EXPECT_NE(client->connected_since(), 0u);
    EXPECT_EQ(client->unified_session().server_time_offset_ms(), 90'000);
    ASSERT_TRUE(client->login_lid());
    EXPECT_EQ(client->login_lid()->to_string(), "123456789@lid");
    EXPECT_EQ(logged(Level::Info,
                     fmt::format("Successfully authenticated with RuvevIdu servers! (gen={})",
                                 before + 1)),
              1u);
    EXPECT_TRUE(events->events.empty());
}

TEST_F(LoginHandlers, SecondSuccessOnTheConnectionChangesNothing) {
    const std::uint64_t before = client->connection_generation();
    success({{"lid", "1@lid"}});
    success({{"lid", "2@lid"}, {"t", std::to_string(now_seconds() + 500)}});

    EXPECT_EQ(client->connection_generation(), before + 1);
    EXPECT_EQ(client->login_lid()->to_string(), "1@lid");
    EXPECT_EQ(client->unified_session().server_time_offset_ms(), 0);
    EXPECT_EQ(logged(Level::Debug, "Ignoring duplicate <success> stanza (already logged in)"), 1u);
}

TEST_F(LoginHandlers, SuccessWhileADisconnectIsExpectedIsIgnored) {
    ClientTestAccess::set_expected_disconnect(*client, true);
    const std::uint64_t before = client->connection_generation();
    success({{"lid", "1@lid"}});

    EXPECT_FALSE(client->is_logged_in());
    EXPECT_EQ(client->connection_generation(), before);
    EXPECT_FALSE(client->keepalive_login_generation());
    EXPECT_EQ(logged(Level::Debug, "Ignoring <success> stanza: expected disconnect pending"), 1u);
}

TEST_F(LoginHandlers, SuccessWithAMissingOrBadLidOrTimeStillLogsIn) {
    struct Case {
        std::vector<std::pair<std::string, std::string>> attrs;
        std::string warning;
    };
    const std::vector<Case> cases = {
        {{{"t", "abc"}}, "LID not found in <success> stanza. Group messaging may fail."},
        {{{"lid", "not an address"}, {"t", "-5"}},
         "Failed to parse LID from success stanza: not an address"},
        {{{"lid", "@@"}, {"t", ""}}, "Failed to parse LID from success stanza: @@"},
    };
    for (const auto& c : cases) {
        HandlerTestAccess::set_logged_in(*client, false);
        success(c.attrs);
        EXPECT_TRUE(client->is_logged_in());
        EXPECT_FALSE(client->login_lid());
        EXPECT_EQ(client->unified_session().server_time_offset_ms(), 0);
        EXPECT_EQ(logged(Level::Warn, c.warning), 1u) << c.warning;
    }
}

TEST_F(LoginHandlers, TimeEqualToOursGivesNoOffset) {
    success({{"t", std::to_string(now_seconds())}, {"lid", "1@lid"}});
    EXPECT_EQ(client->unified_session().server_time_offset_ms(), 0);
}

// The keepalive of the connection, reading the client's own counters.
class ClientKeepaliveLink final : public keepalive::Link {
  public:
    ClientKeepaliveLink(std::shared_ptr<Client> client, corvana_runtime::TestRuntime& runtime)
        : client_(std::move(client)), runtime_(runtime) {}
    corvana_runtime::Runtime& runtime() override { return runtime_; }
    bool is_connected() const override { return client_->is_connected(); }
    std::uint64_t connection_generation() const override {
        return client_->connection_generation();
    }
    std::optional<std::uint64_t> login_generation() const override {
        return client_->keepalive_login_generation();
    }
    keepalive::Activity activity() const override { return {monotonic_now(), std::nullopt}; }
    keepalive::Nanos monotonic_now() const override {
        return std::chrono::duration_cast<keepalive::Nanos>(
            runtime_.time_provider()->now().time_since_epoch());
    }
    std::int64_t unix_millis_now() const override {
        return runtime_.time_provider()->unix_millis_now();
    }
    void sweep_waiters() override {}
    std::size_t pending_waiters() const override { return 0; }
    corvana_runtime::Task<
        std::expected<std::shared_ptr<const corvana_binary::Node>, corvana_core::IqError>>
    send_ping(corvana_core::InfoQuery) override {
        co_return std::make_shared<const corvana_binary::Node>(
            testing::make_node("iq", {{"type", "result"}}));
    }
    void pong_received(const corvana_binary::Node&, std::int64_t, std::int64_t) override {}
    corvana_runtime::Task<void> reconnect_after_expected_disconnect() override { co_return; }
    void start_storage_cleanup() override {}
    void start_cache_maintenance() override {}
    void start_key_maintenance(std::uint64_t) override {}
    void start_storage_maintenance() override {}

  private:
    std::shared_ptr<Client> client_;
    corvana_runtime::TestRuntime& runtime_;
};

TEST_F(LoginHandlers, TheConnectionsKeepaliveFollowsItsLoginAndNothingElse) {
    const std::uint64_t start = client->connection_generation();
    runtime.spawn_detached(keepalive::run(std::make_shared<ClientKeepaliveLink>(client, runtime),
                                          client->connection_shutdown_signal(), start));
    const auto exits = [&] {
        std::size_t n = 0;
        for (const auto& record : log.records())
            n += record.text.find("exiting keepalive loop") != std::string::npos;
        return n;
    };
    success({{"lid", "1@lid"}});
    runtime.advance(std::chrono::seconds(31));
    EXPECT_EQ(exits(), 0u);

    // A teardown moves the counter once more: that connection is gone.
    ClientTestAccess::advance_generation(*client);
    runtime.advance(std::chrono::seconds(31));
    EXPECT_EQ(exits(), 1u);
}

struct FailureRow {
    std::string reason;  // empty: no attribute
    std::vector<std::pair<std::string, std::string>> extra;
    DisconnectCause cause;
    bool reconnects;
    EventKind event;
    std::string warning;  // the logged line, "" for the outdated client's error
};

TEST_F(LoginHandlers, FailureRowsDecideReconnectCauseAndEvent) {
    const std::vector<FailureRow> rows = {
        {"400", {}, {0, 400}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"401", {}, {1, 401}, false, EventKind::LoggedOut, "Got LoggedOut connect failure"},
        {"402",
         {{"code", "105"}, {"expire", "3600"}},
         {2, 402},
         false,
         EventKind::TemporaryBan,
         "Temporary ban connect failure"},
        {"402",
         {{"code", "101"}},
         {2, 402},
         false,
         EventKind::ConnectFailure,
         "Unknown connect failure"},
        {"402",
         {{"expire", "3600"}},
         {2, 402},
         false,
         EventKind::ConnectFailure,
         "Unknown connect failure"},
        {"402",
         {{"code", "101"}, {"expire", "18446744073709552"}},
         {2, 402},
         false,
         EventKind::ConnectFailure,
         "Unknown connect failure"},
        {"402",
         {{"code", "2147483648"}, {"expire", "60"}},
         {2, 402},
         false,
         EventKind::ConnectFailure,
         "Unknown connect failure"},
        {"403", {}, {3, 403}, false, EventKind::LoggedOut, "Got AccountLocked connect failure"},
        {"405", {}, {5, 405}, false, EventKind::ClientOutdated, ""},
        {"406", {}, {4, 406}, false, EventKind::LoggedOut, "Got UnknownLogout connect failure"},
        {"409", {}, {6, 409}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"413", {}, {7, 413}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"414", {}, {8, 414}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"415", {}, {9, 415}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"418", {}, {10, 418}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"500", {}, {11, 500}, true, EventKind::ConnectFailure, "Unknown connect failure"},
        {"501", {}, {12, 501}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"503", {}, {13, 503}, true, EventKind::ConnectFailure, "Unknown connect failure"},
        {"499", {}, {14, 499}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"", {}, {14, 0}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"abc", {}, {14, 0}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"-401", {}, {14, 0}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"2147483648", {}, {14, 0}, false, EventKind::ConnectFailure, "Unknown connect failure"},
        {"99999999999999999999999",
         {},
         {14, 0},
         false,
         EventKind::ConnectFailure,
         "Unknown connect failure"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE("reason " + row.reason);
        client->set_auto_reconnect(true);
        ClientTestAccess::set_expected_disconnect(*client, false);
        client->renew_connection_shutdown_signal();
        events->events.clear();
        mivo_test_service::LogCapture rowlog;

        auto attrs = row.extra;
        if (!row.reason.empty()) attrs.emplace_back("reason", row.reason);
        failure(attrs);

        EXPECT_EQ(HandlerTestAccess::peek_cause(*client), row.cause);
        EXPECT_EQ(client->auto_reconnect(), row.reconnects);
        EXPECT_EQ(client->expects_disconnect(), !row.reconnects);
        EXPECT_TRUE(client->connection_shutdown_signal()->has_fired());
        ASSERT_EQ(events->kinds(), std::vector<EventKind>{row.event});
        bool seen = false;
        for (const auto& record : rowlog.records()) {
            if (row.warning.empty()) {
                seen |= record.level == Level::Error &&
                        record.text == "Client is outdated and was rejected by server.";
            } else {
                seen |= record.level == Level::Warn && record.text.starts_with(row.warning) &&
                        record.target == "corvana::client::node_io";
            }
        }
        EXPECT_TRUE(seen);
    }
}

TEST_F(LoginHandlers, FailureEventsCarryTheirFields) {
    failure({{"reason", "402"}, {"code", "105"}, {"expire", "3600"}});
    const auto* ban = events->first<event::TemporaryBan>();
    ASSERT_TRUE(ban);
    EXPECT_EQ(ban->code, 105);
    EXPECT_EQ(ban->ends_at.time_since_epoch().count(),
              runtime.time_provider()->unix_millis_now() + 3'600'000);

    events->events.clear();
    failure({{"reason", "499"}, {"message", "try later"}});
    const auto* refused = events->first<event::ConnectFailure>();
    ASSERT_TRUE(refused);
    EXPECT_EQ(refused->reason, ConnectFailureReason::unknown(499));
    EXPECT_EQ(refused->message, "try later");
    ASSERT_TRUE(refused->node);
    EXPECT_EQ(refused->node->tag, "failure");

    events->events.clear();
    failure({});
    EXPECT_EQ(events->first<event::ConnectFailure>()->reason, ConnectFailureReason::unknown(0));
}

TEST_F(LoginHandlers, LogoutCarriesItsMessageOnlyWithAHeaderOrSubtext) {
    failure({{"reason", "401"},
             {"logout_message_header", "Signed out"},
             {"logout_message_locale", "en"}});
    const auto* out = events->first<event::LoggedOut>();
    ASSERT_TRUE(out && out->info);
    EXPECT_TRUE(out->info->on_connect);
    EXPECT_EQ(out->info->reason, ConnectFailureReason(Kind::LoggedOut));
    ASSERT_TRUE(out->info->message);
    EXPECT_EQ(out->info->message->header, "Signed out");
    EXPECT_FALSE(out->info->message->subtext);
    EXPECT_EQ(out->info->message->locale, "en");
    EXPECT_EQ(out->info->stanza->tag, "failure");

    events->events.clear();
    failure({{"reason", "406"}, {"logout_message_locale", "en"}});
    out = events->first<event::LoggedOut>();
    ASSERT_TRUE(out);
    EXPECT_EQ(out->info->reason, ConnectFailureReason(Kind::UnknownLogout));
    EXPECT_FALSE(out->info->message);
}

TEST(FailureParse, ReadsEveryAttribute) {
    auto node = testing::make_node("failure", {{"reason", "402"},
                                               {"code", "106"},
                                               {"expire", "+7"},
                                               {"location", "frc"},
                                               {"url", "https://example.invalid/ban"},
                                               {"logout_message_subtext", "sub"}});
    const auto info = stanza::parse_failure_reason(node);
    EXPECT_EQ(info.reason, ConnectFailureReason(Kind::TempBanned));
    EXPECT_EQ(info.raw_reason, 402u);
    EXPECT_EQ(info.code, 106u);
    EXPECT_EQ(info.location, "frc");
    EXPECT_EQ(info.url, "https://example.invalid/ban");
    const auto details = stanza::failure_details(info);
    ASSERT_TRUE(details);
    EXPECT_EQ(details->subtext, "sub");
    EXPECT_FALSE(details->header);
}

TEST_F(LoginHandlers, AckHandlerResolvesTheWaiterAndIgnoresUnknownIds) {
    auto [sender, receiver] = corvana_runtime::OneShot<SharedNode>::make();
    ASSERT_TRUE(client->response_waiters().insert(
        "m1", ResponseWaiter{ResponseWaiter::Response{std::move(sender)}}));
    runtime.block_on(handlers::handle_ack(client, std::make_shared<const corvana_binary::Node>(
                                                      testing::make_node("ack", {{"id", "m1"}}))));
    EXPECT_FALSE(client->response_waiters().contains("m1"));
    runtime.block_on(handlers::handle_ack(client, std::make_shared<const corvana_binary::Node>(
                                                      testing::make_node("ack", {{"id", "zz"}}))));
    runtime.block_on(handlers::handle_ack(
        client, std::make_shared<const corvana_binary::Node>(testing::make_node("ack", {}))));
}

}  // namespace
}  // namespace corvana
