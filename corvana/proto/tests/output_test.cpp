#include "corvana_proto/output.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "corvana_proto/input.hpp"
#include "test_bytes.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::operator+;
using test_support::repeat;

TEST(WireVarint, GoldenBytesBothWays) {
    struct Case {
        std::uint64_t value;
        Bytes encoded;
    };
    const Case cases[] = {
        {0, bytes({0x00})},
        {1, bytes({0x01})},
        {127, bytes({0x7F})},
        {128, bytes({0x80, 0x01})},
        {300, bytes({0xAC, 0x02})},
        {16383, bytes({0xFF, 0x7F})},
        {16384, bytes({0x80, 0x80, 0x01})},
        {0xFFFFFFFF, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {std::uint64_t{1} << 63, repeat(0x80, 9) + bytes({0x01})},
        {std::numeric_limits<std::uint64_t>::max(), repeat(0xFF, 9) + bytes({0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes out;
        wire::write_varint(out, c.value);
        EXPECT_EQ(out, c.encoded);
        EXPECT_EQ(wire::varint_size(c.value), c.encoded.size());
        InputCursor in(c.encoded);
        EXPECT_EQ(wire::read_varint(in), c.value);
        EXPECT_TRUE(in.empty());
    }
}

TEST(WireZigzag, GoldenValues) {
    struct Case32 {
        std::int32_t value;
        std::uint32_t encoded;
    };
    const Case32 cases32[] = {
        {0, 0}, {-1, 1}, {1, 2}, {-2, 3}, {2147483647, 0xFFFFFFFE}, {-2147483647 - 1, 0xFFFFFFFF},
    };
    for (const auto& c : cases32) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(zigzag_encode(c.value), c.encoded);
        EXPECT_EQ(zigzag_decode(c.encoded), c.value);
    }
    struct Case64 {
        std::int64_t value;
        std::uint64_t encoded;
    };
    const Case64 cases64[] = {
        {0, 0},
        {-1, 1},
        {1, 2},
        {-2147483648LL, 0xFFFFFFFF},
        {std::numeric_limits<std::int64_t>::max(), 0xFFFFFFFFFFFFFFFE},
        {std::numeric_limits<std::int64_t>::min(), 0xFFFFFFFFFFFFFFFF},
    };
    for (const auto& c : cases64) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(zigzag_encode(c.value), c.encoded);
        EXPECT_EQ(zigzag_decode(c.encoded), c.value);
    }
}

TEST(WireWrite, FixedWidthGoldenBytes) {
    Bytes out;
    wire::write_fixed32(out, 0x12345678);
    EXPECT_EQ(out, bytes({0x78, 0x56, 0x34, 0x12}));
    out.clear();
    wire::write_fixed64(out, 0x0102030405060708);
    EXPECT_EQ(out, bytes({0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02, 0x01}));
    out.clear();
    wire::write_float(out, 1.0f);
    EXPECT_EQ(out, bytes({0x00, 0x00, 0x80, 0x3F}));
    out.clear();
    wire::write_double(out, -2.5);
    EXPECT_EQ(out, bytes({0, 0, 0, 0, 0, 0, 0x04, 0xC0}));
}

TEST(WireWrite, TagsAndTheirSizes) {
    struct Case {
        std::uint32_t field_number;
        WireType wire_type;
        Bytes encoded;
    };
    const Case cases[] = {
        {1, WireType::Varint, bytes({0x08})},
        {15, WireType::LengthDelimited, bytes({0x7A})},
        {16, WireType::LengthDelimited, bytes({0x82, 0x01})},
        {2047, WireType::Fixed64, bytes({0xF9, 0x7F})},
        {2048, WireType::Fixed32, bytes({0x85, 0x80, 0x01})},
        {max_field_number, WireType::Fixed32, bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x0F})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.field_number);
        Bytes out;
        wire::write_tag(out, c.field_number, c.wire_type);
        EXPECT_EQ(out, c.encoded);
        EXPECT_EQ(wire::tag_size(c.field_number), c.encoded.size());
    }
}

TEST(WireWrite, LengthDelimitedValuesAsHeld) {
    Bytes out;
    wire::write_text(out, "");
    wire::write_text(out, "hi");
    // Text goes out unchecked; only the reader insists on UTF-8.
    wire::write_text(out, "\xFF");
    const Bytes raw = repeat(0x5A, 200);
    wire::write_bytes(out, raw);
    EXPECT_EQ(out, bytes({0x00, 0x02, 'h', 'i', 0x01, 0xFF, 0xC8, 0x01}) + raw);
    EXPECT_EQ(wire::delimited_size(0), 1u);
    EXPECT_EQ(wire::delimited_size(200), 202u);
}

TEST(WireSize, SizesAddUpIn64BitsAndSaturateOnceAtTheTop) {
    constexpr std::uint32_t top = std::numeric_limits<std::uint32_t>::max();
    struct Case {
        std::uint64_t size;
        std::uint32_t saturated;
    };
    const Case cases[] = {
        {0, 0},
        {3, 3},
        {top - 1, top - 1},
        {top, top},
        {std::uint64_t{top} + 1, top},
        {std::uint64_t{1} << 40, top},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.size);
        EXPECT_EQ(wire::saturate(c.size), c.saturated);
    }
    // A length beyond 32 bits keeps its prefix in the sum; only the total saturates.
    EXPECT_EQ(wire::delimited_size(std::uint64_t{1} << 33), (std::uint64_t{1} << 33) + 5);
    EXPECT_EQ(wire::saturate(wire::delimited_size(top - 2)), top);
}

}  // namespace
}  // namespace corvana_proto
