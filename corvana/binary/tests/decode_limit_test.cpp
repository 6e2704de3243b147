#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <variant>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/node_stream.hpp"
#include "stream_walk.hpp"
#include "test_bytes.hpp"
#include "zlib_support.hpp"

namespace corvana_binary {
namespace {

using testing::Bytes;
using testing::deflate_bytes;
using testing::fails_with;
using testing::walk_heads;
using testing::with_flag;

constexpr std::uint8_t list8 = 0xF8, list16 = 0xF9, token = 0x13;

const BinaryError too_many_nodes =
    BinaryError::DecodeLimitExceeded{"more than 1048576 nodes in one stanza"};
const BinaryError too_much_memory =
    BinaryError::DecodeLimitExceeded{"more than 134217728 bytes of decoded nodes in one stanza"};

void put_list16(Bytes& out, std::size_t size) {
    out.insert(out.end(), {list16, static_cast<std::uint8_t>(size >> 8),
                           static_cast<std::uint8_t>(size & 0xFF)});
}

// Bare nodes: a root with `children` children of `grandchildren` children each, then `extra`
// childless children. Every node takes three or five bytes.
Bytes flood(std::size_t children, std::size_t grandchildren, std::size_t extra = 0) {
    Bytes out{list8, 2, token};
    put_list16(out, children + extra);
    for (std::size_t c = 0; c < children; ++c) {
        out.insert(out.end(), {list8, 2, token, list8, static_cast<std::uint8_t>(grandchildren)});
        for (std::size_t g = 0; g < grandchildren; ++g) out.insert(out.end(), {list8, 1, token});
    }
    for (std::size_t e = 0; e < extra; ++e) out.insert(out.end(), {list8, 1, token});
    return out;
}

// A root with `children` children of 32,767 attributes each, two bytes per attribute.
Bytes attribute_flood(std::size_t children) {
    Bytes out{list8, 2, token};
    put_list16(out, children);
    for (std::size_t c = 0; c < children; ++c) {
        put_list16(out, 0xFFFF);
        out.push_back(token);
        for (std::size_t a = 0; a < 0x7FFF; ++a) out.insert(out.end(), {token, token});
    }
    return out;
}

std::expected<binary::DecodedNode, BinaryError> unmarshal_payload(const SharedBytes& payload) {
    auto bytes = binary::decompress_payload(payload);
    if (!bytes) return std::unexpected(bytes.error());
    return binary::unmarshal(*bytes);
}

// The root's head, then each child whole.
std::optional<BinaryError> read_children_whole(const SharedBytes& payload) {
    auto stream = NodeStream::create(payload);
    if (!stream) return stream.error();
    if (auto root = stream->next(); !root) return root.error();
    while (true) {
        auto child = stream->next_owned();
        if (!child) return child.error();
        if (!*child) break;
    }
    if (auto r = stream->finish(); !r) return r.error();
    return std::nullopt;
}

TEST(DecodeLimit, TheErrorNamesTheLimit) {
    EXPECT_EQ(too_many_nodes.kind.index(), 16u);
    EXPECT_EQ(too_many_nodes.to_string(),
              "Decode limit exceeded: more than 1048576 nodes in one stanza");
    EXPECT_EQ(too_many_nodes.debug_string(),
              R"(DecodeLimitExceeded("more than 1048576 nodes in one stanza"))");
}

// 65 KB of deflate that inflates to 16 MB of 5.4 million bare nodes.
TEST(DecodeLimit, ACompressedNodeFloodFailsInsteadOfFillingMemory) {
    const Bytes node = flood(65535, 83);
    ASSERT_LE(node.size(), binary::max_inflated_payload);
    const SharedBytes payload = with_flag(2, deflate_bytes(node));
    ASSERT_LT(payload.size(), 100'000u);

    EXPECT_TRUE(fails_with(unmarshal_payload(payload), too_many_nodes));
    EXPECT_EQ(walk_heads(payload), too_many_nodes);
    EXPECT_EQ(read_children_whole(payload), too_many_nodes);
    // Passing over what is not read costs nothing.
    auto stream = NodeStream::create(payload);
    ASSERT_TRUE(stream.has_value());
    EXPECT_TRUE(stream->finish().has_value());
}

TEST(DecodeLimit, AStanzaOfExactlyTheLimitDecodesAndOneNodeMoreDoesNot) {
    // 1 + 41,943 × 25 nodes: exactly the limit.
    const Bytes at_limit = flood(41943, 24);
    const Bytes one_more = flood(41943, 24, 1);
    struct Case {
        const char* name;
        SharedBytes payload;
        std::optional<BinaryError> error;
    };
    const Case cases[] = {
        {"plain, at the limit", with_flag(0, at_limit), std::nullopt},
        {"plain, one more", with_flag(0, one_more), too_many_nodes},
        // Read through a window that grows many times: a read repeated for more bytes is not
        // charged twice.
        {"compressed, at the limit", with_flag(2, deflate_bytes(at_limit)), std::nullopt},
        {"compressed, one more", with_flag(2, deflate_bytes(one_more)), too_many_nodes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = unmarshal_payload(c.payload);
        if (c.error) {
            EXPECT_TRUE(fails_with(decoded, *c.error));
        } else {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
            EXPECT_EQ(decoded->root().children()->size(), 41943u);
        }
        EXPECT_EQ(walk_heads(c.payload), c.error);
        EXPECT_EQ(read_children_whole(c.payload), c.error);
    }
}

TEST(DecodeLimit, AttributesCountTowardsTheMemoryLimit) {
    // Each child takes a node record and 32,767 attribute records; the root one node record.
    const std::size_t per_child = sizeof(NodeRef) + 0x7FFF * sizeof(AttrRef);
    const std::size_t fitting = (binary::max_decoded_memory - sizeof(NodeRef)) / per_child;
    ASSERT_GT(fitting, 10u);

    auto fits = unmarshal_payload(with_flag(0, attribute_flood(fitting)));
    ASSERT_TRUE(fits.has_value()) << fits.error().to_string();
    EXPECT_EQ(fits->root().children()->back().attrs.size(), 0x7FFFu);

    const SharedBytes one_more = with_flag(0, attribute_flood(fitting + 1));
    EXPECT_TRUE(fails_with(unmarshal_payload(one_more), too_much_memory));
    EXPECT_EQ(walk_heads(one_more), too_much_memory);
}

TEST(DecodeLimit, EachStanzaHasItsOwnBudget) {
    const SharedBytes payload = with_flag(0, flood(41943, 24));
    for (int i = 0; i < 2; ++i) {
        EXPECT_TRUE(unmarshal_payload(payload).has_value());
        EXPECT_EQ(walk_heads(payload), std::nullopt);
    }
}

}  // namespace
}  // namespace corvana_binary
