#include "corvana_proto/input.hpp"

#include <functional>

#include <gtest/gtest.h>

#include "test_bytes.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::operator+;
using test_support::repeat;

using Reader = std::function<std::expected<void, DecodeError>(InputCursor&)>;

template <class F>
Reader discard(F read) {
    return [read](InputCursor& in) -> std::expected<void, DecodeError> {
        auto result = read(in);
        if (!result) return std::unexpected(result.error());
        return {};
    };
}

const Reader varint = discard(wire::read_varint);
const Reader tag = discard(wire::read_tag);
const Reader length = discard(wire::read_length_prefix);
const Reader fixed32 = discard(wire::read_fixed32);
const Reader fixed64 = discard(wire::read_fixed64);
const Reader text = discard([](InputCursor& in) { return wire::read_text(in); });
const Reader bytes_field = discard([](InputCursor& in) { return wire::read_bytes(in); });

TEST(WireRead, DecodeFailures) {
    struct Case {
        std::string_view name;
        Reader read;
        Bytes input;
        std::string_view text;
    };
    const Case cases[] = {
        {"empty varint", varint, {}, "unexpected end of buffer"},
        {"varint cut off", varint, bytes({0x80, 0x80}), "unexpected end of buffer"},
        {"nine bytes then end", varint, repeat(0xFF, 9), "unexpected end of buffer"},
        {"11-byte varint", varint, repeat(0xFF, 10) + bytes({0x01}),
         "varint exceeded maximum length of 10 bytes"},
        {"10th byte 2", varint, repeat(0x80, 9) + bytes({0x02}),
         "varint exceeded maximum length of 10 bytes"},
        {"empty tag", tag, {}, "unexpected end of buffer"},
        {"wire type 6", tag, bytes({0x0E}), "invalid wire type: 6"},
        {"wire type 7", tag, bytes({0x0F}), "invalid wire type: 7"},
        {"field number 0", tag, bytes({0x00}), "invalid field number"},
        {"field number 0, length-delimited", tag, bytes({0x02}), "invalid field number"},
        // The wire type is checked before the field number.
        {"field number 0, wire type 7", tag, bytes({0x07}), "invalid wire type: 7"},
        {"field number 0 in two bytes", tag, bytes({0x82, 0x00}), "invalid field number"},
        {"two-byte tag, wire type 6", tag, bytes({0x86, 0x01}), "invalid wire type: 6"},
        {"two-byte tag cut off", tag, bytes({0x82}), "unexpected end of buffer"},
        {"tag of 2^32 + 8", tag, bytes({0x88, 0x80, 0x80, 0x80, 0x10}), "invalid field number"},
        // The width check comes first, whatever the low bits say.
        {"tag wider than 32 bits, wire type 7", tag, bytes({0x8F, 0x80, 0x80, 0x80, 0x10}),
         "invalid field number"},
        {"length 2^31", length, bytes({0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"length 2^64 - 1", length, repeat(0xFF, 9) + bytes({0x01}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"length 2^31 - 1, short input", length, bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x07}),
         "unexpected end of buffer"},
        {"length one beyond the input", length, bytes({0x03, 'a', 'b'}),
         "unexpected end of buffer"},
        {"fixed32 cut off", fixed32, bytes({1, 2, 3}), "unexpected end of buffer"},
        {"fixed64 cut off", fixed64, bytes({1, 2, 3, 4, 5, 6, 7}), "unexpected end of buffer"},
        {"text cut off", text, bytes({0x02, 'a'}), "unexpected end of buffer"},
        {"bytes cut off", bytes_field, bytes({0x05}), "unexpected end of buffer"},
        {"text with a lone continuation byte", text, bytes({0x02, 'a', 0x80}),
         "invalid UTF-8 in string field"},
        {"text with a surrogate", text, bytes({0x03, 0xED, 0xA0, 0x80}),
         "invalid UTF-8 in string field"},
        {"text with an overlong form", text, bytes({0x02, 0xC0, 0xAF}),
         "invalid UTF-8 in string field"},
        {"text past U+10FFFF", text, bytes({0x04, 0xF4, 0x90, 0x80, 0x80}),
         "invalid UTF-8 in string field"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputCursor in(c.input);
        auto result = c.read(in);
        ASSERT_FALSE(result.has_value());
        EXPECT_EQ(result.error().to_string(), c.text);
        // A failed read consumes nothing.
        EXPECT_EQ(in.remaining(), c.input.size());
    }
}

TEST(WireRead, TagsSplitIntoNumberAndWireType) {
    struct Case {
        Bytes input;
        Tag tag;
    };
    const Case cases[] = {
        {bytes({0x08}), {1, WireType::Varint}},
        {bytes({0x82, 0x01}), {16, WireType::LengthDelimited}},
        {bytes({0xF9, 0x7F}), {2047, WireType::Fixed64}},
        {bytes({0x80, 0x80, 0x01}), {2048, WireType::Varint}},
        // Overlong forms keep their number.
        {bytes({0x8A, 0x00}), {1, WireType::LengthDelimited}},
        {bytes({0x0B}), {1, WireType::StartGroup}},
        {bytes({0x0C}), {1, WireType::EndGroup}},
        {bytes({0xFD, 0xFF, 0xFF, 0xFF, 0x0F}), {max_field_number, WireType::Fixed32}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tag.field_number);
        InputCursor in(c.input);
        EXPECT_EQ(wire::read_tag(in), c.tag);
        EXPECT_TRUE(in.empty());
    }
}

TEST(WireRead, VarintsAcceptNonMinimalForms) {
    const Bytes input =
        bytes({0x80, 0x00, 0x81, 0x80, 0x80, 0x00}) + repeat(0x80, 9) + bytes({0x01});
    InputCursor in(input);
    EXPECT_EQ(wire::read_varint(in), 0u);
    EXPECT_EQ(wire::read_varint(in), 1u);
    EXPECT_EQ(wire::read_varint(in), std::uint64_t{1} << 63);
    EXPECT_TRUE(in.empty());
}

TEST(WireRead, FixedWidthValuesAreLittleEndian) {
    const Bytes input = bytes({0x78, 0x56, 0x34, 0x12, 0x08, 0x07, 0x06, 0x05, 0x04, 0x03, 0x02,
                               0x01, 0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0xF0, 0xBF});
    InputCursor in(input);
    EXPECT_EQ(wire::read_fixed32(in), 0x12345678u);
    EXPECT_EQ(wire::read_fixed64(in), 0x0102030405060708u);
    EXPECT_EQ(wire::read_float(in), 1.0f);
    EXPECT_EQ(wire::read_double(in), -1.0);
    EXPECT_TRUE(in.empty());
}

TEST(WireRead, TextAndBytesKeepEmptyAndRawContent) {
    const Bytes input = bytes({0x00, 0x03, 'a', 'b', 'c', 0x02, 0xFF, 0xFE, 0x01, 'z'});
    InputCursor in(input);
    EXPECT_EQ(wire::read_text(in), std::string());
    auto view = wire::read_text_view(in);
    ASSERT_TRUE(view);
    EXPECT_EQ(*view, "abc");
    EXPECT_EQ(view->data(), reinterpret_cast<const char*>(input.data() + 2));  // no copy
    EXPECT_EQ(wire::read_bytes(in), bytes({0xFF, 0xFE}));  // bytes are not checked as text
    EXPECT_EQ(in.offset(), 8u);
    auto rest = wire::read_length_delimited(in);
    ASSERT_TRUE(rest);
    EXPECT_EQ(rest->offset(), 9u);  // sub-cursors count from the outermost input
    EXPECT_EQ(rest->remaining(), 1u);
    EXPECT_TRUE(in.empty());
}

// A run of `levels` nested groups of field 1, opened and closed, after the first start tag.
Bytes nested_groups(std::size_t levels) {
    return repeat(0x0B, levels - 1) + bytes({0x08, 0x2A}) + repeat(0x0C, levels);
}

TEST(WireSkip, SkipsEachWireTypeWhole) {
    struct Case {
        std::string_view name;
        WireType wire_type;
        Bytes value;
    };
    const Case cases[] = {
        {"varint", WireType::Varint, bytes({0x96, 0x01})},
        {"ten-byte varint", WireType::Varint, repeat(0xFF, 9) + bytes({0x01})},
        {"fixed64", WireType::Fixed64, repeat(0xAB, 8)},
        {"fixed32", WireType::Fixed32, repeat(0xAB, 4)},
        {"length-delimited", WireType::LengthDelimited, bytes({0x03, 1, 2, 3})},
        {"empty length-delimited", WireType::LengthDelimited, bytes({0x00})},
        {"group with fields of every kind", WireType::StartGroup,
         bytes({0x08, 0x01, 0x11, 1, 2, 3, 4, 5, 6, 7, 8, 0x1A, 0x01, 'x', 0x25, 1, 2, 3, 4,
                0x2B, 0x2C,  // an inner group of field 5
                0x0C})},
        {"empty group", WireType::StartGroup, bytes({0x0C})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Bytes input = c.value + bytes({0x99});
        InputCursor in(input);
        EXPECT_TRUE(wire::skip_field(c.wire_type, 1, in, 100).has_value());
        EXPECT_EQ(in.remaining(), 1u);
    }
}

TEST(WireSkip, Failures) {
    struct Case {
        std::string_view name;
        WireType wire_type;
        std::uint32_t depth;
        Bytes value;
        std::string_view text;
    };
    const Case cases[] = {
        {"varint cut off", WireType::Varint, 100, bytes({0x80}), "unexpected end of buffer"},
        {"fixed64 cut off", WireType::Fixed64, 100, repeat(0, 7), "unexpected end of buffer"},
        {"fixed32 cut off", WireType::Fixed32, 100, repeat(0, 3), "unexpected end of buffer"},
        {"length beyond input", WireType::LengthDelimited, 100, bytes({0x05, 1}),
         "unexpected end of buffer"},
        {"length 2^31", WireType::LengthDelimited, 100, bytes({0x80, 0x80, 0x80, 0x80, 0x08}),
         "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
         "DecodeOptions limit)"},
        {"group never closed", WireType::StartGroup, 100, bytes({0x08, 0x01}),
         "unexpected end of buffer"},
        {"group closed by another field number", WireType::StartGroup, 100,
         bytes({0x08, 0x01, 0x34}), "invalid end-group tag: field number 6"},
        {"inner group closed by the outer number", WireType::StartGroup, 100,
         bytes({0x2B, 0x0C}), "invalid end-group tag: field number 1"},
        {"bad tag inside a group", WireType::StartGroup, 100, bytes({0x0E}),
         "invalid wire type: 6"},
        {"lone end-group", WireType::EndGroup, 100, {}, "invalid wire type: 4"},
        {"group at depth 0", WireType::StartGroup, 0, bytes({0x0C}), "recursion limit exceeded"},
        {"100 nested groups with budget 99", WireType::StartGroup, 99, nested_groups(100),
         "recursion limit exceeded"},
        {"101 nested groups with budget 100", WireType::StartGroup, 100, nested_groups(101),
         "recursion limit exceeded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InputCursor in(c.value);
        auto skipped = wire::skip_field(c.wire_type, 1, in, c.depth);
        ASSERT_FALSE(skipped.has_value());
        EXPECT_EQ(skipped.error().to_string(), c.text);
        EXPECT_EQ(in.remaining(), c.value.size());
    }
}

TEST(WireSkip, GroupsNestedAsDeepAsTheBudgetAreSkipped) {
    for (std::uint32_t levels : {1u, 2u, 100u}) {
        SCOPED_TRACE(levels);
        const Bytes input = nested_groups(levels);
        InputCursor in(input);
        EXPECT_TRUE(wire::skip_field(WireType::StartGroup, 1, in, levels).has_value());
        EXPECT_TRUE(in.empty());
    }
}

}  // namespace
}  // namespace corvana_proto
