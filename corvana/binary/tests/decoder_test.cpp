#include <gtest/gtest.h>

// This file replaces the global operator new with a counting one built on malloc.

#include <cstdlib>
#include <new>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/service.hpp"
#include "decoder.hpp"
#include "test_bytes.hpp"

namespace corvana_binary {
namespace {

using testing::Bytes;
using testing::bytes;
using testing::concat;

std::expected<binary::DecodedNode, BinaryError> decode(const Bytes& b) {
    return binary::unmarshal(SharedBytes(b));
}

BinaryError decode_error(const Bytes& b) {
    auto r = decode(b);
    EXPECT_FALSE(r.has_value());
    return r ? BinaryError(BinaryError::PlanMismatch{}) : r.error();
}

// A node "message" (token 19) whose only item after the tag is `content`.
Bytes with_content(const Bytes& content) { return concat({bytes({0xF8, 2, 19}), content}); }
// A node "message" with one attribute "id" (token 8) whose value is `value`.
Bytes with_attr(const Bytes& value) { return concat({bytes({0xF8, 3, 19, 8}), value}); }

TEST(Decoder, SingleTokenNode) {
    auto node = decode(bytes({248, 1, 3}));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->root().tag, service::pn_server);
    EXPECT_TRUE(node->root().attrs.empty());
    EXPECT_FALSE(node->root().has_content());
}

TEST(Decoder, AbsentContentDiffersFromEmptyChildList) {
    auto none = decode(with_content(bytes({0})));
    ASSERT_TRUE(none.has_value());
    EXPECT_FALSE(none->root().has_content());

    auto empty = decode(with_content(bytes({248, 0})));
    ASSERT_TRUE(empty.has_value());
    ASSERT_NE(empty->root().children(), nullptr);
    EXPECT_TRUE(empty->root().children()->empty());
}

TEST(Decoder, ByteContentIsNotCheckedButTextPositionsAre) {
    const Bytes raw = bytes({252, 3, 0xFF, 0xFE, 0x00});
    auto node = decode(with_content(raw));
    ASSERT_TRUE(node.has_value());
    auto content = node->root().bytes();
    ASSERT_TRUE(content.has_value());
    EXPECT_EQ(Bytes(content->begin(), content->end()), bytes({0xFF, 0xFE, 0x00}));

    const BinaryError invalid = BinaryError::InvalidUtf8{Utf8Error{0, 1}};
    EXPECT_EQ(decode_error(with_attr(raw)), invalid);
    EXPECT_EQ(decode_error(concat({bytes({248, 1}), raw})), invalid);
}

TEST(Decoder, ByteContentViewsTheBufferAndCanBeShared) {
    auto node = decode(with_content(bytes({252, 2, 7, 9})));
    ASSERT_TRUE(node.has_value());
    auto shared = node->bytes_shared(node->root());
    EXPECT_EQ(shared.data(), node->bytes().data() + 5);
    EXPECT_EQ(Bytes(shared.span().begin(), shared.span().end()), bytes({7, 9}));
}

TEST(Decoder, TwentyBitLengthIgnoresTheHighNibble) {
    auto node = decode(with_content(bytes({253, 0xF0, 0x00, 0x05, 'a', 'b', 'c', 'd', 'e'})));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->root().bytes()->size(), 5u);
}

TEST(Decoder, StringForms) {
    struct Case {
        const char* name;
        Bytes element;
        std::string text;
    };
    const Case cases[] = {
        {"nibble, odd", bytes({255, 0x82, 0x12, 0x3F}), "123"},
        {"nibble, padding kept", bytes({255, 0x02, 0x12, 0x3F}), std::string("123\0", 4)},
        {"nibble, dash and dot", bytes({255, 0x02, 0x12, 0xAB}), "12-."},
        {"nibble, empty", bytes({255, 0x80}), ""},
        {"hex", bytes({251, 0x82, 0xAB, 0xCF}), "ABC"},
        {"double-byte token", bytes({236, 0}), "read-self"},
        {"last dictionary", bytes({239, 255}), "1961"},
        {"raw", bytes({252, 3, 'a', 'b', 'c'}), "abc"},
        {"empty raw", bytes({252, 0}), ""},
        {"address pair", bytes({250, 255, 0x82, 0x12, 0x3F, 118}), "123@lid"},
        {"AD address", bytes({247, 0, 5, 255, 0x82, 0x12, 0x3F}),
         "123:5@" + std::string(service::pn_server)},
        {"dadoduvid address", bytes({246, 252, 1, 'u', 0, 7, 204}), "u:7@msgr"},
        {"interop address",
         bytes({245, 252, 1, 'u', 0, 3, 0, 9, 252, 7, 'i', 'n', 't', 'e', 'r', 'o', 'p'}),
         "u:3@interop"},
    };
    // The tag is a string position: every form gives a text there.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = decode(concat({bytes({248, 1}), c.element}));
        ASSERT_TRUE(node.has_value()) << node.error().to_string();
        EXPECT_EQ(node->root().tag.view(), c.text);
    }
}

TEST(Decoder, AddressValues) {
    struct Case {
        const char* name;
        Bytes element;
        Jid jid;
    };
    const Case cases[] = {
        {"AD, phone number", bytes({247, 0, 5, 255, 0x82, 0x12, 0x3F}), Jid("123", JidServer::Pn, 0, 5)},
        {"AD, lid", bytes({247, 1, 2, 252, 1, 'x'}), Jid("x", JidServer::Lid, 0, 2)},
        {"AD, hosted", bytes({247, 128, 1, 252, 1, 'x'}), Jid("x", JidServer::Hosted, 0, 1)},
        {"AD, hosted lid", bytes({247, 129, 1, 252, 1, 'x'}), Jid("x", JidServer::HostedLid, 0, 1)},
        {"AD, other even high byte", bytes({247, 0x82, 1, 252, 1, 'x'}),
         Jid("x", JidServer::Hosted, 0, 1)},
        {"pair, absent user", bytes({250, 0, 28}), Jid("", JidServer::Group)},
        {"interop", bytes({245, 252, 1, 'u', 1, 0, 0, 2, 252, 7, 'i', 'n', 't', 'e', 'r', 'o', 'p'}),
         Jid("u", JidServer::Interop, 0, 256, 2)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto node = decode(with_attr(c.element));
        ASSERT_TRUE(node.has_value()) << node.error().to_string();
        const ValueRef* value = node->root().attr("id");
        ASSERT_NE(value, nullptr);
        ASSERT_NE(value->jid(), nullptr);
        EXPECT_EQ(value->jid()->to_jid(), c.jid);
        EXPECT_EQ(value->jid()->integrator, c.jid.integrator);
    }
}

TEST(Decoder, EmptyAttributeValueIsEmptyText) {
    auto node = decode(with_attr(bytes({0})));
    ASSERT_TRUE(node.has_value());
    EXPECT_EQ(node->root().attr_string("id"), ShortString(""));
}

TEST(Decoder, Errors) {
    struct Case {
        const char* name;
        Bytes input;
        BinaryError error;
    };
    const Case cases[] = {
        {"empty input", {}, BinaryError::UnexpectedEof{}},
        {"list size missing", bytes({248}), BinaryError::UnexpectedEof{}},
        {"tag missing", bytes({248, 1}), BinaryError::UnexpectedEof{}},
        {"double-byte token cut", bytes({248, 1, 236}), BinaryError::UnexpectedEof{}},
        {"raw string cut", with_content(bytes({252, 5, 'a'})), BinaryError::UnexpectedEof{}},
        {"packed string cut", with_content(bytes({255, 3, 0x12})), BinaryError::UnexpectedEof{}},
        {"no list header", bytes({19}), BinaryError::InvalidToken{19}},
        {"empty list as node", bytes({0}), BinaryError::InvalidNode{}},
        {"size zero", bytes({248, 0}), BinaryError::InvalidNode{}},
        {"absent tag", bytes({248, 1, 0}), BinaryError::InvalidNode{}},
        {"unused tag byte", bytes({248, 1, 240}), BinaryError::InvalidToken{240}},
        {"list where a string belongs", bytes({248, 1, 248}), BinaryError::InvalidToken{248}},
        {"unused byte as content", with_content(bytes({244})), BinaryError::InvalidToken{244}},
        {"absent key", bytes({248, 3, 19, 0, 3}), BinaryError::NonStringKey{}},
        {"bad nibble", with_content(bytes({255, 1, 0xC1})), BinaryError::InvalidToken{12}},
        {"bad low nibble", with_content(bytes({255, 1, 0x1D})), BinaryError::InvalidToken{13}},
        {"AD domain", with_attr(bytes({247, 2, 0, 252, 1, 'x'})),
         BinaryError::AttrParse{"read_ad_jid - Invalid domain type encoding 2"}},
        {"AD odd high domain", with_attr(bytes({247, 131, 0, 252, 1, 'x'})),
         BinaryError::AttrParse{"read_ad_jid - Invalid domain type encoding 131"}},
        {"pair, absent server", with_attr(bytes({250, 252, 1, 'x', 0})),
         BinaryError::AttrParse{"JID_PAIR unknown server: "}},
        {"pair, unknown server", with_attr(bytes({250, 252, 1, 'x', 252, 1, 'y'})),
         BinaryError::AttrParse{"JID_PAIR unknown server: y"}},
        {"dadoduvid, wrong server", with_attr(bytes({246, 252, 1, 'u', 0, 7, 118})),
         BinaryError::InvalidNode{}},
        {"dadoduvid, absent user", with_attr(bytes({246, 0, 0, 7, 204})), BinaryError::InvalidNode{}},
        {"interop, absent server", with_attr(bytes({245, 252, 1, 'u', 0, 3, 0, 9, 0})),
         BinaryError::InvalidNode{}},
        {"leftover", bytes({248, 1, 19, 1, 2}), BinaryError::LeftoverData{2}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_error(c.input).debug_string(), c.error.debug_string());
    }
}

// `levels` nodes, each the only child of the one before.
Bytes nested(std::size_t levels) {
    Bytes out;
    for (std::size_t i = 1; i < levels; ++i) out.insert(out.end(), {0xF8, 2, 19, 0xF8, 1});
    out.insert(out.end(), {0xF8, 1, 19});
    return out;
}

TEST(Decoder, NestingLimit) {
    auto deepest = decode(nested(128));
    ASSERT_TRUE(deepest.has_value());
    const NodeRef* at = &deepest->root();
    int depth = 1;
    while (at->children() && !at->children()->empty()) {
        at = &at->children()->front();
        ++depth;
    }
    EXPECT_EQ(depth, 128);
    EXPECT_EQ(decode_error(nested(129)), BinaryError(BinaryError::MaxDepthExceeded{}));
}

TEST(Decoder, SkippingChecksWhatReadingChecks) {
    const Bytes inputs[] = {
        nested(129),
        with_attr(bytes({250, 252, 1, 'x', 252, 1, 'y'})),
        with_content(bytes({255, 1, 0xC1})),
        with_content(bytes({252, 9, 'a'})),
    };
    for (const auto& input : inputs) {
        Decoder reader(input);
        Decoder skipper(input);
        auto read = reader.read_node(0);
        auto skipped = skipper.skip_node(0);
        ASSERT_FALSE(read.has_value());
        ASSERT_FALSE(skipped.has_value());
        EXPECT_EQ(read.error(), skipped.error());
    }
    const Bytes fine = with_content(bytes({248, 2, 248, 1, 19, 248, 2, 19, 252, 2, 1, 2}));
    Decoder skipper(fine);
    ASSERT_TRUE(skipper.skip_node(0).has_value());
    EXPECT_EQ(skipper.remaining(), 0u);
}

// Counts the bytes of the largest single allocation while armed.
std::size_t largest_allocation = 0;
bool counting = false;

}  // namespace
}  // namespace corvana_binary

void* operator new(std::size_t size) {
    if (corvana_binary::counting && size > corvana_binary::largest_allocation)
        corvana_binary::largest_allocation = size;
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace corvana_binary {
namespace {

// A frame of under a kilobyte whose every level claims 65,535 children must not make the
// decoder reserve room for them all.
TEST(Decoder, ClaimedCountsDoNotReserveMoreThanTheBytesCouldHold) {
    Bytes frame;
    for (int i = 0; i < 127; ++i) frame.insert(frame.end(), {0xF8, 2, 19, 0xF9, 0xFF, 0xFF});
    frame.insert(frame.end(), {0xF8, 0xFF, 19});  // and 127 attributes claimed
    ASSERT_LT(frame.size(), 1024u);

    largest_allocation = 0;
    counting = true;
    auto result = decode(frame);
    counting = false;
    ASSERT_FALSE(result.has_value());
    EXPECT_EQ(result.error(), BinaryError(BinaryError::UnexpectedEof{}));
    EXPECT_LT(largest_allocation, 64u * 1024);
}

}  // namespace
}  // namespace corvana_binary
