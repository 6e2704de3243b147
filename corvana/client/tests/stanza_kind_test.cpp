#include "corvana/client/stanza_kind.hpp"

#include <chrono>
#include <string>

#include <gtest/gtest.h>

#include "corvana/client/offline_sync.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace corvana {
namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::log::Level;
using mivo_test_service::LogCapture;
using stanza::StanzaKind;

Node stanza_from(std::string_view tag, std::optional<std::string> from, bool with_id = true) {
    auto b = NodeBuilder::with_tag(std::string(tag));
    if (with_id) b.attr("id", "x1");
    if (from) b.attr("from", *from);
    return b.build();
}

TEST(StanzaKind, ParsesExactTags) {
    const std::string_view tags[] = {"ack",      "call",         "chatstate", "error",
                                     "failure",  "ib",           "iq",        "message",
                                     "notification", "presence", "receipt",   "status",
                                     "stream:error", "success",  "xmlstreamend"};
    for (std::size_t i = 0; i < std::size(tags); ++i) {
        SCOPED_TRACE(tags[i]);
        auto kind = stanza::parse_stanza_kind(tags[i]);
        ASSERT_TRUE(kind);
        EXPECT_EQ(static_cast<std::size_t>(*kind), i);
        EXPECT_EQ(stanza::tag_of(*kind), tags[i]);
    }
    for (std::string_view other : {"ACK", "stream", "", "messages", "xmlStreamEnd"}) {
        SCOPED_TRACE(other);
        auto kind = stanza::parse_stanza_kind(other);
        ASSERT_FALSE(kind);
        EXPECT_EQ(kind.error().tag, other);
    }
}

TEST(StanzaKind, NeedsAutoAck) {
    struct Case {
        std::string_view tag;
        std::optional<std::string> from;
        bool with_id;
        bool expected;
    };
    const Case cases[] = {
        {"notification", "123@pn.ruvevidu.net", true, true},
        {"receipt", "1@lid", true, true},
        {"call", "1@lid", true, true},
        {"notification", std::nullopt, true, false},  // no "from": nobody to answer
        {"notification", "1@lid", false, false},      // no "id"
        {"presence", "1@lid", true, false},
        {"status", "status@broadcast", true, true},
        {"status", "1@lid", true, false},
        {"message", "status@broadcast", true, true},
        {"message", "123@newsletter", true, true},
        {"message", "1@lid", true, false},  // the message handler acknowledges its own
        {"message", "not an address", true, false},
        {"frobnicate", "1@lid", true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.tag) + " " + c.from.value_or("-"));
        Node node = stanza_from(c.tag, c.from, c.with_id);
        auto kind = stanza::parse_stanza_kind(c.tag);
        EXPECT_EQ(stanza::needs_auto_ack(node, kind ? std::optional(*kind) : std::nullopt),
                  c.expected);
    }
}

TEST(StanzaKind, PacketAddressesCountAsAddresses) {
    Node node = NodeBuilder("message")
                    .attr("id", "1")
                    .attr_jid("from", Jid("120", JidServer::Newsletter))
                    .build();
    EXPECT_TRUE(stanza::needs_auto_ack(node, StanzaKind::Message));
}

TEST(StanzaKind, PingsAndSessionStanzasBypassInterceptors) {
    Node ping_child = NodeBuilder("iq").attr("type", "get").child(NodeBuilder("ping").build()).build();
    Node ping_ns = NodeBuilder("iq").attr("type", "get").attr("xmlns", "urn:xmpp:ping").build();
    Node set_ping = NodeBuilder("iq").attr("type", "set").attr("xmlns", "urn:xmpp:ping").build();
    Node other_iq = NodeBuilder("iq").attr("type", "get").attr("xmlns", "w:p").build();
    EXPECT_TRUE(stanza::bypasses_interceptors(ping_child, StanzaKind::Iq));
    EXPECT_TRUE(stanza::bypasses_interceptors(ping_ns, StanzaKind::Iq));
    EXPECT_FALSE(stanza::bypasses_interceptors(set_ping, StanzaKind::Iq));
    EXPECT_FALSE(stanza::bypasses_interceptors(other_iq, StanzaKind::Iq));
    for (auto kind : {StanzaKind::Ack, StanzaKind::Failure, StanzaKind::StreamError, StanzaKind::Success})
        EXPECT_TRUE(stanza::bypasses_interceptors(Node{}, kind));
    EXPECT_FALSE(stanza::bypasses_interceptors(Node{}, StanzaKind::Notification));
    EXPECT_FALSE(stanza::bypasses_interceptors(Node{}, std::nullopt));
}

TEST(StanzaKind, OfflineCounts) {
    struct Case {
        std::optional<std::string> text;
        std::uint64_t expected;
    };
    const Case cases[] = {
        {"3", 3},
        {"+5", 5},
        {"-5", 0},
        {"5a", 0},
        {"", 0},
        {"+", 0},
        {"-", 0},
        {" 5", 0},
        {std::nullopt, 0},
        {"18446744073709551615", 18446744073709551615ull},
        {"18446744073709551616", 0},  // one past the largest
        {"0007", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text.value_or("<absent>"));
        EXPECT_EQ(stanza::parse_offline_count(c.text), c.expected);
    }
}

struct TrackerTest : ::testing::Test {
    OfflineSyncTracker tracker;
    corvana_runtime::Instant t0{};
};

TEST_F(TrackerTest, CountsAnnouncedStanzasAndCompletes) {
    LogCapture log;
    tracker.announce(3, t0);
    EXPECT_TRUE(tracker.active());
    EXPECT_EQ(log.count(Level::Debug, "Sync STARTED: Expecting 3 items."), 1u);

    auto first = tracker.count_offline(t0);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->remaining, 2u);
    tracker.count_offline(t0);
    auto last = tracker.count_offline(t0 + std::chrono::milliseconds(1500));
    ASSERT_TRUE(last);
    EXPECT_EQ(last->remaining, 0u);
    EXPECT_FALSE(tracker.active());
    EXPECT_EQ(log.count(Level::Trace, "Sync Progress: 3/3"), 1u);
    EXPECT_EQ(log.count(Level::Debug, "Sync COMPLETED: Processed 3 items in 1.50s."), 1u);

    // A fourth offline stanza is not counted.
    EXPECT_FALSE(tracker.count_offline(t0));
    EXPECT_EQ(tracker.processed(), 3u);
}

TEST_F(TrackerTest, ProgressEveryFiftyStanzas) {
    LogCapture log;
    tracker.announce(120, t0);
    for (int i = 0; i < 120; ++i) tracker.count_offline(t0);
    EXPECT_EQ(log.count(Level::Trace, "Sync Progress: 50/120"), 1u);
    EXPECT_EQ(log.count(Level::Trace, "Sync Progress: 100/120"), 1u);
    EXPECT_EQ(log.count(Level::Trace, "Sync Progress: 120/120"), 1u);
    EXPECT_EQ(log.count(Level::Trace, "Sync Progress: 51/120"), 0u);
    EXPECT_FALSE(tracker.active());
}

TEST_F(TrackerTest, ZeroAnnouncementAndEndMarkerEndThePhase) {
    LogCapture log;
    tracker.end_marker(t0);  // idle: changes nothing
    EXPECT_EQ(log.records().size(), 0u);

    tracker.announce(10, t0);
    tracker.count_offline(t0);
    tracker.end_marker(t0 + std::chrono::milliseconds(20));
    EXPECT_FALSE(tracker.active());
    EXPECT_EQ(log.count(Level::Debug,
                        "Sync COMPLETED: End marker received. Processed 1 items in 20.00ms."),
              1u);

    tracker.announce(4, t0);
    tracker.announce(0, t0);
    EXPECT_FALSE(tracker.active());
    EXPECT_EQ(log.count(Level::Debug, "Sync COMPLETED: 0 items."), 1u);
}

TEST_F(TrackerTest, NewAnnouncementRestartsTheCount) {
    tracker.announce(5, t0);
    tracker.count_offline(t0);
    tracker.count_offline(t0);
    tracker.announce(2, t0);
    EXPECT_EQ(tracker.processed(), 0u);
    EXPECT_EQ(tracker.expected(), 2u);
    tracker.reset();
    EXPECT_FALSE(tracker.active());
    EXPECT_EQ(tracker.expected(), 0u);
}

TEST(DebugDuration, TwoDecimalsInTheLargestUnit) {
    using namespace std::chrono;
    EXPECT_EQ(debug_duration_2(nanoseconds(0)), "0.00ns");
    EXPECT_EQ(debug_duration_2(nanoseconds(1500)), "1.50µs");
    EXPECT_EQ(debug_duration_2(milliseconds(12) + microseconds(346)), "12.35ms");
    EXPECT_EQ(debug_duration_2(seconds(61)), "61.00s");
}

}  // namespace
}  // namespace corvana
