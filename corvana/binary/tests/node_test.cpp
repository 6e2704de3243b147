#include "corvana_binary/node.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/bytes.hpp"
#include "corvana_binary/error.hpp"
#include "corvana_binary/jid.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_binary/token.hpp"
#include "test_bytes.hpp"

namespace corvana_binary {
namespace {

using S = JidServer;

const std::string P(service::pn_server);
const std::string G(service::group_server);

NodeValue text_value(std::string_view text) {
    return NodeValue(ShortString(text));
}

// An optional text as a plain string, for comparisons.
std::optional<std::string> str(const std::optional<ShortString>& text) {
    if (!text) return std::nullopt;
    return text->str();
}

std::vector<std::string> keys_of(const Attrs& attrs) {
    std::vector<std::string> keys;
    for (const auto& a : attrs) keys.push_back(a.key.str());
    return keys;
}

// Every value rendered as text, in list order.
std::vector<std::string> values_of(const Attrs& attrs) {
    std::vector<std::string> values;
    for (const auto& a : attrs) values.push_back(a.value.to_string());
    return values;
}

// Encodes with the real codec and decodes again, as the stanza would arrive from the server.
std::expected<binary::DecodedNode, BinaryError> encode_and_decode(const Node& node) {
    auto encoded = binary::marshal(node);
    if (!encoded) return std::unexpected(encoded.error());
    // unmarshal takes the node bytes without the payload flag byte.
    return binary::unmarshal(
        SharedBytes(std::vector<std::uint8_t>(encoded->begin() + 1, encoded->end())));
}

// The recorded errors: the text of an attribute-parse error, the debug form of any other kind.
std::vector<std::string> recorded(const AttrParser& parser) {
    std::vector<std::string> out;
    for (const auto& e : parser.errors())
        out.push_back(e.is<BinaryError::AttrParse>() ? e.get<BinaryError::AttrParse>()->text
                                                     : e.debug_string());
    return out;
}

// Runs `check` with a reader over the owned node, over its view and over the decoded stanza:
// the three attribute lists a stanza parser meets.
template <class Check>
void with_each_reader(const Node& node, Check&& check) {
    {
        SCOPED_TRACE("owned node");
        AttrParser parser(node);
        check(parser);
    }
    {
        SCOPED_TRACE("view of the owned node");
        const NodeRef ref = node.as_ref();
        AttrParser parser(ref);
        check(parser);
    }
    {
        SCOPED_TRACE("decoded stanza");
        auto decoded = encode_and_decode(node);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        AttrParser parser(decoded->root());
        check(parser);
    }
}

// --- builder -------------------------------------------------------------------------------------

TEST(NodeBuilder, NewNodeHasOnlyItsTag) {
    const Node literal = NodeBuilder("iq").build();
    EXPECT_EQ(literal.tag.view(), "iq");
    EXPECT_TRUE(literal.tag.is_borrowed());  // a literal is never copied
    EXPECT_TRUE(literal.attrs.empty());
    EXPECT_FALSE(literal.content.has_value());

    const Node owned = NodeBuilder::with_tag(ShortString(std::string("custom"))).build();
    EXPECT_EQ(owned.tag.view(), "custom");
    EXPECT_TRUE(owned.attrs.empty());
    EXPECT_FALSE(owned.content.has_value());
}

TEST(NodeBuilder, AttributeSettersStoreTextValues) {
    const std::string long_text(40, 'x');
    struct Case {
        std::string_view name;
        Node node;
        std::string_view text;
    };
    const Case cases[] = {
        {"attr", NodeBuilder("n").attr("v", "hello").build(), "hello"},
        {"attr empty", NodeBuilder("n").attr("v", "").build(), ""},
        {"attr_string", NodeBuilder("n").attr_string("v", long_text).build(), long_text},
        {"u32 zero", NodeBuilder("n").attr_u32("v", 0).build(), "0"},
        {"u32 max",
         NodeBuilder("n").attr_u32("v", std::numeric_limits<std::uint32_t>::max()).build(),
         "4294967295"},
        {"i32 negative", NodeBuilder("n").attr_i32("v", -1).build(), "-1"},
        {"i32 min",
         NodeBuilder("n").attr_i32("v", std::numeric_limits<std::int32_t>::min()).build(),
         "-2147483648"},
        {"i32 max",
         NodeBuilder("n").attr_i32("v", std::numeric_limits<std::int32_t>::max()).build(),
         "2147483647"},
        {"i64 negative", NodeBuilder("n").attr_i64("v", -42).build(), "-42"},
        {"i64 min",
         NodeBuilder("n").attr_i64("v", std::numeric_limits<std::int64_t>::min()).build(),
         "-9223372036854775808"},
        {"i64 max",
         NodeBuilder("n").attr_i64("v", std::numeric_limits<std::int64_t>::max()).build(),
         "9223372036854775807"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_EQ(c.node.attrs.size(), 1u);
        const Attr& a = c.node.attrs.items()[0];
        EXPECT_EQ(a.key.view(), "v");
        ASSERT_NE(a.value.text(), nullptr);  // numbers are texts, not a kind of their own
        EXPECT_EQ(a.value.text()->view(), c.text);
        EXPECT_FALSE(a.value.text()->is_borrowed());
    }
}

TEST(NodeBuilder, AttrCopiesTheText) {
    std::string source = "a value that is longer than the inline room";
    const std::string expected = source;
    const Node node = NodeBuilder("n").attr("v", source).build();
    source.assign(source.size(), '#');
    EXPECT_EQ(node.attr_text("v"), expected);
}

TEST(NodeBuilder, AttrStringKeepsTextsOfUpTo24BytesInline) {
    struct Case {
        std::size_t length;
        bool inline_;
    };
    const Case cases[] = {{0, true}, {24, true}, {25, false}, {300, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.length);
        const std::string text(c.length, 'a');
        const Node node = NodeBuilder("n").attr_string("v", text).build();
        const ShortString* value = node.attrs.find("v")->text();
        ASSERT_NE(value, nullptr);
        EXPECT_EQ(value->view(), text);
        EXPECT_EQ(value->is_inline(), c.inline_);
    }
}

TEST(NodeBuilder, KeysAreTheLiteralsThemselves) {
    static constexpr char key[] = "participant";
    const Node node = NodeBuilder("n").attr(key, "x").build();
    const ShortString& stored = node.attrs.items()[0].key;
    EXPECT_TRUE(stored.is_borrowed());
    EXPECT_EQ(stored.data(), key);
}

TEST(NodeBuilder, AttrJidKeepsTheAddress) {
    const Jid to("123", S::Pn, 0, 7);
    const Node node = NodeBuilder("n").attr_jid("to", to).build();
    const NodeValue* value = node.attrs.find("to");
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(value->text(), nullptr);
    ASSERT_NE(value->jid(), nullptr);
    EXPECT_EQ(*value->jid(), to);
    EXPECT_EQ(value->jid()->device, 7);
    EXPECT_EQ(node.attr_text("to"), "123:7@" + P);
}

TEST(NodeBuilder, AttrsAddsPairsInOrderAsAttrString) {
    const Node node = NodeBuilder("n")
                          .attrs({{ShortString("b"), "1"},
                                  {ShortString("a"), "2"},
                                  {ShortString("b"), "3"},
                                  {ShortString("c"), std::string(30, 'z')}})
                          .build();
    EXPECT_EQ(keys_of(node.attrs), (std::vector<std::string>{"b", "a", "c"}));
    EXPECT_EQ(values_of(node.attrs), (std::vector<std::string>{"3", "2", std::string(30, 'z')}));
}

TEST(NodeBuilder, RepeatedKeyReplacesTheValueInItsFirstPosition) {
    const Jid jid("123", S::Pn);
    struct Case {
        std::string_view name;
        Node node;
        std::vector<std::string> keys;
        std::vector<std::string> values;
    };
    const Case cases[] = {
        {"inline list",
         NodeBuilder("n").attr("a", "1").attr("b", "2").attr("a", "3").build(),
         {"a", "b"},
         {"3", "2"}},
        {"heap list",
         NodeBuilder("n")
             .attr("a", "1")
             .attr("b", "2")
             .attr("c", "3")
             .attr("d", "4")
             .attr("e", "5")
             .attr_u32("b", 9)
             .build(),
         {"a", "b", "c", "d", "e"},
         {"1", "9", "3", "4", "5"}},
        {"text replaces an address",
         NodeBuilder("n").attr_jid("to", jid).attr("x", "1").attr("to", "plain").build(),
         {"to", "x"},
         {"plain", "1"}},
        {"address replaces a text",
         NodeBuilder("n").attr("to", "plain").attr("x", "1").attr_jid("to", jid).build(),
         {"to", "x"},
         {"123@" + P, "1"}},
        {"long text replaced by a short one",
         NodeBuilder("n").attr_string("a", std::string(40, 'l')).attr("a", "s").build(),
         {"a"},
         {"s"}},
        {"attrs pairs",
         NodeBuilder("n")
             .attr("a", "1")
             .attrs({{ShortString("c"), "2"}, {ShortString("a"), "3"}})
             .build(),
         {"a", "c"},
         {"3", "2"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_of(c.node.attrs), c.keys);
        EXPECT_EQ(values_of(c.node.attrs), c.values);
    }
}

TEST(NodeBuilder, LaterContentReplacesEarlierContent) {
    const Node leaf = NodeBuilder("leaf").build();
    struct Case {
        std::string_view name;
        Node node;
        NodeContent expected;
    };
    const Case cases[] = {
        {"bytes", NodeBuilder("n").bytes({1, 2, 3}).build(), {NodeContent::Bytes{1, 2, 3}}},
        {"text", NodeBuilder("n").string_content("hi").build(), {ShortString("hi")}},
        {"children",
         NodeBuilder("n").children({leaf, NodeBuilder("b").build()}).build(),
         {NodeContent::Nodes{leaf, NodeBuilder("b").build()}}},
        {"child",
         NodeBuilder("n").child(NodeBuilder("leaf").build()).build(),
         {NodeContent::Nodes{leaf}}},
        {"text after bytes",
         NodeBuilder("n").bytes({1}).string_content("t").build(),
         {ShortString("t")}},
        {"children after text",
         NodeBuilder("n").string_content("t").children({leaf}).build(),
         {NodeContent::Nodes{leaf}}},
        {"bytes after children",
         NodeBuilder("n").children({leaf}).bytes({9}).build(),
         {NodeContent::Bytes{9}}},
        {"child after bytes",
         NodeBuilder("n").bytes({1}).child(NodeBuilder("leaf").build()).build(),
         {NodeContent::Nodes{leaf}}},
        {"empty text after children",
         NodeBuilder("n").children({leaf}).string_content("").build(),
         {ShortString("")}},
        {"children after children",
         NodeBuilder("n").children({NodeBuilder("old").build()}).children({leaf}).build(),
         {NodeContent::Nodes{leaf}}},
        {"child after children",
         NodeBuilder("n")
             .children({NodeBuilder("old").build()})
             .child(NodeBuilder("leaf").build())
             .build(),
         {NodeContent::Nodes{leaf}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(c.node.content.has_value());
        EXPECT_EQ(c.node.content->value.index(), c.expected.value.index());
        EXPECT_TRUE(*c.node.content == c.expected);
    }
}

TEST(NodeBuilder, EmptyContentIsPresentAndEncodesDifferentlyFromNone) {
    const Node none = NodeBuilder("n").attr("id", "1").build();
    ASSERT_FALSE(none.content.has_value());
    const auto none_bytes = binary::marshal(none);
    ASSERT_TRUE(none_bytes.has_value());

    struct Case {
        std::string_view name;
        Node node;
    };
    const Case cases[] = {
        {"empty child list", NodeBuilder("n").attr("id", "1").children({}).build()},
        {"empty bytes", NodeBuilder("n").attr("id", "1").bytes({}).build()},
        {"empty text", NodeBuilder("n").attr("id", "1").string_content("").build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(c.node.content.has_value());
        EXPECT_NE(c.node, none);
        const auto encoded = binary::marshal(c.node);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_NE(*encoded, *none_bytes);
    }
}

// --- attribute list ------------------------------------------------------------------------------

TEST(Attrs, FourthEntryMovesTheListToTheHeapInOrder) {
    Attrs attrs;
    const std::vector<std::string> keys = {"a", "b", "c", "d", "e", "f", "g", "h", "i"};
    for (std::size_t i = 0; i < keys.size(); ++i) {
        attrs.insert(ShortString(keys[i]), text_value(std::to_string(i)));
        SCOPED_TRACE(i);
        EXPECT_EQ(attrs.size(), i + 1);
        EXPECT_EQ(attrs.on_heap(), i + 1 > Attrs::inline_capacity);
        EXPECT_EQ(keys_of(attrs), std::vector<std::string>(keys.begin(), keys.begin() + i + 1));
    }
    for (std::size_t i = 0; i < keys.size(); ++i)
        EXPECT_EQ(attrs.find(keys[i])->to_string(), std::to_string(i));
}

TEST(Attrs, ReserveDoesNotMoveInlineEntries) {
    Attrs attrs;
    attrs.reserve(8);
    for (std::string_view key : {"a", "b", "c"}) attrs.insert(ShortString(key), text_value(key));
    EXPECT_FALSE(attrs.on_heap());
    attrs.insert(ShortString("d"), text_value("d"));
    EXPECT_TRUE(attrs.on_heap());
    EXPECT_EQ(keys_of(attrs), (std::vector<std::string>{"a", "b", "c", "d"}));
}

TEST(Attrs, PushBackKeepsDuplicateKeysAndLookupsSeeTheFirst) {
    Attrs attrs;
    attrs.push_back(Attr{ShortString("k"), text_value("first")});
    attrs.push_back(Attr{ShortString("k"), text_value("second")});
    EXPECT_EQ(attrs.size(), 2u);
    EXPECT_EQ(attrs.find("k")->to_string(), "first");
    // insert replaces the first of them only.
    attrs.insert(ShortString("k"), text_value("third"));
    EXPECT_EQ(values_of(attrs), (std::vector<std::string>{"third", "second"}));
}

// --- decoded nodes -------------------------------------------------------------------------------

TEST(NodeRef, ChildByTagFindsTheFirstMatchingChild) {
    const Node node = NodeBuilder("iq")
                          .children({NodeBuilder("item").attr("id", "1").build(),
                                     NodeBuilder("item").attr("id", "2").build(),
                                     NodeBuilder("other").bytes({1}).build()})
                          .build();
    auto decoded = encode_and_decode(node);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    const NodeRef& root = decoded->root();

    const NodeRef* item = root.child_by_tag("item");
    ASSERT_NE(item, nullptr);
    EXPECT_EQ(str(item->attr_string("id")), "1");
    EXPECT_EQ(root.child_by_tag("missing"), nullptr);
    EXPECT_EQ(root.child_by_tag("iq"), nullptr);  // the node itself is not its child
}

TEST(NodeRef, ChildByTagIsNoneWithoutAChildList) {
    struct Case {
        std::string_view name;
        Node node;
    };
    const Case cases[] = {
        {"absent content", NodeBuilder("n").build()},
        {"bytes", NodeBuilder("n").bytes(testing::text_bytes("item")).build()},
        {"text", NodeBuilder("n").string_content("item").build()},
        {"empty child list", NodeBuilder("n").children({}).build()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const NodeRef ref = c.node.as_ref();
        EXPECT_EQ(ref.child_by_tag("item"), nullptr);
        EXPECT_EQ(ref.child_by_tag(""), nullptr);
    }
}

TEST(NodeRef, ChildByPathWalksFirstMatches) {
    const Node node =
        NodeBuilder("root")
            .children(
                {NodeBuilder("a")
                     .attr("n", "first")
                     .children({NodeBuilder("b").bytes({7}).build()})
                     .build(),
                 NodeBuilder("a").attr("n", "second").children({NodeBuilder("c").build()}).build()})
            .build();
    auto decoded = encode_and_decode(node);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    const NodeRef& root = decoded->root();

    EXPECT_EQ(root.child_by_path({}), &root);
    ASSERT_NE(root.child_by_path({"a"}), nullptr);
    EXPECT_EQ(str(root.child_by_path({"a"})->attr_string("n")), "first");
    ASSERT_NE(root.child_by_path({"a", "b"}), nullptr);
    EXPECT_EQ(root.child_by_path({"a", "b"})->bytes()->size(), 1u);
    // Only the first "a" is followed, though the second one has a "c".
    EXPECT_EQ(root.child_by_path({"a", "c"}), nullptr);
    EXPECT_EQ(root.child_by_path({"missing", "b"}), nullptr);
    EXPECT_EQ(root.child_by_path({"a", "b", "x"}), nullptr);  // "b" holds bytes
}

TEST(NodeRef, AttrLookupsSeeTheFirstOfDuplicateKeys) {
    Node node = NodeBuilder("n").build();
    node.attrs.push_back(Attr{ShortString("type"), text_value("first")});
    node.attrs.push_back(Attr{ShortString("type"), text_value("second")});
    auto decoded = encode_and_decode(node);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    const NodeRef& root = decoded->root();

    ASSERT_EQ(root.attrs.size(), 2u);
    ASSERT_NE(root.attr("type"), nullptr);
    EXPECT_EQ(root.attr("type")->to_string(), "first");
    EXPECT_EQ(str(root.attr_string("type")), "first");
    EXPECT_EQ(root.attr("missing"), nullptr);

    AttrParser parser(root);
    EXPECT_EQ(parser.optional_string("type"), "first");
}

TEST(NodeRef, AttrStringRendersAddressValues) {
    const Node node = NodeBuilder("message")
                          .attr_jid("from", Jid("123", S::Pn, 0, 5))
                          .attr_jid("to", Jid::group("123-456"))
                          .attr("id", "ABC123")
                          .build();
    auto decoded = encode_and_decode(node);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    const NodeRef& root = decoded->root();
    ASSERT_NE(root.attr("from"), nullptr);
    EXPECT_NE(root.attr("from")->jid(), nullptr);  // still an address after decoding

    struct Case {
        std::string_view key;
        std::optional<std::string> text;
    };
    const Case cases[] = {
        {"from", "123:5@" + P},
        {"to", "123-456@" + G},
        {"id", "ABC123"},
        {"missing", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        const auto text = root.attr_string(c.key);
        ASSERT_EQ(text.has_value(), c.text.has_value());
        if (text) {
            EXPECT_EQ(text->view(), *c.text);
        }
    }
}

// --- content as text -----------------------------------------------------------------------------

TEST(NodeContent, ToTextReplacesInvalidUtf8WithReplacementCharacters) {
    using testing::bytes;
    struct Case {
        std::string_view name;
        testing::Bytes bytes;
        std::string_view text;
    };
    const Case cases[] = {
        {"ascii", testing::text_bytes("plain"), "plain"},
        {"two-byte", bytes({'c', 'a', 'f', 0xC3, 0xA9}), "caf\u00E9"},
        {"four-byte", bytes({0xF0, 0x9F, 0x98, 0x80}), "\U0001F600"},
        {"empty", {}, ""},
        {"stray byte", bytes({'a', 0xFF, 'b'}), "a\uFFFDb"},
        {"lone continuation", bytes({0x80}), "\uFFFD"},
        {"truncated at the end", bytes({'a', 'b', 0xE2, 0x82}), "ab\uFFFD"},
        {"truncated before ascii", bytes({0xE2, 0x82, 'A'}), "\uFFFDA"},
        {"truncated four-byte", bytes({0xF0, 0x9F, 0x98, '!'}), "\uFFFD!"},
        {"overlong", bytes({0xC0, 0x80}), "\uFFFD\uFFFD"},
        {"surrogate", bytes({0xED, 0xA0, 0x80}), "\uFFFD\uFFFD\uFFFD"},
        {"above the last code point", bytes({0xF4, 0x90, 0x80, 0x80}), "\uFFFD\uFFFD\uFFFD\uFFFD"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Node node = NodeBuilder("n").bytes(c.bytes).build();
        EXPECT_EQ(node.content->to_text(), c.text);
        EXPECT_EQ(node.as_ref().content_to_text(), c.text);
        auto decoded = encode_and_decode(node);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        EXPECT_EQ(decoded->root().content_to_text(), c.text);
    }
}

TEST(NodeContent, ToTextCopiesTextsAndIgnoresChildren) {
    const std::string long_text(50, 't');
    const Node text = NodeBuilder("n").string_content(long_text).build();
    EXPECT_EQ(text.content->to_text(), long_text);
    EXPECT_EQ(text.as_ref().content_to_text(), long_text);

    const Node children =
        NodeBuilder("n").children({NodeBuilder("c").string_content("x").build()}).build();
    EXPECT_EQ(children.content->to_text(), std::nullopt);
    EXPECT_EQ(children.as_ref().content_to_text(), std::nullopt);

    EXPECT_EQ(NodeBuilder("n").build().as_ref().content_to_text(), std::nullopt);
}

// --- conversions ---------------------------------------------------------------------------------

Node rich_node() {
    return NodeBuilder("message")
        .attr("id", "3EB0C431C26A1916")
        .attr_jid("to", Jid("123", S::Pn, 0, 5))
        .attr("type", "text")
        .attr("note", "a text longer than twenty-four bytes")
        .attr_i64("t", 1700000000)
        .children({NodeBuilder("enc").attr("v", "2").bytes({0, 1, 2, 0xFF}).build(),
                   NodeBuilder("body").build(),
                   NodeBuilder("list")
                       .children({NodeBuilder("item").attr_jid("jid", Jid::group("1-2")).build()})
                       .build()})
        .build();
}

TEST(NodeConversion, AsRefViewsTheNodeAndToOwnedCopiesItBack) {
    Node node = rich_node();
    std::get<NodeContent::Nodes>(node.content->value)
        .push_back(NodeBuilder("text").string_content("a text content longer than inline").build());

    const NodeRef ref = node.as_ref();
    // The view copies no text and no bytes.
    EXPECT_EQ(ref.tag.data(), node.tag.data());
    ASSERT_EQ(ref.attrs.size(), node.attrs.size());
    EXPECT_EQ(ref.attrs[3].key.data(), node.attrs.items()[3].key.data());
    EXPECT_EQ(ref.attrs[3].value.text()->data(), node.attrs.items()[3].value.text()->data());
    EXPECT_EQ(ref.attrs[1].value.jid()->user.data(),
              node.attrs.items()[1].value.jid()->user.data());
    const NodeRef* enc = ref.child_by_tag("enc");
    ASSERT_NE(enc, nullptr);
    EXPECT_EQ(enc->bytes()->data(), node.child_by_tag("enc")->content->bytes()->data());

    const Node copy = ref.to_owned();
    EXPECT_EQ(copy, node);
    EXPECT_TRUE(copy.attrs.on_heap());
}

TEST(NodeConversion, ToOwnedOfADecodedStanzaOutlivesItsBuffer) {
    const Node original = rich_node();
    Node copy;
    {
        auto decoded = encode_and_decode(original);
        ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
        copy = decoded->root().to_owned();
    }
    EXPECT_EQ(copy, original);
    // Values are owned even where the decoder viewed a dictionary word ("text").
    for (const auto& a : copy.attrs) {
        SCOPED_TRACE(a.key.view());
        if (const auto* t = a.value.text()) {
            EXPECT_FALSE(t->is_borrowed());
        } else {
            EXPECT_FALSE(a.value.jid()->user.is_borrowed());
        }
    }
}

TEST(NodeConversion, ToOwnedInternsDictionaryTagsAndKeys) {
    struct Case {
        std::string_view text;
        bool token;
    };
    const Case cases[] = {
        {"iq", true},
        {"type", true},
        {"read-self", true},  // double-byte dictionary
        {"not-a-dictionary-word", false},
        {"IQ", false},  // byte for byte
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(token::lookup_string(c.text).has_value(), c.token);
        Node node = NodeBuilder::with_tag(ShortString(c.text)).build();
        node.attrs.insert(ShortString(c.text), text_value(c.text));
        ASSERT_FALSE(node.tag.is_borrowed());

        const Node copy = node.as_ref().to_owned();
        const ShortString& key = copy.attrs.items()[0].key;
        const ShortString& value = *copy.attrs.items()[0].value.text();
        EXPECT_EQ(copy.tag, c.text);
        EXPECT_EQ(key, c.text);
        EXPECT_EQ(copy.tag.is_borrowed(), c.token);
        EXPECT_EQ(key.is_borrowed(), c.token);
        if (c.token) {
            EXPECT_EQ(copy.tag.data(), token::intern_text(c.text).data());
            EXPECT_EQ(key.data(), token::intern_text(c.text).data());
        }
        EXPECT_FALSE(value.is_borrowed());  // values are never interned
    }
}

TEST(NodeConversion, ToOwnedKeepsDuplicatesAndOrderAtEveryListSize) {
    for (std::size_t count : {1u, 3u, 4u, 5u, 9u}) {
        SCOPED_TRACE(count);
        NodeRef ref;
        ref.tag = ShortString::borrowed("n");
        std::vector<std::string> keys;
        std::vector<std::string> values;
        for (std::size_t i = 0; i < count; ++i) {
            keys.push_back(i % 2 ? "dup" : fmt::format("k{}", i));
            values.push_back(std::to_string(i));
            ref.attrs.push_back(
                AttrRef{ShortString(keys.back()), ValueRef{ShortString(values.back())}});
        }
        const Node copy = ref.to_owned();
        EXPECT_EQ(keys_of(copy.attrs), keys);
        EXPECT_EQ(values_of(copy.attrs), values);
        EXPECT_EQ(copy.attrs.on_heap(), count > Attrs::inline_capacity);
    }
}

TEST(NodeValue, ToStringAndToJid) {
    struct Case {
        std::string_view name;
        NodeValue value;
        std::string text;
        std::optional<Jid> jid;  // none: the text does not parse
    };
    const Case cases[] = {
        {"address", NodeValue(Jid("123", S::Pn, 0, 5)), "123:5@" + P, Jid("123", S::Pn, 0, 5)},
        {"group address", NodeValue(Jid::group("1-2")), "1-2@" + G, Jid::group("1-2")},
        {"address with agent", NodeValue(Jid("55", S::Dadoduvid, 3, 1)), "55.3:1@msgr",
         Jid("55", S::Dadoduvid, 3, 1)},
        {"address text", text_value("123:5@" + P), "123:5@" + P, Jid("123", S::Pn, 0, 5)},
        {"bare server text", text_value(G), G, Jid("", S::Group)},
        {"plain text", text_value("hello"), "hello", std::nullopt},
        {"unknown server", text_value("123@example"), "123@example", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.value.to_string(), c.text);
        const auto jid = c.value.to_jid();
        if (c.jid) {
            ASSERT_TRUE(jid.has_value()) << jid.error().to_string();
            EXPECT_EQ(jid->to_string(), c.jid->to_string());
            EXPECT_EQ(*jid, *c.jid);
        } else {
            ASSERT_FALSE(jid.has_value());
            EXPECT_EQ(jid.error(), Jid::parse(c.text).error());
        }

        // The view of the same value reads the same.
        Node node = NodeBuilder("n").build();
        node.attrs.insert(ShortString("v"), c.value);
        const NodeRef ref = node.as_ref();
        EXPECT_EQ(ref.attrs[0].value.to_string(), c.text);
        EXPECT_EQ(ref.attrs[0].value.to_jid(), jid);
    }
}

TEST(AttrJidListEntry, CopiesAddressesParsesTextsAndReturnsTheParserError) {
    const Node node = NodeBuilder("n")
                          .attr_jid("addr", Jid("123", S::Lid, 0, 9))
                          .attr("text", "456@" + G)
                          .attr("bad", "not a jid")
                          .build();
    const auto entries = node.attrs.items();

    const auto addr = attr_jid_list_entry(entries, "addr");
    ASSERT_TRUE(addr.has_value());
    ASSERT_TRUE(addr->has_value());
    EXPECT_EQ(**addr, Jid("123", S::Lid, 0, 9));
    EXPECT_EQ((*addr)->device, 9);

    const auto text = attr_jid_list_entry(entries, "text");
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(text->has_value());
    EXPECT_EQ(**text, Jid::group("456"));

    const auto bad = attr_jid_list_entry(entries, "bad");
    ASSERT_TRUE(bad.has_value());
    ASSERT_FALSE(bad->has_value());
    ASSERT_TRUE(bad->error().is<BinaryError::Jid>());
    EXPECT_EQ(bad->error(), BinaryError(Jid::parse("not a jid").error()));

    EXPECT_FALSE(attr_jid_list_entry(entries, "missing").has_value());
}

// --- attribute reader ----------------------------------------------------------------------------

TEST(AttrParser, AbsentRequiredKeyIsRecordedOnceByEveryRead) {
    using Read = std::function<bool(AttrParser&, bool required)>;
    struct Case {
        std::string_view name;
        Read read;
    };
    const Case cases[] = {
        {"lookup", [](AttrParser& p, bool r) { return p.lookup("missing", r).has_value(); }},
        {"lookup_owned",
         [](AttrParser& p, bool r) { return p.lookup_owned("missing", r).has_value(); }},
        {"optional_i64",
         [](AttrParser& p, bool r) { return p.optional_i64("missing", r).has_value(); }},
        {"optional_bool",
         [](AttrParser& p, bool r) { return p.optional_bool("missing", r).has_value(); }},
        {"optional_bool_owned",
         [](AttrParser& p, bool r) { return p.optional_bool_owned("missing", r).has_value(); }},
        {"jid", [](AttrParser& p, bool r) { return p.jid("missing", r).has_value(); }},
        {"jid_owned", [](AttrParser& p, bool r) { return p.jid_owned("missing", r).has_value(); }},
    };
    const Node node = NodeBuilder("n").attr("id", "1").build();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        with_each_reader(node, [&](AttrParser& parser) {
            EXPECT_FALSE(c.read(parser, false));
            EXPECT_TRUE(parser.errors().empty());
            EXPECT_FALSE(c.read(parser, true));
            EXPECT_EQ(recorded(parser),
                      std::vector<std::string>{"Required attribute 'missing' not found"});
        });
    }
}

TEST(AttrParser, ReadsWithoutARequiredFlagRecordNothingForAbsentKeys) {
    const Node node = NodeBuilder("n").build();
    with_each_reader(node, [](AttrParser& parser) {
        EXPECT_EQ(parser.optional_string("missing"), std::nullopt);
        EXPECT_EQ(parser.optional_u64("missing"), std::nullopt);
        EXPECT_TRUE(parser.errors().empty());
    });
    EXPECT_EQ(node.attr_text("missing"), std::nullopt);
}

TEST(AttrParser, LookupGivesTextsAndRendersAddresses) {
    const Node node =
        NodeBuilder("n").attr("id", "abc").attr_jid("from", Jid("123", S::Pn, 0, 5)).build();
    with_each_reader(node, [](AttrParser& parser) {
        EXPECT_EQ(parser.lookup("id", true), "abc");
        EXPECT_EQ(parser.optional_string("id"), "abc");
        EXPECT_EQ(parser.lookup("from", true), "123:5@" + P);
        EXPECT_EQ(parser.optional_string("from"), "123:5@" + P);
        EXPECT_TRUE(parser.errors().empty());
    });
    EXPECT_EQ(node.attr_text("from"), "123:5@" + P);
}

TEST(AttrParser, RequiredStringReturnsMissingAttrWithoutRecordingIt) {
    const Node node = NodeBuilder("n").attr("id", "abc").build();
    with_each_reader(node, [](AttrParser& parser) {
        EXPECT_EQ(parser.required_string("id"), "abc");
        const auto missing = parser.required_string("type");
        ASSERT_FALSE(missing.has_value());
        EXPECT_EQ(missing.error(), BinaryError(BinaryError::MissingAttr{"type"}));
        EXPECT_TRUE(parser.errors().empty());
    });
}

TEST(AttrParser, OptionalU64) {
    struct Case {
        std::string_view text;
        std::optional<std::uint64_t> value;
        std::string_view reason;  // when the value is none
    };
    const Case cases[] = {
        {"+5", 5, ""},
        {"0", 0, ""},
        {"007", 7, ""},
        {"18446744073709551615", std::numeric_limits<std::uint64_t>::max(), ""},
        {"+", std::nullopt, "invalid digit found in string"},
        {"-", std::nullopt, "invalid digit found in string"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"-5", std::nullopt, "invalid digit found in string"},  // unsigned: "-" is just a bad digit
        {"5a", std::nullopt, "invalid digit found in string"},
        {"++5", std::nullopt, "invalid digit found in string"},
        {" 5", std::nullopt, "invalid digit found in string"},
        {"18446744073709551616", std::nullopt, "number too large to fit in target type"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Node node = NodeBuilder("n").attr("count", c.text).build();
        with_each_reader(node, [&](AttrParser& parser) {
            EXPECT_EQ(parser.optional_u64("count"), c.value);
            if (c.value) {
                EXPECT_TRUE(parser.errors().empty());
            } else {
                EXPECT_EQ(recorded(parser), std::vector<std::string>{fmt::format(
                                                "Failed to parse u64 from '{}' for key 'count': {}",
                                                c.text, c.reason)});
            }
        });
    }
}

TEST(AttrParser, OptionalI64) {
    struct Case {
        std::string_view text;
        std::optional<std::int64_t> value;
        std::string_view reason;
    };
    const Case cases[] = {
        {"-9223372036854775808", std::numeric_limits<std::int64_t>::min(), ""},
        {"9223372036854775807", std::numeric_limits<std::int64_t>::max(), ""},
        {"+7", 7, ""},
        {"-0", 0, ""},
        {"-42", -42, ""},
        {"-9223372036854775809", std::nullopt, "number too small to fit in target type"},
        {"9223372036854775808", std::nullopt, "number too large to fit in target type"},
        {"", std::nullopt, "cannot parse integer from empty string"},
        {"-", std::nullopt, "invalid digit found in string"},
        {"+", std::nullopt, "invalid digit found in string"},
        {"+-1", std::nullopt, "invalid digit found in string"},
        {"--1", std::nullopt, "invalid digit found in string"},
        {"1.5", std::nullopt, "invalid digit found in string"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Node node = NodeBuilder("n").attr("t", c.text).build();
        with_each_reader(node, [&](AttrParser& parser) {
            EXPECT_EQ(parser.optional_i64("t", true), c.value);
            if (c.value) {
                EXPECT_TRUE(parser.errors().empty());
            } else {
                EXPECT_EQ(recorded(parser),
                          std::vector<std::string>{fmt::format(
                              "Failed to parse i64 from '{}' for key 't': {}", c.text, c.reason)});
            }
        });
    }
}

TEST(AttrParser, OptionalBoolAcceptsExactlyTheListedTexts) {
    struct Case {
        std::string_view text;
        std::optional<bool> value;
    };
    const Case cases[] = {
        {"true", true},
        {"True", true},
        {"TRUE", true},
        {"1", true},
        {"t", true},
        {"T", true},
        {"false", false},
        {"False", false},
        {"FALSE", false},
        {"0", false},
        {"f", false},
        {"F", false},
        {"yes", std::nullopt},
        {"", std::nullopt},
        {"tRUE", std::nullopt},
        {"2", std::nullopt},
        {"true ", std::nullopt},
        {"no", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Node node = NodeBuilder("n").attr("flag", c.text).build();
        with_each_reader(node, [&](AttrParser& parser) {
            EXPECT_EQ(parser.optional_bool("flag", true), c.value);
            EXPECT_EQ(parser.optional_bool_owned("flag", false), c.value);
            if (c.value) {
                EXPECT_TRUE(parser.errors().empty());
            } else {
                const auto text =
                    fmt::format("Failed to parse bool from '{}' for key 'flag'", c.text);
                EXPECT_EQ(recorded(parser), (std::vector<std::string>{text, text}));
            }
        });
    }
}

TEST(AttrParser, NumbersAndTruthValuesReadAddressesAsTheirText) {
    const Node node = NodeBuilder("n").attr_jid("v", Jid("5", S::Pn)).build();
    with_each_reader(node, [](AttrParser& parser) {
        EXPECT_EQ(parser.optional_u64("v"), std::nullopt);
        EXPECT_EQ(parser.optional_i64("v", false), std::nullopt);
        EXPECT_EQ(parser.optional_bool("v", false), std::nullopt);
        EXPECT_EQ(
            recorded(parser),
            (std::vector<std::string>{
                "Failed to parse u64 from '5@" + P + "' for key 'v': invalid digit found in string",
                "Failed to parse i64 from '5@" + P + "' for key 'v': invalid digit found in string",
                "Failed to parse bool from '5@" + P + "' for key 'v'",
            }));
    });
}

TEST(AttrParser, JidRecordsItsOwnTextAndJidOwnedTheParserError) {
    const Node node = NodeBuilder("n")
                          .attr_jid("addr", Jid("123", S::Pn, 0, 5))
                          .attr("text", "456@" + G)
                          .attr("bad", "not a jid")
                          .build();
    const std::string parser_error = BinaryError(Jid::parse("not a jid").error()).debug_string();
    with_each_reader(node, [&](AttrParser& parser) {
        for (bool owned : {false, true}) {
            SCOPED_TRACE(owned ? "jid_owned" : "jid");
            auto read = [&](std::string_view key) {
                return owned ? parser.jid_owned(key, true) : parser.jid(key, true);
            };
            const auto addr = read("addr");
            ASSERT_TRUE(addr.has_value());
            EXPECT_EQ(*addr, Jid("123", S::Pn, 0, 5));
            EXPECT_EQ(addr->device, 5);
            EXPECT_EQ(read("text"), std::optional<Jid>(Jid::group("456")));
            EXPECT_TRUE(parser.errors().empty());

            EXPECT_EQ(read("bad"), std::nullopt);
            EXPECT_EQ(recorded(parser),
                      std::vector<std::string>{owned ? parser_error : "Invalid JID: not a jid"});
            parser.take_errors();
        }
    });
}

TEST(AttrParser, FinishCombinesTheRecordedErrorsInOrder) {
    const Node node = NodeBuilder("n").attr("flag", "x").attr("id", "1").build();

    AttrParser clean(node);
    EXPECT_EQ(clean.lookup("id", true), "1");
    EXPECT_TRUE(clean.finish().has_value());

    AttrParser parser(node);
    parser.lookup("type", true);
    parser.optional_bool("flag", false);
    EXPECT_EQ(parser.lookup("id", true), "1");  // reading goes on after a failure
    const auto result = parser.finish();
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(result.error().is<BinaryError::AttrList>());
    EXPECT_EQ(result.error().get<BinaryError::AttrList>()->errors.size(), 2u);
    EXPECT_EQ(result.error().to_string(),
              "Multiple attribute parsing errors: [AttrParse(\"Required attribute 'type' not "
              "found\"), AttrParse(\"Failed to parse bool from 'x' for key 'flag'\")]");
    EXPECT_TRUE(parser.errors().empty());
}

}  // namespace
}  // namespace corvana_binary
