#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/service.hpp"
#include "corvana_core/stanza/ack.hpp"

namespace corvana_core {
namespace {

using corvana_binary::Attr;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using corvana_binary::Node;
using corvana_binary::NodeValue;
using corvana_binary::ShortString;

using Attrs = std::vector<std::pair<std::string, NodeValue>>;

NodeValue text(std::string_view t) { return NodeValue(ShortString(t)); }

Node node_of(std::string_view tag, const Attrs& attrs) {
    Node n;
    n.tag = ShortString(tag);
    for (const auto& [key, value] : attrs) n.attrs.push_back(Attr{ShortString(key), value});
    return n;
}

// The same acknowledgement as a node, through the codec.
std::vector<std::uint8_t> marshalled_ack(const Attrs& attrs) {
    auto bytes = corvana_binary::binary::marshal(node_of("ack", attrs));
    EXPECT_TRUE(bytes.has_value());
    return bytes.value_or(std::vector<std::uint8_t>{});
}

const Jid own("4915100000001", JidServer::Pn);
const Jid sender("4915100000002", JidServer::Pn, 0, 3);
const Jid group("120363000000000001", JidServer::Group);

TEST(AckBuildNode, MessageNamesEveryAttributeInOrder) {
    const Node received = node_of("message", {{"id", text("3EB0AA")},
                                              {"from", NodeValue(group)},
                                              {"type", text("text")},
                                              {"participant", NodeValue(sender)},
                                              {"t", text("1700000000")}});
    auto bytes = ack::build_node(received, own, true);
    ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
    ASSERT_GE(bytes->size(), 3u);
    EXPECT_EQ((*bytes)[0], 0);    // uncompressed
    EXPECT_EQ((*bytes)[1], 248);  // list of up to 255 items
    EXPECT_EQ((*bytes)[2], 13);   // 1 + 2 x 6 attributes
    EXPECT_EQ(*bytes, marshalled_ack({{"class", text("message")},
                                      {"id", text("3EB0AA")},
                                      {"to", NodeValue(group)},
                                      {"from", NodeValue(own)},
                                      {"participant", NodeValue(sender)},
                                      {"type", text("text")}}));
}

TEST(AckBuildNode, CasesMatchTheCodecByteForByte) {
    const std::string sender_text = sender.to_string();
    struct Case {
        const char* what;
        std::string tag;
        Attrs received;
        bool drop_echoed_participant;
        Attrs expected;  // the ack's attributes after "class"
    };
    const Case cases[] = {
        {"receipt echoing its sender, dropped",
         "receipt",
         {{"id", text("1")}, {"from", NodeValue(sender)}, {"participant", NodeValue(sender)}},
         true,
         {{"id", text("1")}, {"to", NodeValue(sender)}}},
        {"receipt echoing its sender, kept on the message path",
         "receipt",
         {{"id", text("1")}, {"from", NodeValue(sender)}, {"participant", NodeValue(sender)}},
         false,
         {{"id", text("1")}, {"to", NodeValue(sender)}, {"participant", NodeValue(sender)}}},
        // A text equals an address when it is the address's text form.
        {"participant text spelling the sender address",
         "receipt",
         {{"id", text("1")}, {"from", NodeValue(sender)}, {"participant", text(sender_text)}},
         true,
         {{"id", text("1")}, {"to", NodeValue(sender)}}},
        {"participant of another device is kept",
         "receipt",
         {{"id", text("1")}, {"from", NodeValue(sender)}, {"participant", NodeValue(sender.with_device(4))}},
         true,
         {{"id", text("1")}, {"to", NodeValue(sender)}, {"participant", NodeValue(sender.with_device(4))}}},
        // Only receipts drop an echoed participant.
        {"notification echoing its sender keeps it",
         "notification",
         {{"id", text("1")}, {"from", NodeValue(sender)}, {"participant", NodeValue(sender)}},
         true,
         {{"id", text("1")}, {"to", NodeValue(sender)}, {"participant", NodeValue(sender)}}},
        {"encrypt notification loses its type",
         "notification",
         {{"id", text("9")}, {"from", text("s.ruvevidu.net")}, {"type", text("encrypt")}},
         true,
         {{"id", text("9")}, {"to", text("s.ruvevidu.net")}}},
        {"devices notification keeps its type",
         "notification",
         {{"id", text("9")}, {"from", text("s.ruvevidu.net")}, {"type", text("devices")}},
         true,
         {{"id", text("9")}, {"to", text("s.ruvevidu.net")}, {"type", text("devices")}}},
        {"encrypt type on another tag is kept",
         "iq",
         {{"id", text("9")}, {"from", text("s.ruvevidu.net")}, {"type", text("encrypt")}},
         true,
         {{"id", text("9")}, {"to", text("s.ruvevidu.net")}, {"type", text("encrypt")}}},
        {"recipient is copied, in its place after participant",
         "receipt",
         {{"recipient", NodeValue(own)}, {"id", text("2")}, {"from", NodeValue(sender)}, {"type", text("read")}},
         true,
         {{"id", text("2")}, {"to", NodeValue(sender)}, {"recipient", NodeValue(own)}, {"type", text("read")}}},
        // A key given twice counts once, with its first value.
        {"repeated key, first wins",
         "call",
         {{"id", text("a")}, {"id", text("b")}, {"from", NodeValue(sender)}},
         true,
         {{"id", text("a")}, {"to", NodeValue(sender)}}},
        {"long id is written raw as the codec would",
         "iq",
         {{"id", text(std::string(300, 'x'))}, {"from", text("s.ruvevidu.net")}},
         true,
         {{"id", text(std::string(300, 'x'))}, {"to", text("s.ruvevidu.net")}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Attrs expected{{"class", text(c.tag)}};
        expected.insert(expected.end(), c.expected.begin(), c.expected.end());
        const Node received = node_of(c.tag, c.received);
        auto bytes = ack::build_node(received, std::nullopt, c.drop_echoed_participant);
        ASSERT_TRUE(bytes.has_value()) << bytes.error().to_string();
        EXPECT_EQ(*bytes, marshalled_ack(expected));

        // A decoded stanza is read in place and gives the same bytes.
        auto wire = corvana_binary::binary::marshal(received);
        ASSERT_TRUE(wire.has_value());
        auto decoded = corvana_binary::binary::unmarshal(
            corvana_binary::SharedBytes(std::vector<std::uint8_t>(wire->begin() + 1, wire->end())));
        ASSERT_TRUE(decoded.has_value());
        auto from_ref = ack::build_node(decoded->root(), std::nullopt, c.drop_echoed_participant);
        ASSERT_TRUE(from_ref.has_value());
        EXPECT_EQ(*from_ref, *bytes);
    }
}

TEST(AckBuildNode, OwnAddressOnlyForMessageAndStatus) {
    struct Case {
        const char* tag;
        bool needs_own;
    };
    const Case cases[] = {{"message", true}, {"status", true}, {"iq", false},
                          {"notification", false}, {"receipt", false}, {"call", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag);
        const Node received = node_of(c.tag, {{"id", text("1")}, {"from", NodeValue(sender)}});
        auto without = ack::build_node(received, std::nullopt, true);
        if (c.needs_own) {
            ASSERT_FALSE(without.has_value());
            EXPECT_EQ(without.error(), StanzaResponseError{StanzaResponseError::MissingLocalIdentity{}});
            EXPECT_EQ(without.error().to_string(), "the local device identity is unavailable");
        } else {
            EXPECT_TRUE(without.has_value());
        }
        auto with = ack::build_node(received, own, true);
        ASSERT_TRUE(with.has_value());
        Attrs expected{{"class", text(c.tag)}, {"id", text("1")}, {"to", NodeValue(sender)}};
        if (c.needs_own) expected.push_back({"from", NodeValue(own)});
        EXPECT_EQ(*with, marshalled_ack(expected));
    }
}

TEST(AckBuildNode, FailuresInCheckOrder) {
    struct Case {
        const char* what;
        Node received;
        std::optional<Jid> own_address;
        StanzaResponseError error;
        std::string display;
    };
    const StanzaResponseError missing_id{StanzaResponseError::MissingAttribute{"id"}};
    const StanzaResponseError missing_from{StanzaResponseError::MissingAttribute{"from"}};
    const Case cases[] = {
        {"empty id before missing from", node_of("message", {{"id", text("")}}), std::nullopt,
         missing_id, "stanza is missing required 'id' attribute"},
        {"no id at all", node_of("iq", {{"from", NodeValue(sender)}}), own, missing_id,
         "stanza is missing required 'id' attribute"},
        {"empty from", node_of("iq", {{"id", text("1")}, {"from", text("")}}), own, missing_from,
         "stanza is missing required 'from' attribute"},
        {"missing from before missing identity", node_of("message", {{"id", text("1")}}),
         std::nullopt, missing_from, "stanza is missing required 'from' attribute"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        auto result = ack::build_node(c.received, c.own_address, true);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error(), c.error);
        EXPECT_EQ(result.error().to_string(), c.display);
        EXPECT_FALSE(result.error().source());
    }
}

TEST(AckBuildNode, AddressTheCodecRejectsIsAnEncodeError) {
    // A device above 255 has no compact form on a phone-number address.
    const Jid odd_own("4915100000001", JidServer::Pn, 0, 300);
    const Node received = node_of("message", {{"id", text("1")}, {"from", NodeValue(sender)}});
    auto result = ack::build_node(received, odd_own, true);
    ASSERT_FALSE(result.has_value());
    ASSERT_TRUE(std::holds_alternative<StanzaResponseError::Encode>(result.error().kind));
    EXPECT_EQ(result.error().to_string(), "failed to encode stanza response");
    // The codec's own error is the cause, kept whole.
    const auto source = result.error().source();
    ASSERT_TRUE(source);
    const auto* codec = source->get<corvana_binary::BinaryError>();
    ASSERT_NE(codec, nullptr);
    EXPECT_EQ(*codec, std::get<StanzaResponseError::Encode>(result.error().kind).error);

    // The same from a received value.
    const Node odd_from = node_of("iq", {{"id", text("1")}, {"from", NodeValue(odd_own)}});
    auto from_result = ack::build_node(odd_from, std::nullopt, true);
    ASSERT_FALSE(from_result.has_value());
    EXPECT_TRUE(std::holds_alternative<StanzaResponseError::Encode>(from_result.error().kind));
}

TEST(StanzaResponseError, DisplayDebugAndSource) {
    struct Case {
        StanzaResponseError error;
        std::string display;
        std::string debug;
        std::optional<std::string> source;  // the cause's debug form
    };
    const ClientError invalid{ClientError::InvalidRequest{"no"}};
    const ClientError not_logged_in{ClientError::NotLoggedIn{}};
    const Case cases[] = {
        {{StanzaResponseError::Other{invalid}}, "invalid send request: no",
         "Other(InvalidRequest(\"no\"))", "InvalidRequest(\"no\")"},
        {{StanzaResponseError::Other{not_logged_in}}, "client is not logged in",
         "Other(NotLoggedIn)", "NotLoggedIn"},
        {{StanzaResponseError::MissingAttribute{"id"}}, "stanza is missing required 'id' attribute",
         "MissingAttribute(\"id\")", std::nullopt},
        {{StanzaResponseError::MissingLocalIdentity{}}, "the local device identity is unavailable",
         "MissingLocalIdentity", std::nullopt},
        {{StanzaResponseError::UnsupportedStanzaClass{}},
         "the stanza class does not support this response", "UnsupportedStanzaClass", std::nullopt},
        {{StanzaResponseError::Encode{corvana_binary::BinaryError::InvalidNode{}}},
         "failed to encode stanza response", "Encode(InvalidNode)", "InvalidNode"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.debug);
        EXPECT_EQ(c.error.to_string(), c.display);
        EXPECT_EQ(fmt::format("{}", c.error), c.display);
        EXPECT_EQ(c.error.debug_string(), c.debug);
        EXPECT_EQ(fmt::format("{:?}", c.error), c.debug);
        const auto source = c.error.source();
        ASSERT_EQ(source.has_value(), c.source.has_value());
        if (source) {
            EXPECT_EQ(source->debug_string(), *c.source);
        }
    }
    // The client's error is reachable by type through the chain.
    const StanzaResponseError other{StanzaResponseError::Other{invalid}};
    const auto* found = corvana_runtime::ErrorRef(other).find<ClientError>();
    ASSERT_NE(found, nullptr);
    EXPECT_EQ(*found, invalid);
}

}  // namespace
}  // namespace corvana_core
