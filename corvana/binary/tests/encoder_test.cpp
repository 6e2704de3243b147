#include <gtest/gtest.h>

#include <string>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/encoder.hpp"
#include "corvana_binary/service.hpp"
#include "test_bytes.hpp"

namespace corvana_binary {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::hex;

Bytes marshal(const Node& node) {
    auto out = binary::marshal(node);
    EXPECT_TRUE(out.has_value()) << out.error().to_string();
    return out.value_or(Bytes{});
}

Bytes text_item(std::string_view text) {
    Bytes out;
    encoder::write_string(out, text);
    return out;
}

const std::string pn(service::pn_server);
const std::string group(service::group_server);

TEST(Encoder, IqStanzas) {
    EXPECT_EQ(hex(marshal(NodeBuilder("iq").build())), "00 F8 01 19");
    EXPECT_EQ(hex(marshal(NodeBuilder("iq").attr("type", "get").attr("id", "123").build())),
              "00 F8 05 19 04 29 08 FF 82 12 3F");
}

TEST(Encoder, ListCountCountsContentOnlyWhenPresent) {
    auto two_attrs = [] { return NodeBuilder("iq").attr("a", "x").attr("b", "y"); };
    EXPECT_EQ(marshal(two_attrs().string_content("hi").build())[2], 6);
    EXPECT_EQ(marshal(two_attrs().build())[2], 5);
    const Bytes empty_children = marshal(two_attrs().children({}).build());
    EXPECT_EQ(empty_children[2], 6);
    EXPECT_EQ(empty_children.back(), 0x00);
}

TEST(Encoder, TextForms) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"", "FC 00"},
        {"123", "FF 82 12 3F"},
        {"12-.", "FF 02 12 AB"},
        {"ABC", "FB 82 AB CF"},
        {"abc", "FC 03 61 62 63"},
        {"0", "2D"},  // tokens before packing
        {"1", "55"},
        {"read-self", "EC 00"},
        {"1961", "EF FF"},
        {"Type", "FC 04 54 79 70 65"},  // tokens match exactly
        {"ABCDEF", "FB 03 AB CD EF"},
        {"abcdef", "FC 06 61 62 63 64 65 66"},  // hex packing is upper case only
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex(text_item(c.text)), c.encoded);
    }
}

TEST(Encoder, LongTextsAreRaw) {
    const Bytes digits127 = text_item(std::string(127, '1'));
    EXPECT_EQ(digits127[0], 0xFF);
    EXPECT_EQ(digits127[1], 0xC0);
    EXPECT_EQ(digits127.size(), 2u + 64);

    const Bytes digits128 = text_item(std::string(128, '1'));
    EXPECT_EQ(hex(Bytes(digits128.begin(), digits128.begin() + 2)), "FC 80");
    EXPECT_EQ(digits128.size(), 2u + 128);
}

TEST(Encoder, ByteContentLengths) {
    struct Case {
        std::size_t size;
        std::string head;
    };
    const Case cases[] = {
        {255, "FC FF"},
        {300, "FD 00 01 2C"},
        {1048575, "FD 0F FF FF"},
        {1048576, "FE 00 10 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes out = marshal(NodeBuilder("iq").bytes(Bytes(c.size, 7)).build());
        // flag, list header (2), tag
        const Bytes head(out.begin() + 4, out.begin() + 4 + (c.head.size() + 1) / 3);
        EXPECT_EQ(hex(head), c.head);
        EXPECT_EQ(out.size(), 4 + head.size() + c.size);
    }
}

TEST(Encoder, ChildListHeaders) {
    auto children = [](std::size_t n) {
        std::vector<Node> nodes;
        for (std::size_t i = 0; i < n; ++i) nodes.push_back(NodeBuilder("iq").build());
        return NodeBuilder("iq").children(std::move(nodes)).build();
    };
    const Bytes out = marshal(children(256));
    EXPECT_EQ(hex(Bytes(out.begin() + 4, out.begin() + 7)), "F9 01 00");

    auto too_many = binary::marshal(children(65536));
    ASSERT_FALSE(too_many.has_value());
    EXPECT_EQ(too_many.error(), BinaryError(BinaryError::InvalidNode{}));
}

TEST(Encoder, AddressTexts) {
    struct Case {
        std::string text;
        std::string encoded;
    };
    const Case cases[] = {
        {"123:5@" + pn, "F7 00 05 FF 82 12 3F"},
        // no device after the colon: a pair whose user keeps its colon
        {"123:@" + pn, "FA FC 04 31 32 33 3A 03"},
        {"123:5@" + group, "FA FF 82 12 3F 1C"},  // groups have no device form
        {"123:5@lid", "F7 01 05 FF 82 12 3F"},
        {"123@" + std::string(service::legacy_pn_server), "FA FF 82 12 3F 03"},
        {"123_4@" + pn, "FA FF 82 12 3F 03"},  // a small number after "_" is dropped
        {"123.4@" + pn, "FA FF 82 12 3F 03"},  // and an agent on phone numbers
        {"123.4@lid", "FA FF 83 12 3B 4F 76"},  // but not on LIDs
        {"@" + pn, "FA 00 03"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(hex(text_item(c.text)), c.encoded);
    }
}

// An "@" before an unknown server name is an ordinary text, such as an e-mail address; written
// as an address pair it would come back as a decoding error.
TEST(Encoder, TextWithUnknownServerStaysText) {
    EXPECT_EQ(hex(text_item("a@b.c")), "FC 05 61 40 62 2E 63");

    const Node sent = NodeBuilder("iq").attr("email", "someone@example.com").build();
    const Bytes wire = marshal(sent);
    auto received = binary::unmarshal(SharedBytes(Bytes(wire.begin() + 1, wire.end())));
    ASSERT_TRUE(received.has_value()) << received.error().to_string();
    EXPECT_EQ(received->root().attr_string("email"), ShortString("someone@example.com"));
}

TEST(Encoder, AddressValues) {
    struct Case {
        const char* name;
        Jid jid;
        std::string encoded;
    };
    const Case cases[] = {
        {"phone number with device", Jid("123", JidServer::Pn, 0, 5), "F7 00 05 FF 82 12 3F"},
        {"hosted lid with device", Jid("1", JidServer::HostedLid, 0, 2), "F7 81 02 55"},
        {"device 0", Jid("123", JidServer::Pn), "FA FF 82 12 3F 03"},
        {"group keeps no device", Jid("123", JidServer::Group, 0, 256), "FA FF 82 12 3F 1C"},
        {"empty user", Jid("", JidServer::Lid), "FA 00 76"},
        {"agent never written", Jid("123", JidServer::Bot, 7, 0), "FA FF 82 12 3F FC 03 62 6F 74"},
        {"interop without integrator", Jid("9", JidServer::Interop, 0, 1),
         "FA ED 05 FC 07 69 6E 74 65 72 6F 70"},
        {"interop", Jid("9", JidServer::Interop, 0, 1, 2),
         "F5 ED 05 00 01 00 02 FC 07 69 6E 74 65 72 6F 70"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_TRUE(encoder::write_jid(out, c.jid).has_value());
        EXPECT_EQ(hex(out), c.encoded);
    }
}

TEST(Encoder, AdDeviceAbove255Fails) {
    auto out = binary::marshal(NodeBuilder("iq").attr_jid("to", Jid("1", JidServer::Pn, 0, 256)).build());
    ASSERT_FALSE(out.has_value());
    EXPECT_EQ(out.error().to_string(), "Attribute parsing failed: AD_JID device id out of range: 256");
}

// What the encoder writes, the decoder reads back: addresses stay addresses, the interop form
// included.
TEST(Encoder, RoundTrip) {
    std::vector<Node> children;
    children.push_back(NodeBuilder("enc").attr("v", "2").attr("type", "pkmsg").bytes(Bytes(1024, 0xAB)).build());
    children.push_back(NodeBuilder("participant")
                           .attr_jid("jid", Jid("4915123", JidServer::Pn, 0, 3))
                           .attr_jid("lid", Jid("99887766", JidServer::Lid))
                           .attr_jid("interop", Jid("77", JidServer::Interop, 0, 4, 9))
                           .attr_jid("bot", Jid("42", JidServer::Bot))
                           .build());
    children.push_back(NodeBuilder("count").string_content("12345").build());
    children.push_back(NodeBuilder::with_tag("custom-tag").attr("k", "").attr("long", std::string(300, 'x')).build());
    const Node sent = NodeBuilder("message")
                          .attr_jid("to", Jid("120363-4567", JidServer::Group))
                          .attr("id", "3EB0C431C26A1916E07A")
                          .attr("type", "text")
                          .attr_i64("t", 1700000000)
                          .children(std::move(children))
                          .build();
    const Bytes wire = marshal(sent);
    auto received = binary::unmarshal(SharedBytes(Bytes(wire.begin() + 1, wire.end())));
    ASSERT_TRUE(received.has_value()) << received.error().to_string();
    EXPECT_EQ(received->root().to_owned(), sent);
}

// Text content written raw arrives as byte content: the wire does not tell them apart.
TEST(Encoder, RawTextContentArrivesAsBytes) {
    const Bytes wire = marshal(NodeBuilder("body").string_content("Hello, world").build());
    auto received = binary::unmarshal(SharedBytes(Bytes(wire.begin() + 1, wire.end())));
    ASSERT_TRUE(received.has_value());
    EXPECT_TRUE(received->root().bytes().has_value());
    EXPECT_EQ(received->root().content_to_text(), "Hello, world");
}

TEST(Encoder, SizeEstimate) {
    EXPECT_EQ(NodeBuilder("iq").build().encoded_size(), 2u + 2 + 4);
    const Node node = NodeBuilder("iq").attr("id", "1").attr_jid("to", Jid("12", JidServer::Pn)).bytes(Bytes(300)).build();
    EXPECT_EQ(node.encoded_size(), (2u + 2 + 4) + (2 + 2 + 1 + 2) + (2 + 2 + 2 + 12) + (300 + 4));

    std::vector<Node> many;
    for (int i = 0; i < 100; ++i) many.push_back(NodeBuilder("item").build());
    // the first 32 children are measured, the rest counted at their average
    EXPECT_EQ(NodeBuilder("list").children(std::move(many)).build().encoded_size(), 10u + 100 * 10);
}

}  // namespace
}  // namespace corvana_binary
