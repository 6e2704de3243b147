#include "corvana_proto/scalar.hpp"

#include <limits>

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::operator+;
using test_support::repeat;

template <Scalar K>
scalar_t<K> read_one(const Bytes& input) {
    InputCursor in(input);
    auto value = wire::read_scalar<K>(in);
    EXPECT_TRUE(value.has_value());
    EXPECT_TRUE(in.empty());
    return value.value_or(scalar_t<K>{});
}

template <Scalar K>
Bytes write_one(scalar_t<K> value) {
    Bytes out;
    wire::write_scalar<K>(out, value);
    EXPECT_EQ(wire::scalar_size<K>(value), out.size());
    return out;
}

TEST(ScalarRead, VarintKindsTakeTheirWidth) {
    // 2^32 + 5: 32-bit kinds keep the low 32 bits.
    const Bytes two_pow_32_plus_5 = bytes({0x85, 0x80, 0x80, 0x80, 0x10});
    EXPECT_EQ(read_one<Scalar::Uint32>(two_pow_32_plus_5), 5u);
    EXPECT_EQ(read_one<Scalar::Int32>(two_pow_32_plus_5), 5);
    EXPECT_EQ(read_one<Scalar::Uint64>(two_pow_32_plus_5), 0x100000005u);
    EXPECT_EQ(read_one<Scalar::Int32>(repeat(0xFF, 9) + bytes({0x01})), -1);
    EXPECT_EQ(read_one<Scalar::Int64>(repeat(0xFF, 9) + bytes({0x01})), -1);
    EXPECT_EQ(read_one<Scalar::Bool>(bytes({0x02})), true);
    EXPECT_EQ(read_one<Scalar::Bool>(bytes({0x80, 0x80, 0x04})), true);
    EXPECT_EQ(read_one<Scalar::Bool>(bytes({0x00})), false);
    EXPECT_EQ(read_one<Scalar::Sint32>(bytes({0x03})), -2);
    EXPECT_EQ(read_one<Scalar::Sint64>(bytes({0x04})), 2);
}

TEST(ScalarWrite, GoldenBytes) {
    // int32 is sign-extended to 64 bits on the wire.
    EXPECT_EQ(write_one<Scalar::Int32>(-1), repeat(0xFF, 9) + bytes({0x01}));
    EXPECT_EQ(write_one<Scalar::Int32>(150), bytes({0x96, 0x01}));
    EXPECT_EQ(write_one<Scalar::Int64>(-2), bytes({0xFE}) + repeat(0xFF, 8) + bytes({0x01}));
    EXPECT_EQ(write_one<Scalar::Uint32>(0xFFFFFFFF), bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
    EXPECT_EQ(write_one<Scalar::Sint32>(-1), bytes({0x01}));
    EXPECT_EQ(write_one<Scalar::Sint64>(-64), bytes({0x7F}));
    EXPECT_EQ(write_one<Scalar::Bool>(true), bytes({0x01}));
    EXPECT_EQ(write_one<Scalar::Bool>(false), bytes({0x00}));
    EXPECT_EQ(write_one<Scalar::Sfixed32>(-2), bytes({0xFE, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(write_one<Scalar::Sfixed64>(-2), bytes({0xFE}) + repeat(0xFF, 7));
    EXPECT_EQ(write_one<Scalar::Fixed32>(1), bytes({1, 0, 0, 0}));
    EXPECT_EQ(write_one<Scalar::Float>(-0.0f), bytes({0, 0, 0, 0x80}));
    EXPECT_EQ(write_one<Scalar::Double>(0.5), bytes({0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
}

TEST(ScalarRoundTrip, ExtremesSurvive) {
    using L32 = std::numeric_limits<std::int32_t>;
    using L64 = std::numeric_limits<std::int64_t>;
    for (std::int32_t v : {L32::min(), -1, 0, 1, L32::max()}) {
        EXPECT_EQ(read_one<Scalar::Int32>(write_one<Scalar::Int32>(v)), v);
        EXPECT_EQ(read_one<Scalar::Sint32>(write_one<Scalar::Sint32>(v)), v);
        EXPECT_EQ(read_one<Scalar::Sfixed32>(write_one<Scalar::Sfixed32>(v)), v);
    }
    for (std::int64_t v : {L64::min(), std::int64_t{-1}, std::int64_t{0}, L64::max()}) {
        EXPECT_EQ(read_one<Scalar::Int64>(write_one<Scalar::Int64>(v)), v);
        EXPECT_EQ(read_one<Scalar::Sint64>(write_one<Scalar::Sint64>(v)), v);
        EXPECT_EQ(read_one<Scalar::Sfixed64>(write_one<Scalar::Sfixed64>(v)), v);
    }
    EXPECT_EQ(read_one<Scalar::Double>(write_one<Scalar::Double>(-1e300)), -1e300);
}

TEST(PackedRun, AppendsAfterWhatIsThereInOrder) {
    DecodeBudget budget;
    const auto ctx = DecodeContext::top_level(budget);
    std::vector<std::uint32_t> values{7};
    const Bytes input = bytes({0x05, 0x01, 0x02, 0x96, 0x01, 0x00, 0x03});
    InputCursor in(input);
    ASSERT_TRUE(wire::read_packed<Scalar::Uint32>(in, ctx, values));
    ASSERT_TRUE(wire::read_repeated<Scalar::Uint32>(in, ctx, values));
    EXPECT_EQ(values, (std::vector<std::uint32_t>{7, 1, 2, 150, 0, 3}));
    EXPECT_TRUE(in.empty());
    // Each appended element cost its in-memory size.
    EXPECT_EQ(budget.element_memory, element_memory_allowance - 5 * sizeof(std::uint32_t));
}

TEST(PackedRun, FixedWidthElements) {
    const DecodeContext ctx;
    std::vector<double> values;
    const Bytes input = bytes({0x10, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0x40});
    InputCursor in(input);
    ASSERT_TRUE(wire::read_packed<Scalar::Double>(in, ctx, values));
    EXPECT_EQ(values, (std::vector<double>{1.0, 2.0}));
}

TEST(PackedRun, Failures) {
    struct Case {
        std::string_view name;
        Bytes input;
        std::string_view text;
    };
    const Case cases[] = {
        // The run ends inside its last element although the input goes on.
        {"varint cut off by the run's end", bytes({0x02, 0x01, 0x80, 0x01}),
         "unexpected end of buffer"},
        {"run longer than the input", bytes({0x05, 0x01, 0x02}), "unexpected end of buffer"},
        {"run length 2^31", bytes({0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"overlong varint in the run", bytes({0x0B}) + repeat(0xFF, 10) + bytes({0x01}),
         "varint exceeded maximum length of 10 bytes"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const DecodeContext ctx;
        std::vector<std::uint64_t> values;
        InputCursor in(c.input);
        auto read = wire::read_packed<Scalar::Uint64>(in, ctx, values);
        ASSERT_FALSE(read);
        EXPECT_EQ(read.error().to_string(), c.text);
    }
    // A fixed-width run whose length is not a whole number of elements.
    const DecodeContext ctx;
    std::vector<std::uint32_t> fixed;
    const Bytes short_run = bytes({0x06, 1, 0, 0, 0, 2, 0, 0xFF});
    InputCursor in(short_run);
    auto read = wire::read_packed<Scalar::Fixed32>(in, ctx, fixed);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().to_string(), "unexpected end of buffer");
}

TEST(PackedRun, ElementsAreChargedSoSmallInputCannotAllocateMuch) {
    // Eight one-byte elements become 64 bytes in memory: an allowance of 64 takes them exactly,
    // one of 63 refuses the eighth and keeps what the first seven left.
    const Bytes input = bytes({0x08, 1, 2, 3, 4, 5, 6, 7, 8});
    for (std::size_t allowance : {64u, 63u}) {
        SCOPED_TRACE(allowance);
        DecodeBudget budget;
        budget.element_memory = allowance;
        const auto ctx = DecodeContext::top_level(budget);
        std::vector<std::uint64_t> values;
        InputCursor in(input);
        auto read = wire::read_packed<Scalar::Uint64>(in, ctx, values);
        if (allowance == 64) {
            ASSERT_TRUE(read);
            EXPECT_EQ(values.size(), 8u);
            EXPECT_EQ(budget.element_memory, 0u);
        } else {
            ASSERT_FALSE(read);
            EXPECT_EQ(read.error().to_string(), "element memory limit exceeded");
            EXPECT_EQ(values.size(), 7u);
            EXPECT_EQ(budget.element_memory, 7u);
        }
    }
}

TEST(PackedRun, ReservesNothingFromTheClaimedLength) {
    // A run that claims far more than the input holds fails before any storage is taken.
    const DecodeContext ctx;
    std::vector<std::uint64_t> values;
    const Bytes input = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07, 0x01});
    InputCursor in(input);
    EXPECT_FALSE(wire::read_packed<Scalar::Uint64>(in, ctx, values));
    EXPECT_EQ(values.capacity(), 0u);
}

enum class Colour : std::int32_t { Red = 0, Green = 1, Blue = 2 };

}  // namespace

template <>
constexpr bool is_declared<Colour>(std::int32_t value) {
    return value >= 0 && value <= 2;
}

namespace {

TEST(PackedRun, ClosedEnumsDropUndeclaredNumbersOnly) {
    DecodeBudget budget;
    const auto ctx = DecodeContext::top_level(budget);
    std::vector<Colour> values;
    // 1, 7, 2, -1 packed, then 3 and 0 on their own.
    const Bytes input =
        bytes({0x0D, 0x01, 0x07, 0x02}) + repeat(0xFF, 9) + bytes({0x01, 0x03, 0x00});
    InputCursor in(input);
    ASSERT_TRUE(wire::read_packed_enum(in, ctx, values));
    ASSERT_TRUE(wire::read_repeated_enum(in, ctx, values));
    ASSERT_TRUE(wire::read_repeated_enum(in, ctx, values));
    EXPECT_EQ(values, (std::vector<Colour>{Colour::Green, Colour::Blue, Colour::Red}));
    EXPECT_TRUE(in.empty());
    EXPECT_EQ(budget.element_memory, element_memory_allowance - 3 * sizeof(Colour));
}

}  // namespace
}  // namespace corvana_proto
