// App-state action records of the value's fields 71 to 93: settings records of flags, texts,
// numbers and closed kinds, and the two records that carry lists of element records.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/output.hpp"
#include "corvana_proto/schema/sync_action.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode_record;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::operator+;
using test_support::ErrorCase;
using test_support::expect_record_errors;
using test_support::minus_one;
using test_support::repeat;
using test_support::slot_sizes;

using V = SyncActionValue;

// The nested records and kinds also go by their flat names.
static_assert(std::is_same_v<Action71, V::Action71>);
static_assert(std::is_same_v<Action93, V::Action93>);
static_assert(std::is_same_v<Action84Entry1, V::Action84::Entry>);
static_assert(std::is_same_v<Action84Entry2, V::Action84::Item>);
static_assert(std::is_same_v<Action89Entry, V::Action89::Entry>);
static_assert(std::is_same_v<Action77Kind1, V::Action77::Kind1>);
static_assert(std::is_same_v<Action78Kind24, V::Action78::Kind24>);
static_assert(std::is_same_v<Action81Kind9, V::Action81::Kind9>);
static_assert(std::is_same_v<Action89EntryKind4, V::Action89::Entry::Kind4>);

// A value whose field `number` holds a record with `body`.
Bytes in_value(std::uint32_t number, const Bytes& body) {
    Bytes out;
    wire::write_tag(out, number, WireType::LengthDelimited);
    wire::write_varint(out, body.size());
    return out + body;
}

template <class T>
void expect_flag_record() {
    expect_golden<T>({
        {"true", {.flag_1 = true}, bytes({0x08, 0x01})},
        {"false is written", {.flag_1 = false}, bytes({0x08, 0x00})},
        {"absent", {}, {}},
    });
}

template <class T>
void expect_text_record() {
    expect_golden<T>({
        {"text", {.text_1 = "ok"}, bytes({0x0A, 0x02, 'o', 'k'})},
        {"empty text is written", {.text_1 = ""}, bytes({0x0A, 0x00})},
    });
}

// ---------------------------------------------------------------------------------------------
// Golden encodings of the records' bodies

TEST(SyncActions71To93, SingleValueRecords) {
    expect_flag_record<V::Action71>();
    expect_flag_record<V::Action85>();
    expect_flag_record<V::Action86>();
    expect_flag_record<V::Action90>();
    expect_flag_record<V::Action93>();
    expect_text_record<V::Action75>();
    expect_text_record<V::Action76>();

    expect_golden<V::Action74>({
        {"kind 0 is written", {.kind_1 = V::Action74::Kind1::KIND1_0}, bytes({0x08, 0x00})},
        {"kind 2", {.kind_1 = V::Action74::Kind1::KIND1_2}, bytes({0x08, 0x02})},
    });
    expect_golden<V::Action88>({
        {"zero is written", {.value_1 = 0}, bytes({0x08, 0x00})},
        {"a negative 64-bit number", {.value_1 = -1}, bytes({0x08}) + minus_one},
    });
    expect_golden<V::Action91>({
        {"-1 sign-extended", {.value_1 = -1}, bytes({0x08}) + minus_one},
    });
    expect_golden<V::Action79>({
        {"both texts", {.text_1 = "a", .text_2 = ""}, bytes({0x0A, 0x01, 'a', 0x12, 0x00})},
    });
}

TEST(SyncActions71To93, KindIsAlwaysWrittenInAction77) {
    // The only kind is 1, and it has no absent state: an empty record is not empty.
    expect_golden(V::Action77{}, bytes({0x08, 0x01}));
    const V::Action77 with_text{.text_2 = "ok"};
    expect_golden(with_text, bytes({0x08, 0x01, 0x12, 0x02, 'o', 'k'}));
    EXPECT_EQ(decode_record<V::Action77>({}).kind_1, V::Action77::Kind1::KIND1_1);
}

TEST(SyncActions71To93, ManyValueRecords) {
    using K24 = V::Action78::Kind24;
    expect_golden<V::Action78>({
        {"flag 16 under a two-byte tag", {.flag_16 = true}, bytes({0x80, 0x01, 0x01})},
        {"flag 31 false", {.flag_31 = false}, bytes({0xF8, 0x01, 0x00})},
        {"value 12 of -1", {.value_12 = -1}, bytes({0x60}) + minus_one},
        {"kind 24", {.kind_24 = K24::KIND24_2}, bytes({0xC0, 0x01, 0x02})},
        {"text 32", {.text_32 = "a"}, bytes({0x82, 0x02, 0x01, 0x61})},
        {"flag 1 and an empty text 3",
         {.flag_1 = true, .text_3 = ""},
         bytes({0x08, 0x01, 0x1A, 0x00})},
    });
    expect_golden<V::Action81>({
        {"kind 9 of 5", {.kind_9 = V::Action81::Kind9::KIND9_5}, bytes({0x48, 0x05})},
        // An absent kind writes nothing: it has presence rather than a zero to leave out.
        {"values 1 and 7", {.value_1 = 1, .value_7 = 2}, bytes({0x08, 0x01, 0x38, 0x02})},
    });
    expect_golden<V::Action82>({
        {"value 1 of -2", {.value_1 = -2}, bytes({0x08, 0xFE}) + repeat(0xFF, 8) + bytes({0x01})},
    });
    expect_golden<V::Action83>({
        {"values 2 and 5", {.value_2 = 1, .value_5 = 1}, bytes({0x10, 0x01, 0x28, 0x01})},
    });
    expect_golden<V::Action87>({
        {"kind 6 and value 2",
         {.kind_1 = V::Action87::Kind1::KIND1_6, .value_2 = 1},
         bytes({0x08, 0x06, 0x10, 0x01})},
    });
}

TEST(SyncActions71To93, ListRecords) {
    const V::Action84 both{.items_1 = {{.value_2 = 1}}, .items_2 = {{.flag_2 = true}}};
    expect_golden<V::Action84>({
        {"one element in each list", both, bytes({0x0A, 0x02, 0x10, 0x01, 0x12, 0x02, 0x10, 0x01})},
        {"an empty element of the second list", {.items_2 = {{}}}, bytes({0x12, 0x00})},
    });
    EXPECT_EQ(slot_sizes(both), (std::vector<std::uint32_t>{2, 2}));
    expect_golden<V::Action84::Entry>({
        {"flag 6 false and value 8",
         {.flag_6 = false, .value_8 = 1},
         bytes({0x30, 0x00, 0x40, 0x01})},
    });

    const V::Action89 bytes_and_kind{
        .items_1 = {{.data_2 = Bytes{0x01, 0x02}, .kind_4 = V::Action89::Entry::Kind4::KIND4_1}}};
    expect_golden<V::Action89>({
        {"one element", bytes_and_kind, bytes({0x0A, 0x06, 0x12, 0x02, 0x01, 0x02, 0x20, 0x01})},
    });
    EXPECT_EQ(slot_sizes(bytes_and_kind), (std::vector<std::uint32_t>{6}));
}

TEST(SyncActions71To93, FirstListIsWrittenBeforeTheSecond) {
    // Elements arrive interleaved; each list keeps its own order.
    const Bytes interleaved = bytes({0x12, 0x00, 0x0A, 0x00, 0x12, 0x02, 0x18, 0x05});
    const V::Action84 decoded = decode_record<V::Action84>(interleaved);
    EXPECT_EQ(decoded, (V::Action84{.items_1 = {{}}, .items_2 = {{}, {.value_3 = 5}}}));
    EXPECT_EQ(encode_record(decoded), bytes({0x0A, 0x00, 0x12, 0x00, 0x12, 0x02, 0x18, 0x05}));
}

// ---------------------------------------------------------------------------------------------
// Inside the value

TEST(SyncActions71To93, InsideTheValue) {
    V lists{.action_84 = V::Action84{.items_1 = {{.value_2 = 1}}, .items_2 = {{.flag_2 = true}}},
            .action_89 = V::Action89{.items_1 = {{.data_2 = Bytes{0x01, 0x02},
                                                  .kind_4 = V::Action89::Entry::Kind4::KIND4_1}}}};
    expect_golden<V>({
        {"the last field, empty", {.action_93 = V::Action93{}}, bytes({0xEA, 0x05, 0x00})},
        {"a bool record on a two-byte tag",
         {.action_71 = V::Action71{.flag_1 = true}},
         bytes({0xBA, 0x04, 0x02, 0x08, 0x01})},
        {"an empty record 77 still holds its kind",
         {.action_77 = V::Action77{}},
         bytes({0xEA, 0x04, 0x02, 0x08, 0x01})},
        {"ascending field numbers",
         {.action_74 = V::Action74{.kind_1 = V::Action74::Kind1::KIND1_0},
          .action_91 = V::Action91{.value_1 = -1}},
         bytes({0xD2, 0x04, 0x02, 0x08, 0x00, 0xDA, 0x05, 0x0B, 0x08}) + minus_one},
        {"two list records", lists,
         bytes({0xA2, 0x05, 0x08, 0x0A, 0x02, 0x10, 0x01, 0x12, 0x02, 0x10, 0x01,  //
                0xCA, 0x05, 0x08, 0x0A, 0x06, 0x12, 0x02, 0x01, 0x02, 0x20, 0x01})},
    });
    // Each record's slot comes before those of its elements.
    EXPECT_EQ(slot_sizes(lists), (std::vector<std::uint32_t>{8, 2, 2, 8, 6}));
}

TEST(SyncActions71To93, Decoding) {
    using K77 = V::Action77::Kind1;
    const struct {
        std::string_view name;
        Bytes input;
        V expected;
    } cases[] = {
        {"74: 3 is no kind", in_value(74, bytes({0x08, 0x03})), {.action_74 = V::Action74{}}},
        {"74: an undeclared number keeps the earlier kind",
         in_value(74, bytes({0x08, 0x01, 0x08, 0x07})),
         {.action_74 = V::Action74{.kind_1 = V::Action74::Kind1::KIND1_1}}},
        {"77: 0 is dropped and the kind stays 1",
         in_value(77, bytes({0x08, 0x00})),
         {.action_77 = V::Action77{.kind_1 = K77::KIND1_1}}},
        {"78: kinds 5, 6 and 24 take their own ranges",
         in_value(78, bytes({0x28, 0x04, 0x30, 0x03, 0xC0, 0x01, 0x03})),
         {.action_78 = V::Action78{.kind_6 = V::Action78::Kind6::KIND6_3}}},
        {"81: no kind 0", in_value(81, bytes({0x48, 0x00})), {.action_81 = V::Action81{}}},
        {"81: 6 is beyond the kinds",
         in_value(81, bytes({0x48, 0x06})),
         {.action_81 = V::Action81{}}},
        {"87: 7 is dropped, the rest is kept",
         in_value(87, bytes({0x08, 0x07, 0x10, 0x01})),
         {.action_87 = V::Action87{.value_2 = 1}}},
        {"89: an element with kind 2 is kept without it",
         in_value(89, bytes({0x0A, 0x02, 0x20, 0x02})),
         {.action_89 = V::Action89{.items_1 = {{}}}}},
        {"89: bytes are not checked for UTF-8",
         in_value(89, bytes({0x0A, 0x04, 0x12, 0x02, 0xC3, 0x28})),
         {.action_89 = V::Action89{.items_1 = {{.data_2 = Bytes{0xC3, 0x28}}}}}},
        {"93: any non-zero varint is true",
         in_value(93, bytes({0x08, 0x07})),
         {.action_93 = V::Action93{.flag_1 = true}}},
        {"91: an int32 keeps the low 32 bits",
         in_value(91, bytes({0x08, 0x85, 0x80, 0x80, 0x80, 0x10})),
         {.action_91 = V::Action91{.value_1 = 5}}},
        {"88: an undeclared field is skipped",
         in_value(88, bytes({0x10, 0x05, 0x08, 0x01})),
         {.action_88 = V::Action88{.value_1 = 1}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<V>(c.input), c.expected);
    }
}

TEST(SyncActions71To93, DecodeErrors) {
    const ErrorCase cases[] = {
        {"text must be UTF-8", in_value(75, bytes({0x0A, 0x02, 0xC3, 0x28})),
         "invalid UTF-8 in string field"},
        {"a bad element fails the whole decode",
         in_value(89, bytes({0x0A, 0x04, 0x0A, 0x02, 0xC3, 0x28})),
         "invalid UTF-8 in string field"},
        {"a list sent as a varint", in_value(84, bytes({0x08, 0x01})),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"a flag sent length-delimited", in_value(85, bytes({0x0A, 0x00})),
         "wire type mismatch on field 1: expected 0, got 2"},
        {"a text sent as a varint", in_value(78, bytes({0x80, 0x02, 0x00})),
         "wire type mismatch on field 32: expected 2, got 0"},
        {"an element longer than its record", in_value(84, bytes({0x0A, 0x05, 0x10, 0x01})),
         "unexpected end of buffer"},
    };
    expect_record_errors<V>(cases);
}

// ---------------------------------------------------------------------------------------------
// A whole mutation

V well_filled_value() {
    using K5 = V::Action78::Kind5;
    using K6 = V::Action78::Kind6;
    using K24 = V::Action78::Kind24;
    return V{
        .timestamp = 1700000000000,
        .action_71 = V::Action71{.flag_1 = false},
        .action_74 = V::Action74{.kind_1 = V::Action74::Kind1::KIND1_2},
        .action_75 = V::Action75{.text_1 = "größe"},
        .action_76 = V::Action76{.text_1 = ""},
        .action_77 = V::Action77{.text_2 = "t"},
        .action_78 = V::Action78{.flag_1 = true,
                                 .flag_2 = false,
                                 .text_3 = "x",
                                 .flag_4 = true,
                                 .kind_5 = K5::KIND5_3,
                                 .kind_6 = K6::KIND6_0,
                                 .flag_7 = true,
                                 .flag_8 = false,
                                 .flag_9 = true,
                                 .flag_10 = false,
                                 .flag_11 = true,
                                 .value_12 = -1,
                                 .value_13 = 0,
                                 .value_14 = 2147483647,
                                 .value_15 = -2147483647 - 1,
                                 .flag_16 = true,
                                 .value_17 = 300,
                                 .flag_18 = false,
                                 .flag_19 = true,
                                 .flag_20 = false,
                                 .flag_21 = true,
                                 .flag_22 = false,
                                 .value_23 = 23,
                                 .kind_24 = K24::KIND24_1,
                                 .flag_25 = true,
                                 .flag_26 = true,
                                 .flag_27 = false,
                                 .flag_28 = true,
                                 .flag_29 = false,
                                 .value_30 = -30,
                                 .flag_31 = true,
                                 .text_32 = "",
                                 .text_33 = "33",
                                 .text_34 = "thirty-four"},
        .action_79 = V::Action79{.text_1 = "a", .text_2 = "b"},
        .action_81 = V::Action81{.value_1 = -7,
                                 .text_2 = "2",
                                 .text_3 = "",
                                 .text_4 = "4",
                                 .text_5 = "5",
                                 .value_6 = 6,
                                 .value_7 = -9223372036854775807 - 1,
                                 .value_8 = 9223372036854775807,
                                 .kind_9 = V::Action81::Kind9::KIND9_1},
        .action_82 = V::Action82{.value_1 = 1, .value_3 = -3, .value_5 = 5},
        .action_83 = V::Action83{.text_1 = "1",
                                 .value_2 = -2,
                                 .text_3 = "3",
                                 .text_4 = "",
                                 .value_5 = std::int64_t{1} << 40,
                                 .text_6 = "6",
                                 .value_7 = 7,
                                 .value_8 = -8,
                                 .value_9 = 9,
                                 .value_10 = 0,
                                 .value_11 = -11},
        .action_84 =
            V::Action84{.items_1 = {{.text_1 = "e",
                                     .value_2 = -1,
                                     .text_3 = "",
                                     .value_4 = 4,
                                     .value_5 = -5,
                                     .flag_6 = true,
                                     .text_7 = "seven",
                                     .value_8 = 8},
                                    {}},
                        .items_2 = {{.text_1 = "i", .flag_2 = false, .value_3 = 3, .value_4 = -4},
                                    {.value_3 = -1}}},
        .action_85 = V::Action85{.flag_1 = true},
        .action_86 = V::Action86{},
        .action_87 =
            V::Action87{.kind_1 = V::Action87::Kind1::KIND1_0, .value_2 = -2, .value_3 = 3},
        .action_88 = V::Action88{.value_1 = std::int64_t{1} << 62},
        .action_89 = V::Action89{.items_1 = {{.text_1 = "t",
                                              .data_2 = Bytes{0x00, 0xFF},
                                              .value_3 = -3,
                                              .kind_4 = V::Action89::Entry::Kind4::KIND4_0},
                                             {.data_2 = Bytes{}},
                                             {}}},
        .action_90 = V::Action90{.flag_1 = false},
        .action_91 = V::Action91{.value_1 = -91},
        .action_93 = V::Action93{.flag_1 = true},
    };
}

TEST(SyncActions71To93, WellFilledMutationRoundTrips) {
    const SyncActionData data{.index = Bytes{'[', '"', 'x', '"', ']'},
                              .value = well_filled_value(),
                              .padding = Bytes{},
                              .version = 3};
    const Bytes encoded = test_support::encode(data);
    EXPECT_EQ(test_support::decode<SyncActionData>(encoded), data);
}

}  // namespace
}  // namespace corvana_proto
