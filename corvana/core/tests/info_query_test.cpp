#include <gtest/gtest.h>

#include "corvana_core/request/info_query.hpp"

namespace {

using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::CoreIqError;
using corvana_core::InfoQuery;
using corvana_core::RequestIdSource;
namespace iq = corvana_core::iq;

const Jid service("", JidServer::Pn);

RequestIdSource ids(std::uint64_t start) {
    return {"p", std::make_shared<std::atomic<std::uint64_t>>(start)};
}

TEST(InfoQueryNode, AttributesInOrderAndContentUnchanged) {
    corvana_binary::NodeContent content{corvana_binary::NodeContent::Nodes{NodeBuilder("query").build()}};
    Node node = InfoQuery::get("w:g2", service, content).to_node(ids(0), "p-7");
    EXPECT_EQ(node.tag.view(), "iq");
    ASSERT_EQ(node.attrs.size(), 4u);
    auto items = node.attrs.items();
    EXPECT_EQ(items[0].key.view(), "id");
    EXPECT_EQ(items[0].value.to_string(), "p-7");
    EXPECT_EQ(items[1].key.view(), "xmlns");
    EXPECT_EQ(items[1].value.to_string(), "w:g2");
    EXPECT_EQ(items[2].key.view(), "type");
    EXPECT_EQ(items[2].value.to_string(), "get");
    EXPECT_EQ(items[3].key.view(), "to");
    ASSERT_TRUE(items[3].value.jid());  // an address value, not text
    EXPECT_EQ(*items[3].value.jid(), service);
    EXPECT_EQ(node.content, content);
}

TEST(InfoQueryNode, TargetOnlyWithAUser) {
    Node with = InfoQuery::set("w:g2", service, std::nullopt)
                    .with_target(Jid("123", JidServer::Pn))
                    .to_node(ids(0), "x");
    ASSERT_EQ(with.attrs.size(), 5u);
    EXPECT_EQ(with.attrs.items()[2].value.to_string(), "set");
    EXPECT_EQ(with.attrs.items()[4].key.view(), "target");
    EXPECT_FALSE(with.content);

    Node without = InfoQuery::set("w:g2", service, std::nullopt)
                       .with_target(Jid("", JidServer::Group))
                       .to_node(ids(0), "x");
    EXPECT_EQ(without.attrs.size(), 4u);
    EXPECT_EQ(without.attrs.find("target"), nullptr);
}

TEST(InfoQueryNode, FreshIdsFromTheSharedCounter) {
    RequestIdSource source = ids(41);
    Node a = InfoQuery::get("w", service, std::nullopt).to_node(source, std::nullopt);
    Node b = InfoQuery::get("w", service, std::nullopt).to_node(source, std::nullopt);
    EXPECT_EQ(a.attr_text("id"), "p-41");
    EXPECT_EQ(b.attr_text("id"), "p-42");
    EXPECT_EQ(source.counter->load(), 43u);
}

std::expected<void, CoreIqError> check(const Node& node) { return iq::check_response(node.as_ref()); }

Node error_answer(std::vector<std::pair<corvana_binary::ShortString, std::string>> attrs) {
    return NodeBuilder("iq")
        .attr("type", "error")
        .child(NodeBuilder("error").attrs(std::move(attrs)).build())
        .build();
}

TEST(CheckResponse, Classification) {
    using Server = CoreIqError::ServerError;
    struct Case {
        const char* name;
        Node answer;
        std::optional<CoreIqError> expected;  // none: ok
    };
    Node result_with_error = NodeBuilder("iq")
                                 .attr("type", "result")
                                 .child(NodeBuilder("error").attr("code", "500").build())
                                 .build();
    Case cases[] = {
        {"rate limit", error_answer({{"code", "429"}, {"text", "rate-overlimit"}, {"backoff", "30"}}),
         CoreIqError{Server{429, "rate-overlimit", std::nullopt, 30}}},
        {"backoff over 32 bits", error_answer({{"code", "500"}, {"backoff", "4294967296"}}),
         CoreIqError{Server{500, "", std::nullopt, std::nullopt}}},
        {"largest backoff", error_answer({{"backoff", "4294967295"}, {"type", "cancel"}}),
         CoreIqError{Server{0, "", "cancel", 4294967295u}}},
        // Cutting 65937 to 16 bits would read as 401, a different and wrong reason.
        {"code over 16 bits is malformed", error_answer({{"code", "65937"}}),
         CoreIqError{Server{0, "", std::nullopt, std::nullopt}}},
        {"largest code", error_answer({{"code", "65535"}}),
         CoreIqError{Server{65535, "", std::nullopt, std::nullopt}}},
        {"malformed code", error_answer({{"code", "4x"}, {"text", "t"}}),
         CoreIqError{Server{0, "t", std::nullopt, std::nullopt}}},
        {"no error child", NodeBuilder("iq").attr("type", "error").build(),
         CoreIqError{Server{0, "Malformed error response", std::nullopt, std::nullopt}}},
        {"result ignores an error child", std::move(result_with_error), std::nullopt},
        {"no type", NodeBuilder("iq").attr("id", "1").build(),
         CoreIqError{CoreIqError::UnexpectedResponseType{std::nullopt}}},
        {"type get", NodeBuilder("iq").attr("type", "get").build(),
         CoreIqError{CoreIqError::UnexpectedResponseType{"get"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = check(c.answer);
        if (!c.expected) {
            EXPECT_TRUE(got);
        } else {
            ASSERT_FALSE(got);
            EXPECT_EQ(got.error(), *c.expected) << got.error().debug_string();
        }
    }
}

TEST(CheckResponse, StreamEndIsDisconnectedWithTheStanza) {
    for (auto tag : {"stream:error", "xmlstreamend"}) {
        Node node = NodeBuilder::with_tag(tag).attr("code", "515").build();
        auto got = check(node);
        ASSERT_FALSE(got);
        auto* d = std::get_if<CoreIqError::Disconnected>(&got.error().kind);
        ASSERT_NE(d, nullptr);
        EXPECT_EQ(d->node, node);
    }
}

}  // namespace
