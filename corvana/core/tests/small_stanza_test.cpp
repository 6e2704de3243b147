#include <gtest/gtest.h>

#include "corvana_core/node_text.hpp"
#include "corvana_core/stanza/chat_state.hpp"
#include "corvana_core/stanza/receipt_type.hpp"
#include "corvana_core/voip_control/call_helpers.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::ChatState;
using corvana_core::ChatstateError;
using corvana_core::ReceiptType;
using Bytes = std::vector<std::uint8_t>;

std::string pn(std::string_view u) { return Jid(u, JidServer::Pn).to_string(); }

TEST(ChatstateParse, States) {
    struct Case {
        const char* name;
        std::vector<Node> kids;
        ChatState::Value state;
    };
    std::vector<Case> cases;
    cases.push_back({"recording", {NodeBuilder("composing").attr("media", "audio").build()}, ChatState::Recording});
    cases.push_back({"video is typing", {NodeBuilder("composing").attr("media", "video").build()}, ChatState::Typing});
    cases.push_back({"first child counts",
                     {NodeBuilder("paused").build(), NodeBuilder("composing").build()},
                     ChatState::Paused});
    cases.push_back({"no child", {}, ChatState::Paused});
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        NodeBuilder b("chatstate");
        b.attrs({{"from", pn("1")}, {"participant", pn("2")}});
        if (!c.kids.empty()) b.children(std::move(c.kids));
        auto r = corvana_core::chatstate::parse_stanza(b.build().as_ref());
        ASSERT_TRUE(r);
        EXPECT_EQ(r->state, c.state);
        EXPECT_EQ(r->from, Jid("1", JidServer::Pn));
        EXPECT_EQ(r->participant, Jid("2", JidServer::Pn));
    }
}

TEST(ChatstateParse, Errors) {
    struct Case {
        Node node;
        const char* text;
    };
    Case cases[] = {
        {NodeBuilder("presence").build(), "expected <chatstate>, got <presence>"},
        {NodeBuilder("chatstate").attrs({{"from", "@@bad"}, {"to", pn("1")}}).build(),
         "self-echo chatstate (has 'to' but no 'from')"},
        {NodeBuilder("chatstate").build(), "missing required attribute 'from'"},
    };
    for (const auto& c : cases) {
        auto r = corvana_core::chatstate::parse_stanza(c.node.as_ref());
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error().to_string(), c.text);
    }
}

TEST(ReceiptIds, ListThenOwnId) {
    Node receipt = NodeBuilder("receipt")
                       .attr("id", "A")
                       .children({NodeBuilder("list")
                                      .children({NodeBuilder("item").attrs({{"id", "B"}, {"server_id", "10"}}).build(),
                                                 NodeBuilder("item").build(),
                                                 NodeBuilder("other").attr("id", "X").build(),
                                                 NodeBuilder("item").attrs({{"id", "C"}, {"server_id", "11"}}).build()})
                                      .build()})
                       .build();
    EXPECT_EQ(corvana_core::receipt::collect_message_ids(receipt.as_ref(), "A", false),
              (std::vector<std::string>{"B", "C", "A"}));
    EXPECT_EQ(corvana_core::receipt::collect_message_ids(receipt.as_ref(), "A", true),
              (std::vector<std::string>{"10", "11"}));
    Node bare = NodeBuilder("receipt").attr("id", "A").build();
    EXPECT_EQ(corvana_core::receipt::collect_message_ids(bare.as_ref(), "A", false), std::vector<std::string>{"A"});
    EXPECT_TRUE(corvana_core::receipt::collect_message_ids(bare.as_ref(), "A", true).empty());
}

TEST(ReceiptErrorChild, LidFeatureIncapableBecomesSent) {
    Node with_error = NodeBuilder("receipt")
                          .children({NodeBuilder("error").attrs({{"reason", "lid"}, {"type", "feature-incapable"}}).build()})
                          .build();
    using corvana_core::receipt::parse_error_child;
    using corvana_core::receipt::parse_type;
    EXPECT_EQ(parse_error_child(with_error.as_ref(), parse_type("")).kind, ReceiptType::Sent);
    EXPECT_EQ(parse_error_child(with_error.as_ref(), parse_type("delivery")).kind, ReceiptType::Sent);
    EXPECT_EQ(parse_error_child(with_error.as_ref(), parse_type("read")).kind, ReceiptType::Read);
    Node other = NodeBuilder("receipt").children({NodeBuilder("error").attr("reason", "lid").build()}).build();
    EXPECT_EQ(parse_error_child(other.as_ref(), parse_type("")).kind, ReceiptType::Delivered);
    EXPECT_EQ(parse_type("hist_sync").kind, ReceiptType::HistorySync);
    EXPECT_EQ(parse_type("odd"), (ReceiptType{ReceiptType::Other, "odd"}));
}

TEST(RelayToken, Forms) {
    Bytes token(30);
    for (int i = 0; i < 30; ++i) token[i] = static_cast<std::uint8_t>(i * 9 + 1);
    // Base64 of the token above (standard alphabet), computed independently.
    const std::string once = "AQoTHCUuN0BJUltkbXZ/iJGao6y1vsfQ2eLr9P0G";
    auto t = corvana_core::voip::parse_relay_token(once);
    ASSERT_TRUE(t);
    EXPECT_TRUE(std::equal(t->begin(), t->end(), token.begin()));
    // Twice encoded: base64 of the 40-character text above.
    const std::string twice = "QVFvVEhDVXVOMEJKVWx0a2JYWi9pSkdhbzZ5MXZzZlEyZUxyOVAwRw==";
    auto t2 = corvana_core::voip::parse_relay_token(twice);
    ASSERT_TRUE(t2);
    EXPECT_EQ(*t2, *t);
    // 30 characters that are not base64 are the token themselves.
    std::string raw = "!!!!!!!!!!!!!!!!!!!!!!!!!!!!!!";
    auto t3 = corvana_core::voip::parse_relay_token(raw);
    ASSERT_TRUE(t3);
    EXPECT_EQ(std::string(t3->begin(), t3->end()), raw);
    EXPECT_FALSE(corvana_core::voip::parse_relay_token(""));
    EXPECT_FALSE(corvana_core::voip::parse_relay_token("short"));
}

TEST(Base64Lenient, PaddingAndShortTexts) {
    auto d = [](std::string_view s) {
        return corvana_core::voip::decode_base64_lenient(Bytes(s.begin(), s.end()));
    };
    EXPECT_EQ(d("aGVsbG8="), Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_EQ(d("aGVsbG8"), Bytes({'h', 'e', 'l', 'l', 'o'}));
    EXPECT_FALSE(d("aGk"));  // three characters are too few
    EXPECT_FALSE(d("a$bc"));
}

TEST(RelaySearch, DepthFirst) {
    Node tree = NodeBuilder("call")
                    .children({NodeBuilder("offer")
                                   .children({NodeBuilder("x").build(),
                                              NodeBuilder("y").children({NodeBuilder("relay").attr("n", "1").build()}).build()})
                                   .build(),
                               NodeBuilder("relay").attr("n", "2").build()})
                    .build();
    auto ref = tree.as_ref();
    const auto* hit = corvana_core::voip::find_relay_child(ref);
    ASSERT_NE(hit, nullptr);
    EXPECT_EQ(hit->attr_string("n")->view(), "1");
    Node none = NodeBuilder("call").children({NodeBuilder("offer").build()}).build();
    EXPECT_EQ(corvana_core::voip::find_relay_child(none.as_ref()), nullptr);
}

TEST(CallHelpers, VideoAndPlainAddresses) {
    Node offer = NodeBuilder("offer")
                     .children({NodeBuilder("audio").build(), NodeBuilder("video").build(), NodeBuilder("net").build()})
                     .build();
    std::size_t pos = 0;
    auto ref = offer.as_ref();
    EXPECT_TRUE(corvana_core::voip::is_video_media(*ref.children(), pos));
    EXPECT_EQ(pos, 2u);
    EXPECT_FALSE(corvana_core::voip::is_video_media(*ref.children(), pos));

    using corvana_core::voip::non_user_jid_text;
    EXPECT_FALSE(non_user_jid_text(Jid("5", JidServer::Lid), 0));
    auto empty_user = non_user_jid_text(Jid("", JidServer::Pn), 3);
    ASSERT_TRUE(empty_user);
    EXPECT_EQ(empty_user->first, Jid("", JidServer::Pn).to_string());
    EXPECT_EQ(empty_user->second, 3u);
    EXPECT_TRUE(non_user_jid_text(Jid("5", JidServer::Group), 0));
    EXPECT_TRUE(non_user_jid_text(Jid("5", JidServer::Dadoduvid, 1), 0));
}

TEST(MonotonicClock, ElapsedNanos) {
    using namespace std::chrono;
    corvana_core::clock::MonotonicClock c{steady_clock::time_point(seconds(100))};
    EXPECT_EQ(corvana_core::clock::elapsed_nanos(c, steady_clock::time_point(seconds(99))), 0u);
    EXPECT_EQ(corvana_core::clock::elapsed_nanos(c, steady_clock::time_point(seconds(101) + nanoseconds(5))),
              1'000'000'005u);
}

}  // namespace

namespace {

TEST(SortedNodeText, Forms) {
    using corvana_core::node_text::fmt_sorted;
    Node x = NodeBuilder("x").build();
    x.attrs.push_back({"b", corvana_binary::NodeValue(corvana_binary::ShortString("2"))});
    x.attrs.push_back({"a", corvana_binary::NodeValue(corvana_binary::ShortString("1"))});
    EXPECT_EQ(fmt_sorted(x), "<x a=\"1\" b=\"2\"/>");

    Node nested = NodeBuilder("message")
                      .attr("z", "1")
                      .attr_jid("from", Jid("5", JidServer::Pn))
                      .children({NodeBuilder("body").string_content("a\nb").build(),
                                 NodeBuilder("enc").bytes({0, 1, 2}).build(),
                                 NodeBuilder("ok").bytes({'o', 'k'}).build(),
                                 NodeBuilder("q").attr("v", "line\r\nbreak").build()})
                      .build();
    EXPECT_EQ(fmt_sorted(nested), "<message from=\"" + Jid("5", JidServer::Pn).to_string() +
                                      "\" z=\"1\"><body>a\\nb</body><enc><!-- 3 bytes --></enc><ok>ok</ok>"
                                      "<q v=\"linebreak\"/></message>");
    EXPECT_EQ(fmt_sorted(NodeBuilder("x").string_content("").build()), "<x></x>");
    EXPECT_EQ(fmt_sorted(NodeBuilder("x").children({}).build()), "<x/>");
}

}  // namespace
