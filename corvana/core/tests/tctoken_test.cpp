#include <gtest/gtest.h>

#include <limits>

#include "corvana_core/iq/tctoken.hpp"
#include "mivo_test_service/bytes.hpp"
#include "mivo_test_service/log_capture.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
namespace tctoken = corvana_core::tctoken;
using Bytes = std::vector<std::uint8_t>;
using Level = corvana_runtime::log::Level;

constexpr std::int64_t day = 86400;
constexpr std::int64_t max_i64 = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t min_i64 = std::numeric_limits<std::int64_t>::min();

TEST(TcTokenExpiry, BucketWindow) {
    struct Case {
        const char* what;
        std::int64_t t;
        tctoken::TcTokenBucketParams params;
        std::int64_t now_ms;
        bool expired;
    };
    const std::int64_t now = (10 * day + 5) * 1000;
    const Case cases[] = {
        {"start of the oldest valid bucket", 4 * day, {day, 7}, now, false},
        {"just before it", 4 * day - 1, {day, 7}, now, true},
        {"zero duration acts as 1", 9, {0, 1}, 10'000, true},
        {"negative duration acts as 1", 10, {-5, 1}, 10'000, false},
        {"duration capped at 180 days", 0, {20'000'000, 1}, 15'552'000'000, true},
        {"duration capped, still in the first bucket", 0, {20'000'000, 1}, 15'551'999'000, false},
        {"zero buckets act as 1", 10 * day - 1, {day, 0}, now, true},
        {"a huge bucket count expires nothing", min_i64, {day, max_i64}, now, false},
        {"huge count at the latest time", 0, {1, max_i64}, max_i64, false},
        {"huge count before the epoch", 0, {1, max_i64}, min_i64, false},
        {"one bucket at the latest time", max_i64 / 1000 - 1, {1, 1}, max_i64, true},
        {"milliseconds round toward zero", 0, {1, 1}, 999, false},
    };
    for (const Case& c : cases) EXPECT_EQ(tctoken::is_expired(c.t, c.params, c.now_ms), c.expired) << c.what;
}

TEST(TcTokenNodes, ComputedTokenIgnoresTheDevice) {
    Bytes salt(16);
    for (std::size_t i = 0; i < salt.size(); ++i) salt[i] = static_cast<std::uint8_t>(i);
    const auto token = tctoken::compute_cstoken(salt, Jid("987654321", JidServer::Lid, 0, 7));
    EXPECT_EQ(mivo_test_service::to_hex(token), "64b6185f7ebf62aaea05e134e6b7f621deb934379e5f6f0661ad9e43ab53f95e");
    EXPECT_EQ(tctoken::compute_cstoken(salt, Jid("987654321", JidServer::Lid)), token);
}

TEST(TcTokenNodes, CarryTheBytes) {
    Node tc = tctoken::tctoken_node(Bytes{1, 2});
    EXPECT_EQ(tc.tag.view(), "tctoken");
    EXPECT_TRUE(tc.attrs.empty());
    EXPECT_EQ(*tc.content->bytes(), (Bytes{1, 2}));
    EXPECT_EQ(tctoken::cstoken_node(Bytes{3}).tag.view(), "cstoken");
}

Node token(std::optional<std::string_view> type, std::optional<std::string_view> t, std::optional<Bytes> bytes,
           std::optional<Jid> jid = std::nullopt) {
    NodeBuilder b("token");
    if (jid) b.attr_jid("jid", *jid);
    if (type) b.attr("type", *type);
    if (t) b.attr("t", *t);
    if (bytes) b.bytes(*bytes);
    return b.build();
}

Node with_tokens(std::vector<Node> tokens) {
    return NodeBuilder("notification").child(NodeBuilder("tokens").children(std::move(tokens)).build()).build();
}

TEST(TcTokenNotification, Reads) {
    mivo_test_service::LogCapture logs;
    Node n = with_tokens({token("trusted_contact", "+42", Bytes{1}), token("other", "1", Bytes{2}),
                          token("trusted_contact", "-7", std::nullopt), token("trusted_contact", "8", Bytes{3})});
    auto read = tctoken::parse_notification(n.as_ref());
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, (std::vector<tctoken::NotifiedTcToken>{{Bytes{1}, 42}, {Bytes{3}, 8}}));
    EXPECT_EQ(logs.count(Level::Warn, "Notification token node has no binary content, skipping"), 1u);
}

TEST(TcTokenNotification, Failures) {
    EXPECT_EQ(tctoken::parse_notification(NodeBuilder("notification").build().as_ref()).error().to_string(),
              "<tokens> child not found");
    EXPECT_EQ(tctoken::parse_notification(with_tokens({token("trusted_contact", std::nullopt, Bytes{1})}).as_ref())
                  .error()
                  .to_string(),
              "missing required attribute t");
    for (std::string_view bad : {"-", "+", "1x", "99999999999999999999"}) {
        auto read = tctoken::parse_notification(with_tokens({token("trusted_contact", bad, Bytes{1})}).as_ref());
        ASSERT_FALSE(read.has_value()) << bad;
        EXPECT_NE(read.error().to_string().find("for key 't'"), std::string::npos) << read.error().to_string();
    }
}

TEST(TcTokenIssue, Request) {
    const std::vector<Jid> jids{Jid("1", JidServer::Pn), Jid("2", JidServer::Lid)};
    corvana_core::InfoQuery q = tctoken::build_issue_iq({jids, 1700000000});
    EXPECT_EQ(q.namespace_, "privacy");
    EXPECT_EQ(q.query_type, corvana_core::InfoQueryType::Set);
    const Node& tokens = q.content->nodes()->at(0);
    EXPECT_EQ(tokens.tag.view(), "tokens");
    ASSERT_EQ(tokens.children()->size(), 2u);
    for (std::size_t i = 0; i < 2; ++i) {
        const Node& entry = tokens.children()->at(i);
        EXPECT_EQ(*entry.attrs.find("jid")->jid(), jids[i]);
        EXPECT_EQ(entry.attr_text("t"), "1700000000");
        EXPECT_EQ(entry.attr_text("type"), "trusted_contact");
    }
    EXPECT_TRUE(tctoken::build_issue_iq({}).content->nodes()->at(0).children()->empty());
}

TEST(TcTokenIssue, Answer) {
    mivo_test_service::LogCapture logs;
    const Jid a("1", JidServer::Pn);
    Node answer = NodeBuilder("iq")
                      .child(NodeBuilder("tokens")
                                 .children({token(std::nullopt, "5", Bytes{9}, a), token(std::nullopt, "6", std::nullopt, a),
                                            NodeBuilder("x").build()})
                                 .build())
                      .build();
    auto read = tctoken::parse_tokens(answer.as_ref());
    ASSERT_TRUE(read.has_value()) << read.error().to_string();
    EXPECT_EQ(*read, (std::vector<tctoken::TcToken>{{a, 5, Bytes{9}}}));
    EXPECT_EQ(logs.count(Level::Warn, "Token node for 1@pn.ruvevidu.net has no binary content, skipping"), 1u);

    EXPECT_TRUE(tctoken::parse_tokens(NodeBuilder("iq").build().as_ref())->empty());
    EXPECT_TRUE(tctoken::parse_tokens(NodeBuilder("iq").child(NodeBuilder("tokens").build()).build().as_ref())->empty());
    Node no_jid = NodeBuilder("iq").child(NodeBuilder("tokens").child(token(std::nullopt, "5", Bytes{1})).build()).build();
    EXPECT_EQ(tctoken::parse_tokens(no_jid.as_ref()).error().to_string(), "missing required attribute jid");
    Node bad_jid = NodeBuilder("iq")
                       .child(NodeBuilder("tokens").child(NodeBuilder("token").attr("jid", "no-at-sign").attr("t", "1").build()).build())
                       .build();
    EXPECT_FALSE(tctoken::parse_tokens(bad_jid.as_ref()).has_value());
    Node no_t = NodeBuilder("iq").child(NodeBuilder("tokens").child(token(std::nullopt, std::nullopt, Bytes{1}, a)).build()).build();
    EXPECT_EQ(tctoken::parse_tokens(no_t.as_ref()).error().to_string(), "missing required attribute t");
}

}  // namespace
