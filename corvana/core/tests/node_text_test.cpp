#include <gtest/gtest.h>

#include <fmt/format.h>

#include "corvana_binary/node.hpp"
#include "corvana_core/node_text.hpp"

namespace {

using corvana_binary::Node;
using corvana_binary::NodeBuilder;
using corvana_binary::NodeContent;
namespace node_text = corvana_core::node_text;

Node bytes_node(std::vector<std::uint8_t> bytes) { return NodeBuilder("x").bytes(std::move(bytes)).build(); }

TEST(NodeText, OneLineForm) {
    struct Case { Node node; std::string text; };
    Case cases[] = {
        {NodeBuilder("iq").attr("id", "1").attr("type", "get").build(), R"(<iq id="1" type="get"/>)"},
        {NodeBuilder("message").child(NodeBuilder("body").string_content("hi").build()).build(),
         "<message><body>hi</body></message>"},
        {NodeBuilder("x").string_content("a\nb").build(), "<x>a\\nb</x>"},
        {bytes_node({0, 1, 2}), "<x><!-- 3 bytes --></x>"},
        {bytes_node({'o', 'k'}), "<x>ok</x>"},
        {bytes_node({0xC2, 0x85}), "<x><!-- 2 bytes --></x>"},  // U+0085 is not printable
        {NodeBuilder("x").string_content("").build(), "<x></x>"},
        {NodeBuilder("x").children({}).build(), "<x/>"},
        // Stored order, not sorted; a quote is written unchanged.
        {NodeBuilder("x").attr("b", "2").attr("a", "say \"hi\"").build(), R"(<x b="2" a="say "hi""/>)"},
        // A line feed in a nested attribute is dropped with the carriage return before it.
        {NodeBuilder("p").child(NodeBuilder("c").attr("v", "1\r\n2").build()).build(), R"(<p><c v="12"/></p>)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(node_text::fmt_text(c.node), c.text);
        EXPECT_EQ(fmt::format("{}", c.node), c.text);
    }
    // At the top level an attribute value is written as it is.
    EXPECT_EQ(node_text::fmt_text(NodeBuilder("c").attr("v", "1\n2").build()), "<c v=\"1\n2\"/>");
}

TEST(NodeText, SortedFormSharesTheContentRules) {
    Node x = NodeBuilder("x").attr("b", "2").attr("a", "1").child(NodeBuilder("y").attr("d", "4").attr("c", "3").build()).build();
    EXPECT_EQ(node_text::fmt_sorted(x), R"(<x a="1" b="2"><y c="3" d="4"/></x>)");
    EXPECT_EQ(node_text::fmt_text(x), R"(<x b="2" a="1"><y d="4" c="3"/></x>)");
}

TEST(NodeText, ContentLines) {
    using Lines = std::vector<std::string>;
    auto text = [](std::string_view t) { return std::optional<NodeContent>(NodeContent{corvana_binary::ShortString(t)}); };
    auto bytes = [](std::vector<std::uint8_t> b) { return std::optional<NodeContent>(NodeContent{std::move(b)}); };
    EXPECT_EQ(node_text::content_lines(std::nullopt, false), Lines{});
    EXPECT_EQ(node_text::content_lines(bytes({104, 105}), false), Lines{"hi"});
    EXPECT_EQ(node_text::content_lines(bytes({104, 10, 105, 0, 0}), false), Lines{"<!-- 5 bytes -->"});
    EXPECT_EQ(node_text::content_lines(text("a\nb"), false), Lines{"a\\nb"});
    EXPECT_EQ(node_text::content_lines(text("a\nb"), true), (Lines{"a", "b"}));
    EXPECT_EQ(node_text::content_lines(text(""), false), Lines{""});
    std::vector<Node> kids;
    kids.push_back(NodeBuilder("a").build());
    kids.push_back(NodeBuilder("b").string_content("t").build());
    EXPECT_EQ(node_text::content_lines(NodeContent{std::move(kids)}, false), (Lines{"<a/>", "<b>t</b>"}));
    EXPECT_EQ(node_text::content_lines(NodeContent{std::vector<Node>{}}, false), Lines{});
    EXPECT_EQ(node_text::lines_of(NodeBuilder("c").attr("v", "1\r\n2").build()), (Lines{"<c v=\"1", "2\"/>"}));
}

}  // namespace
