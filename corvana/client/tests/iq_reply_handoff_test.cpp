#include "corvana/iq_reply_handoff.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>

namespace {

using corvana::IqExchange;
using corvana::IqReply;
using corvana::IqReplyHandoff;
using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_core::IqError;

// A typed request whose answer is the "value" of its <count/> child.
struct CountRequest {
    using Response = std::uint32_t;
    static std::expected<Response, corvana_runtime::Error> parse_response(
        const corvana_binary::NodeRef& node) {
        const auto* count = node.child_by_tag("count");
        if (!count) return std::unexpected(corvana_runtime::Error("missing <count> in answer"));
        corvana_binary::AttrParser attrs(*count);
        auto value = attrs.optional_u64("value");
        if (!value || *value > 0xFFFFFFFF)
            return std::unexpected(corvana_runtime::Error("bad count value"));
        return static_cast<Response>(*value);
    }
};

using Handoff = IqReplyHandoff<CountRequest>;

IqReply reply_of(const Node& node) {
    auto encoded = corvana_binary::binary::marshal(node).value();
    encoded.erase(encoded.begin());  // the payload flag byte
    return IqReply{std::make_shared<const Node>(node),
                   corvana_binary::SharedBytes(std::move(encoded))};
}

Node iq(std::string_view type, std::vector<Node> children) {
    return NodeBuilder("iq")
        .attr("id", "1")
        .attr("type", type)
        .children(std::move(children))
        .build();
}

Handoff::Answer run(IqExchange exchange) {
    auto [step, receiver] = Handoff::make();
    std::move(step).complete(std::move(exchange));
    auto got = receiver.try_receive();
    EXPECT_TRUE(got.has_value());
    return std::move(*got);
}

TEST(IqReplyHandoff, ResultIsParsedIntoTheAnswer) {
    auto answer = run(reply_of(iq("result", {NodeBuilder("count").attr("value", "5").build()})));
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(*answer, 5u);
}

TEST(IqReplyHandoff, FailuresBecomeTheRequestsError) {
    struct Case {
        const char* name;
        IqExchange exchange;
        std::size_t kind;  // the IqError variant's number
        std::string text;
    };
    IqReply corrupt = reply_of(iq("result", {NodeBuilder("count").attr("value", "5").build()}));
    corrupt.raw = corrupt.raw.slice(0, corrupt.raw.size() - 2);
    Case cases[] = {
        {"server error",
         reply_of(
             iq("error",
                {NodeBuilder("error").attr("code", "404").attr("text", "item-not-found").build()})),
         6, ""},
        {"unexpected type", reply_of(iq("get", {})), 7, ""},
        {"wrong shape", reply_of(iq("result", {NodeBuilder("other").build()})), 12,
         "missing <count> in answer"},
        {"bad value", reply_of(iq("result", {NodeBuilder("count").attr("value", "-1").build()})),
         12, "bad count value"},
        {"undecodable bytes", std::move(corrupt), 12, ""},
        {"no reply", std::unexpected(IqError{IqError::Timeout{}}), 0, "IQ request timed out"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto answer = run(std::move(c.exchange));
        ASSERT_FALSE(answer.has_value());
        EXPECT_EQ(answer.error().kind.index(), c.kind);
        // A parse failure keeps the parser's own text beneath it.
        const auto* parse = std::get_if<IqError::ParseError>(&answer.error().kind);
        const std::string text =
            parse ? fmt::format("{}", parse->error) : answer.error().to_string();
        if (!c.text.empty()) {
            EXPECT_EQ(text, c.text);
        }
    }
}

TEST(IqReplyHandoff, ServerErrorKeepsCodeAndText) {
    auto answer = run(reply_of(
        iq("error",
           {NodeBuilder("error").attr("code", "406").attr("text", "not-acceptable").build()})));
    ASSERT_FALSE(answer.has_value());
    const auto* server = std::get_if<IqError::ServerError>(&answer.error().kind);
    ASSERT_TRUE(server);
    EXPECT_EQ(server->code, 406);
    EXPECT_EQ(server->text, "not-acceptable");
    EXPECT_TRUE(server->response);
}

TEST(IqReplyHandoff, GoneRequesterAndSecondCallAreHarmless) {
    auto [step, receiver] = Handoff::make();
    { auto gone = std::move(receiver); }
    std::move(step).complete(
        reply_of(iq("result", {NodeBuilder("count").attr("value", "1").build()})));
    std::move(step).complete(std::unexpected(IqError{IqError::Timeout{}}));  // spent: nothing

    auto [again, waiting] = Handoff::make();
    std::move(again).complete(std::unexpected(IqError{IqError::NotConnected{}}));
    std::move(again).complete(
        reply_of(iq("result", {NodeBuilder("count").attr("value", "1").build()})));
    auto got = waiting.try_receive();
    ASSERT_TRUE(got.has_value());
    ASSERT_FALSE(got->has_value());
    EXPECT_TRUE(std::holds_alternative<IqError::NotConnected>(got->error().kind));
}

}  // namespace
