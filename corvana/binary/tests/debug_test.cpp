#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "corvana_binary/jid.hpp"
#include "corvana_binary/node.hpp"
#include "corvana_binary/service.hpp"

namespace corvana_binary {
namespace {

TEST(JidDebug, RecordFormWithEveryField) {
    struct Case {
        Jid jid;
        std::string_view debug;
    };
    const Case cases[] = {
        {Jid("123", JidServer::Pn, 0, 2, 0),
         R"(Jid { user: "123", server: Pn, agent: 0, device: 2, integrator: 0 })"},
        // Fields that the text form hides still show here.
        {Jid("123", JidServer::Lid, 7, 0, 9),
         R"(Jid { user: "123", server: Lid, agent: 7, device: 0, integrator: 9 })"},
        {Jid("", JidServer::HostedLid),
         R"(Jid { user: "", server: HostedLid, agent: 0, device: 0, integrator: 0 })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.jid.debug_string(), c.debug);
    }
    const auto ref = JidRef::parse("5@lid");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ref->debug_string(),
              R"(JidRef { user: "5", server: Lid, agent: 0, device: 0, integrator: 0 })");
    EXPECT_EQ(jid_server::debug_name(JidServer::Dadoduvid), "Dadoduvid");
}

TEST(NodeValueDebug, TextOrAddress) {
    EXPECT_EQ(NodeValue(ShortString("a \"b\"")).debug_string(), R"(String("a \"b\""))");
    EXPECT_EQ(NodeValue(Jid("1", JidServer::Group)).debug_string(),
              R"(Jid(Jid { user: "1", server: Group, agent: 0, device: 0, integrator: 0 }))");
    EXPECT_EQ(ValueRef{ShortString("x")}.debug_string(), R"(String("x"))");
    const auto ref = JidRef::parse("9@bot");
    ASSERT_TRUE(ref);
    EXPECT_EQ(ValueRef{*ref}.debug_string(),
              R"(Jid(JidRef { user: "9", server: Bot, agent: 0, device: 0, integrator: 0 }))");
}

TEST(NodeDebug, TagAttributesAndContent) {
    struct Case {
        Node node;
        std::string_view debug;
    };
    const Case cases[] = {
        {NodeBuilder("xmlstreamend").build(),
         R"(Node { tag: "xmlstreamend", attrs: {}, content: None })"},
        {NodeBuilder("iq").attr("id", "1").attr("type", "get").build(),
         R"(Node { tag: "iq", attrs: {"id": String("1"), "type": String("get")}, content: None })"},
        {NodeBuilder("enc").bytes({1, 2, 255}).build(),
         R"(Node { tag: "enc", attrs: {}, content: Some(Bytes([1, 2, 255])) })"},
        {NodeBuilder("text").string_content("hi\n").build(),
         R"(Node { tag: "text", attrs: {}, content: Some(String("hi\n")) })"},
        {NodeBuilder("stream:error")
             .attr_jid("from", Jid("", JidServer::Pn))
             .child(NodeBuilder("conflict").build())
             .build(),
         R"(Node { tag: "stream:error", attrs: {"from": Jid(Jid { user: "", server: Pn, agent: 0, device: 0, integrator: 0 })}, content: Some(Nodes([Node { tag: "conflict", attrs: {}, content: None }])) })"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.node.debug_string(), c.debug);
    }
}

TEST(JidTextBuffer, AppendsTheTextForm) {
    const std::string group(service::group_server);
    const std::string pn(service::pn_server);
    struct Case {
        Jid jid;
        std::string text;
    };
    const Case cases[] = {
        {Jid("120", JidServer::Group, 1, 2), "120.1:2@" + group},
        // The phone-number server never shows the agent.
        {Jid("120", JidServer::Pn, 1, 2), "120:2@" + pn},
        {Jid("120", JidServer::Pn, 0, 0), "120@" + pn},  // no device part for device 0
        {Jid("120", JidServer::Lid, 3, 0), "120@lid"},
        {Jid("120", JidServer::HostedLid, 3, 99), "120:99@hosted.lid"},
        {Jid("120", JidServer::Bot, 3, 0), "120.3@bot"},
        // A server-only address is its server name, with neither agent nor device.
        {Jid("", JidServer::Broadcast, 4, 5), "broadcast"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        std::string buffer = "> ";
        c.jid.to_string_b(buffer);
        EXPECT_EQ(buffer, "> " + c.text);
    }
}

}  // namespace
}  // namespace corvana_binary
