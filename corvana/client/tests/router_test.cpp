// The stanza router: twelve tags, exact lookups, and a duplicate registration stops the program.

#include <random>

#include <gtest/gtest.h>

#include "handler_test_support.hpp"

namespace corvana {
namespace {

using corvana_runtime::log::Level;

const std::vector<std::string> standard_tags = {"message", "receipt",      "iq",   "success",
                                                "failure", "stream:error", "ib",   "notification",
                                                "ack",     "chatstate",    "call", "presence"};

TEST(StanzaRouter, ServesExactlyTheTwelveTags) {
    auto router = StanzaRouter::standard();
    EXPECT_EQ(router->size(), 12u);
    for (const auto& tag : standard_tags) {
        auto handler = router->get(tag);
        ASSERT_TRUE(handler) << tag;
        EXPECT_EQ(handler->tag(), tag);
        EXPECT_TRUE(router->serves(tag));
    }
    for (const std::string tag : {"Message", "", "xmlstreamend", "message ", "stream"})
        EXPECT_FALSE(router->get(tag)) << tag;
    // Every lookup hands out the same shared handler.
    EXPECT_EQ(router->get("iq"), router->get("iq"));
}

class ExtraAck final : public StanzaHandler {
  public:
    std::string_view tag() const override { return "ack"; }
    corvana_runtime::Task<bool> handle(std::shared_ptr<Client>, SharedNode,
                                       AckFlag) const override {
        co_return true;
    }
};

TEST(StanzaRouterDeathTest, ASecondHandlerForATagStopsTheProgram) {
    EXPECT_DEATH(
        {
            auto router = StanzaRouter::standard();
            router->register_handler(std::make_shared<ExtraAck>());
        },
        "Handler for tag 'ack' already registered");
}

class InboundRecorder final : public InboundHooks {
  public:
    corvana_runtime::Task<void> handle_notification(std::shared_ptr<Client>, SharedNode node,
                                                    std::shared_ptr<std::atomic<bool>>) override {
        seen.push_back(node->tag.str());
        co_return;
    }
    corvana_runtime::Task<void> handle_chatstate(std::shared_ptr<Client>,
                                                 SharedNode node) override {
        seen.push_back(node->tag.str());
        co_return;
    }
    corvana_runtime::Task<void> handle_presence(std::shared_ptr<Client>, SharedNode node) override {
        seen.push_back(node->tag.str());
        co_return;
    }
    std::vector<std::string> seen;
};

struct RouterDispatch : testing::HandlerFixture {
    std::shared_ptr<InboundRecorder> inbound = std::make_shared<InboundRecorder>();
    RouterDispatch() {
        rebuild([&](ClientParts& parts) { parts.hooks.inbound = inbound; });
        give_own_pn();
    }
};

TEST_F(RouterDispatch, AClientRoutesThroughItsOwnTable) {
    const std::string from =
        "15550002@" + corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
    dispatch(testing::make_node("presence", {{"from", from}}));
    dispatch(testing::make_node("chatstate", {{"from", from}}));
    // Left unacknowledged by its handler, the notification is acknowledged by the dispatch.
    dispatch(testing::make_node("notification", {{"from", from}, {"id", "n1"}, {"type", "x"}}));
    EXPECT_EQ(inbound->seen, (std::vector<std::string>{"presence", "chatstate", "notification"}));
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, "ack");
    EXPECT_EQ(sent[0].attr_text("id"), "n1");
}

TEST_F(RouterDispatch, UnservedTagsAreAcknowledgedOnceAndLogged) {
    const std::string from =
        "15550002@" + corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
    dispatch(testing::make_node("mystery", {{"from", from}, {"id", "m9"}}));
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, "ack");
    EXPECT_EQ(sent[0].attr_text("id"), "m9");
    bool warned = false;
    for (const auto& record : log.records())
        warned |= record.level == Level::Warn &&
                  record.text.starts_with("Received unknown top-level node: ");
    EXPECT_TRUE(warned);
}

TEST_F(RouterDispatch, DefaultHooksLeaveNotificationsAndCallsForRedelivery) {
    rebuild([](ClientParts&) {});
    give_own_pn();
    const std::string from =
        "15550002@" + corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
    dispatch(testing::make_node("notification", {{"from", from}, {"id", "n2"}, {"type", "x"}}));
    dispatch(testing::make_node("call", {{"from", from}, {"id", "c2"}}));
    runtime.run_until_idle();
    EXPECT_TRUE(written().empty());
}

}  // namespace
}  // namespace corvana

namespace corvana {
namespace {

// Hostile stanzas for the session handlers: random tags, attributes and children drawn from the
// handlers' own vocabulary plus junk. None may crash or throw.
TEST_F(RouterDispatch, SessionHandlersSurviveRandomStanzas) {
    std::mt19937 draw(20261217);
    const std::vector<std::string> tags = {"success", "failure", "stream:error", "ib", "iq", "ack"};
    const std::vector<std::string> keys = {
        "t",     "lid",  "reason", "code",  "expire",    "message", "type",
        "xmlns", "from", "id",     "count", "timestamp", "url",     "logout_message_header",
        "class"};
    const std::vector<std::string> values = {
        "",
        "0",
        "-1",
        "+",
        "401",
        "402",
        "429",
        "515",
        "516",
        "get",
        "result",
        "urn:xmpp:ping",
        "replaced",
        "18446744073709551616",
        "9223372036854775808",
        "1@lid",
        "@",
        corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string(),
        "\xff\xfe",
        "999999999999999999999"};
    const std::vector<std::string> children = {"conflict",
                                               "xml-not-well-formed",
                                               "ack",
                                               "ping",
                                               "pair-device",
                                               "pair-success",
                                               "dirty",
                                               "offline",
                                               "offline_preview",
                                               "client_expiration",
                                               "edge_routing",
                                               "routing_info",
                                               "ref",
                                               "tos",
                                               "zzz"};
    const auto attrs = [&] {
        std::vector<std::pair<std::string, std::string>> out;
        for (int n = static_cast<int>(draw() % 5); n > 0; --n)
            out.emplace_back(keys[draw() % keys.size()], values[draw() % values.size()]);
        return out;
    };
    for (int round = 0; round < 400; ++round) {
        std::vector<corvana_binary::Node> kids;
        for (int n = static_cast<int>(draw() % 4); n > 0; --n) {
            std::vector<corvana_binary::Node> grand;
            if (draw() % 2)
                grand.push_back(testing::make_node(children[draw() % children.size()], attrs()));
            kids.push_back(
                testing::make_node(children[draw() % children.size()], attrs(), std::move(grand)));
        }
        dispatch(testing::make_node(tags[draw() % tags.size()], attrs(), std::move(kids)));
        // Some rows end the connection; the next round starts on a fresh one.
        client->renew_connection_shutdown_signal();
        ClientTestAccess::set_expected_disconnect(*client, false);
        runtime.advance(std::chrono::seconds(90));
        written();
    }
    SUCCEED();
}

}  // namespace
}  // namespace corvana
