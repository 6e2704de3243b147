// The stanza router: twelve tags, exact lookups, and a duplicate registration stops the program.

#include <gtest/gtest.h>

#include "handler_test_support.hpp"

namespace corvana {
namespace {

using corvana_runtime::log::Level;

const std::vector<std::string> standard_tags = {"message", "receipt",      "iq",     "success",
                                                "failure", "stream:error", "ib",     "notification",
                                                "ack",     "chatstate",    "call",   "presence"};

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
    corvana_runtime::Task<bool> handle(std::shared_ptr<Client>, SharedNode, AckFlag) const override {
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
    corvana_runtime::Task<void> handle_chatstate(std::shared_ptr<Client>, SharedNode node) override {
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
    const std::string from = "15550002@" + corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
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
    const std::string from = "15550002@" + corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
    dispatch(testing::make_node("mystery", {{"from", from}, {"id", "m9"}}));
    const auto sent = written();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].tag, "ack");
    EXPECT_EQ(sent[0].attr_text("id"), "m9");
    bool warned = false;
    for (const auto& record : log.records())
        warned |= record.level == Level::Warn && record.text.starts_with("Received unknown top-level node: ");
    EXPECT_TRUE(warned);
}

TEST_F(RouterDispatch, DefaultHooksLeaveNotificationsAndCallsForRedelivery) {
    rebuild([](ClientParts&) {});
    give_own_pn();
    const std::string from = "15550002@" + corvana_binary::Jid("", corvana_binary::JidServer::Pn).to_string();
    dispatch(testing::make_node("notification", {{"from", from}, {"id", "n2"}, {"type", "x"}}));
    dispatch(testing::make_node("call", {{"from", from}, {"id", "c2"}}));
    runtime.run_until_idle();
    EXPECT_TRUE(written().empty());
}

}  // namespace
}  // namespace corvana
