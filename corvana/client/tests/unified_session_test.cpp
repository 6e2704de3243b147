#include "corvana/unified_session.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "corvana_runtime/test_runtime.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using corvana::UnifiedSession;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_runtime::Task;
using Level = corvana_runtime::log::Level;

class WallClock final : public corvana_runtime::TimeProvider {
  public:
    std::int64_t unix_millis_now() const override { return millis.load(); }
    corvana_runtime::Instant now() const override { return {}; }
    std::atomic<std::int64_t> millis{0};
};

struct SendFailed {
    std::string to_string() const { return "socket gone"; }
};

class RecordingLink final : public corvana::UnifiedSessionLink {
  public:
    bool connected = true;
    bool fail = false;
    std::vector<Node> sent;

    bool is_connected() const override { return connected; }
    Task<std::expected<void, corvana_runtime::AnyError>> send_node(Node node) override {
        sent.push_back(std::move(node));
        if (fail) co_return std::unexpected(corvana_runtime::AnyError(SendFailed{}));
        co_return std::expected<void, corvana_runtime::AnyError>();
    }
};

// A stanza with one "t" attribute per value, in order (duplicates kept, as decoded).
Node with_t(const std::vector<std::string>& values) {
    Node node = NodeBuilder("success").build();
    for (const auto& v : values)
        node.attrs.push_back({"t", corvana_binary::NodeValue(corvana_binary::ShortString(v))});
    return node;
}

class UnifiedSessionTest : public ::testing::Test {
  protected:
    std::shared_ptr<WallClock> clock = std::make_shared<WallClock>();
    UnifiedSession session{clock};
    mivo_test_service::LogCapture logs;
    corvana_runtime::TestRuntime rt;
    RecordingLink link;
};

TEST(UnifiedSessionId, WeekBoundaryIsShiftedThreeDays) {
    EXPECT_EQ(UnifiedSession::session_id(0, 345'600'000), 0);
    EXPECT_EQ(UnifiedSession::session_id(0, 345'599'999), 604'799'999);
    // An offset of 4 s is a local clock 4 s ahead.
    EXPECT_EQ(UnifiedSession::session_id(4'000, 1'000'000),
              UnifiedSession::session_id(0, 1'004'000));
    // Before the epoch the remainder keeps the sign of the sum.
    EXPECT_EQ(UnifiedSession::session_id(-259'200'001, 0), -1);
}

TEST_F(UnifiedSessionTest, UnusableTimeLeavesOffsetAlone) {
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"0"},
        {"-5"},
        {"+"},
        {"-"},
        {""},
        {"12a"},
        {" 12"},
        {"12345678901234567890"},
        {"9223372036854775807"},  // fits, but not in milliseconds
        {"x", "5"},               // only the first "t" is read
    };
    clock->millis = 10'000;
    for (const auto& values : cases) {
        SCOPED_TRACE(values.empty() ? "(none)" : values.front());
        session.sync_server_time(with_t(values));
        session.sync_server_time_with_rtt(with_t(values), 9'000, 100);
        EXPECT_EQ(session.server_time_offset_ms(), 0);
    }
    EXPECT_TRUE(logs.records().empty());
}

TEST_F(UnifiedSessionTest, OffsetInWholeSeconds) {
    struct Case {
        std::string t;
        std::int64_t local_ms;
        std::int64_t offset;
    };
    const Case cases[] = {
        {"2", 2'999, 0},
        {"2", 3'000, -1'000},
        {"+2", 3'000, -1'000},
        {"1700000005", 1'700'000'000'500, 5'000},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        clock->millis = c.local_ms;
        session.sync_server_time(with_t({c.t}));
        EXPECT_EQ(session.server_time_offset_ms(), c.offset);
    }
    EXPECT_EQ(logs.count(Level::Debug, "Server time offset: -1000ms"), 2u);
}

TEST_F(UnifiedSessionTest, RoundTripCorrection) {
    clock->millis = 99'999'999;  // ignored: the ping's own times count
    session.sync_server_time_with_rtt(with_t({"2"}), 1'500, 1'001);
    EXPECT_EQ(session.server_time_offset_ms(), 0);
    EXPECT_EQ(logs.count(Level::Debug, "Server time offset: 0ms (RTT: 1001ms)"), 1u);
    session.sync_server_time_with_rtt(with_t({"2"}), 1'500, 1'000);
    EXPECT_EQ(session.server_time_offset_ms(), 0);
    session.sync_server_time_with_rtt(with_t({"5"}), 1'500, 1'000);
    EXPECT_EQ(session.server_time_offset_ms(), 3'000);
}

TEST_F(UnifiedSessionTest, SendsEachIdOnce) {
    clock->millis = 345'600'000 + 1234;
    rt.block_on(session.send(link));
    rt.block_on(session.send(link));
    ASSERT_EQ(link.sent.size(), 1u);
    const Node& ib = link.sent[0];
    EXPECT_EQ(ib.tag.view(), "ib");
    ASSERT_TRUE(ib.children());
    ASSERT_EQ(ib.children()->size(), 1u);
    EXPECT_EQ((*ib.children())[0].tag.view(), "unified_session");
    EXPECT_EQ((*ib.children())[0].attr_text("id"), "1234");
    EXPECT_EQ(session.last_sent_id(), "1234");
    EXPECT_EQ(session.sequence(), 1u);
    EXPECT_EQ(logs.count(Level::Debug, "Sending id=1234, seq=1"), 1u);
    EXPECT_EQ(logs.count(Level::Debug, "Skipping duplicate id=1234"), 1u);

    // A new offset moves the id.
    clock->millis = 345'600'000 + 2'000;
    session.sync_server_time(with_t({"345603"}));
    rt.block_on(session.send(link));
    ASSERT_EQ(link.sent.size(), 2u);
    EXPECT_EQ((*link.sent[1].children())[0].attr_text("id"), "3000");
}

TEST_F(UnifiedSessionTest, FailedSendIsRearmed) {
    link.fail = true;
    rt.block_on(session.send(link));
    EXPECT_EQ(session.last_sent_id(), std::nullopt);
    EXPECT_EQ(logs.count(Level::Debug, "Send failed: socket gone"), 1u);
    link.fail = false;
    rt.block_on(session.send(link));
    EXPECT_EQ(link.sent.size(), 2u);
    EXPECT_TRUE(session.last_sent_id());
}

TEST_F(UnifiedSessionTest, DisconnectedSendsNothing) {
    link.connected = false;
    rt.block_on(session.send(link));
    EXPECT_TRUE(link.sent.empty());
    EXPECT_EQ(session.last_sent_id(), std::nullopt);
    EXPECT_EQ(logs.count(Level::Debug, "Skipping: not connected"), 1u);
}

}  // namespace

namespace {

corvana_binary::NodeRef decoded_with_t(const std::vector<std::string>& values) {
    corvana_binary::NodeRef node;
    node.tag = "success";
    for (const auto& v : values)
        node.attrs.push_back({"t", corvana_binary::ValueRef{corvana_binary::ShortString(v)}});
    return node;
}

TEST(ServerTimeSeconds, DecodedStanzaReadsTheFirstT) {
    EXPECT_EQ(corvana::server_time_seconds(decoded_with_t({"7"})), 7);
    EXPECT_EQ(corvana::server_time_seconds(decoded_with_t({"x", "7"})), std::nullopt);
    EXPECT_EQ(corvana::server_time_seconds(decoded_with_t({})), std::nullopt);
    EXPECT_EQ(corvana::server_time_seconds(decoded_with_t({"+9"})), 9);
}

}  // namespace
