// Stream errors: each row's record for the run loop, its event, and whether the handler ends the
// connection itself.

#include <gtest/gtest.h>

#include "handler_test_support.hpp"

namespace corvana {
namespace {

using corvana_core::ConnectFailureReason;
using corvana_core::EventKind;
using corvana_runtime::log::Level;
namespace event = corvana_core::event;
using corvana_binary::Node;

struct StreamErrors : testing::HandlerFixture {
    std::shared_ptr<testing::ClosingTransport> slot = std::make_shared<testing::ClosingTransport>();

    StreamErrors() { HandlerTestAccess::set_transport(*client, slot); }

    void reset() {
        client->set_auto_reconnect(true);
        ClientTestAccess::set_expected_disconnect(*client, false);
        HandlerTestAccess::set_logged_in(*client, true);
        client->renew_connection_shutdown_signal();
        client->clear_last_disconnect_cause();
        events->events.clear();
        slot->closes = 0;
    }
};

Node conflict(std::string type) {
    return testing::make_node(
        "conflict",
        type.empty() ? std::vector<std::pair<std::string, std::string>>{}
                     : std::vector<std::pair<std::string, std::string>>{{"type", std::move(type)}});
}

struct StreamErrorRow {
    std::string name;
    Node stanza;
    bool expected;
    bool reconnects;
    DisconnectCause cause;
    bool logged_in_after;
    std::vector<EventKind> events;
    bool closes;
    Level level;
    std::string log;
};

TEST_F(StreamErrors, RowsDecideStateEventAndClose) {
    const auto error = [](std::vector<std::pair<std::string, std::string>> attrs,
                          std::vector<Node> children = {}) {
        return testing::make_node("stream:error", std::move(attrs), std::move(children));
    };
    const DisconnectCause none{};
    const std::vector<StreamErrorRow> rows = {
        {"515",
         error({{"code", "515"}}),
         true,
         true,
         none,
         false,
         {},
         true,
         Level::Info,
         "Got 515 stream error, server is closing stream (expected after pairing). Will "
         "auto-reconnect."},
        {"516",
         error({{"code", "516"}}),
         true,
         false,
         {15, 516},
         false,
         {EventKind::LoggedOut},
         true,
         Level::Info,
         "Got 516 stream error (device removed). Logging out."},
        {"401",
         error({{"code", "401"}}),
         true,
         false,
         {15, 401},
         false,
         {EventKind::LoggedOut},
         true,
         Level::Info,
         "Got 401 stream error (unauthorized). Logging out."},
        {"409",
         error({{"code", "409"}}),
         true,
         false,
         {15, 409},
         false,
         {EventKind::StreamReplaced},
         true,
         Level::Info,
         "Got 409 stream error (conflict). Another session replaced this one."},
        {"429",
         error({{"code", "429"}}),
         false,
         true,
         none,
         false,
         {EventKind::StreamError},
         false,
         Level::Warn,
         "Got 429 stream error (rate limited). Will auto-reconnect with extended backoff."},
        {"503",
         error({{"code", "503"}}),
         false,
         true,
         none,
         false,
         {},
         false,
         Level::Info,
         "Got 503 service unavailable, will auto-reconnect."},
        {"conflict replaced",
         error({}, {conflict("replaced")}),
         true,
         false,
         {17, 0},
         false,
         {EventKind::StreamReplaced},
         true,
         Level::Info,
         "Got stream error indicating client was removed or replaced (conflict=replaced). Logging "
         "out."},
        {"conflict device_removed beats 503",
         error({{"code", "503"}}, {conflict("device_removed")}),
         true,
         false,
         {17, 0},
         false,
         {EventKind::LoggedOut},
         true,
         Level::Info,
         "Got stream error indicating client was removed or replaced (conflict=device_removed). "
         "Logging "
         "out."},
        {"conflict without type falls to the code",
         error({{"code", "409"}}, {conflict("")}),
         true,
         false,
         {15, 409},
         false,
         {EventKind::StreamReplaced},
         true,
         Level::Info,
         "Got 409 stream error (conflict). Another session replaced this one."},
        {"xml-not-well-formed",
         error({}, {testing::make_node("xml-not-well-formed")}),
         false,
         true,
         none,
         false,
         {EventKind::StreamError},
         true,
         Level::Warn,
         "Stream error <xml-not-well-formed>: closing socket to recycle the stream"},
        {"ack owed",
         error({}, {testing::make_node("ack", {{"class", "message"}, {"id", "X1"}})}),
         false,
         true,
         none,
         true,
         {EventKind::StreamError},
         false,
         Level::Warn,
         "Stream error carrying <ack> (class=message, id=X1): the server is still owed a transport "
         "ack "
         "for that stanza and recycles the stream until it arrives; reconnect follows on stream "
         "end"},
        {"ack without attributes",
         error({}, {testing::make_node("ack")}),
         false,
         true,
         none,
         true,
         {EventKind::StreamError},
         false,
         Level::Warn,
         "Stream error carrying <ack> (class=, id=): the server is still owed a transport ack for "
         "that "
         "stanza and recycles the stream until it arrives; reconnect follows on stream end"},
        {"four characters",
         error({{"code", "4290"}}),
         false,
         true,
         none,
         true,
         {EventKind::StreamError},
         false,
         Level::Warn,
         ""},
        {"plus sign",
         error({{"code", "+515"}}),
         false,
         true,
         none,
         true,
         {EventKind::StreamError},
         false,
         Level::Warn,
         ""},
        {"empty",
         error({}),
         false,
         true,
         none,
         true,
         {EventKind::StreamError},
         false,
         Level::Warn,
         ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        reset();
        mivo_test_service::LogCapture rowlog;
        dispatch(row.stanza);

        EXPECT_EQ(client->expects_disconnect(), row.expected);
        EXPECT_EQ(client->auto_reconnect(), row.reconnects);
        EXPECT_EQ(HandlerTestAccess::peek_cause(*client), row.cause);
        EXPECT_EQ(client->is_logged_in(), row.logged_in_after);
        EXPECT_EQ(events->kinds(), row.events);
        EXPECT_EQ(slot->closes, row.closes ? 1 : 0);
        EXPECT_EQ(client->connection_shutdown_signal()->has_fired(), row.closes);
        const std::string wanted = row.log.empty() ? "Unknown stream error: " : row.log;
        bool seen = false;
        for (const auto& record : rowlog.records())
            seen |= record.level == row.level && record.text.starts_with(wanted);
        EXPECT_TRUE(seen) << wanted;
        EXPECT_EQ(
            rowlog.count(Level::Info, "Notifying connection shutdown from stream error handler"),
            row.closes ? 1u : 0u);
    }
}

TEST_F(StreamErrors, LogoutEventsSayTheyCameAfterLogin) {
    reset();
    dispatch(testing::make_node("stream:error", {{"code", "516"}}));
    const auto* out = events->first<event::LoggedOut>();
    ASSERT_TRUE(out && out->info);
    EXPECT_FALSE(out->info->on_connect);
    EXPECT_EQ(out->info->reason, ConnectFailureReason(ConnectFailureReason::Kind::LoggedOut));
    EXPECT_FALSE(out->info->message);
    EXPECT_EQ(out->info->stanza->attr_text("code"), "516");
}

TEST_F(StreamErrors, TwoRateLimitsAddTenFailuresAndKeepTheConnection) {
    reset();
    const std::uint32_t before = client->reconnect_failures();
    dispatch(testing::make_node("stream:error", {{"code", "429"}}));
    dispatch(testing::make_node("stream:error", {{"code", "429"}}));
    EXPECT_EQ(client->reconnect_failures(), before + 10);
    EXPECT_TRUE(client->is_rate_limited());
    EXPECT_EQ(events->kinds(),
              (std::vector<EventKind>{EventKind::StreamError, EventKind::StreamError}));
    EXPECT_EQ(events->first<event::StreamError>()->code, "429");
    EXPECT_FALSE(client->connection_shutdown_signal()->has_fired());
    EXPECT_EQ(slot->closes, 0);
}

TEST_F(StreamErrors, NotWellFormedWithoutCodeReportsTheEmptyCode) {
    reset();
    dispatch(testing::make_node("stream:error", {}, {testing::make_node("xml-not-well-formed")}));
    ASSERT_TRUE(events->first<event::StreamError>());
    EXPECT_EQ(events->first<event::StreamError>()->code, "");
    EXPECT_FALSE(client->expects_disconnect());
}

TEST_F(StreamErrors, ClosingWithoutATransportStillEndsTheConnection) {
    reset();
    HandlerTestAccess::set_transport(*client, nullptr);
    dispatch(testing::make_node("stream:error", {{"code", "515"}}));
    EXPECT_TRUE(client->connection_shutdown_signal()->has_fired());
    EXPECT_EQ(slot->closes, 0);
}

}  // namespace
}  // namespace corvana
