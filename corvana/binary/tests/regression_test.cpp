#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <variant>

#include "corvana_binary/binary.hpp"
#include "corvana_binary/node_stream.hpp"
#include "stream_walk.hpp"
#include "test_bytes.hpp"

namespace corvana_binary {
namespace {

using testing::Bytes;

Bytes load(const std::string& name) {
    std::ifstream in(std::string(CORVANA_BINARY_TEST_DATA) + "/" + name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Drives a stream over the payload until it ends or fails; gives the failure.
std::optional<BinaryError> stream_error(const Bytes& payload) {
    return testing::walk_heads(SharedBytes(payload));
}

// Address forms whose parts are addresses again, thousands deep, once exhausted the stack.
TEST(Regression, DeeplyNestedAddressesFailInsteadOfOverflowingTheStack) {
    const Bytes nested = load("nested-interop-addresses.bin");
    ASSERT_GT(nested.size(), 2000u);
    auto decoded = binary::unmarshal(SharedBytes(nested));
    ASSERT_FALSE(decoded.has_value());
    EXPECT_EQ(decoded.error(), BinaryError(BinaryError::MaxDepthExceeded{}));

    Bytes payload{0};
    payload.insert(payload.end(), nested.begin(), nested.end());
    EXPECT_EQ(stream_error(payload), BinaryError(BinaryError::MaxDepthExceeded{}));

    EXPECT_TRUE(stream_error(load("nested-addresses-compressed.bin")).has_value());

    Bytes run{0xF8, 0x01};
    run.insert(run.end(), 1 << 20, 0xFA);  // a megabyte of address pairs
    EXPECT_EQ(binary::unmarshal(SharedBytes(run)).error(), BinaryError(BinaryError::MaxDepthExceeded{}));
}

// Within the bound, an address part that is an address is rendered to its text.
TEST(Regression, AnAddressInsideAnAddressIsItsText) {
    const Bytes tag_is_pair_of_pair{0xF8, 0x01, 0xFA, 0xFA, 0xFC, 0x01, 'x', 0x76, 0x76};
    auto decoded = binary::unmarshal(SharedBytes(tag_is_pair_of_pair));
    ASSERT_TRUE(decoded.has_value()) << decoded.error().to_string();
    EXPECT_EQ(decoded->root().tag.view(), "x@lid@lid");
}

}  // namespace
}  // namespace corvana_binary
