// The numbered app-state actions of fields 11 to 51 and the records nested in them.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/sync_action.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::minus_one;
using test_support::operator+;
using test_support::ErrorCase;
using test_support::expect_record_errors;
using test_support::slot_sizes;

using V = SyncActionValue;

// The flat names the nested records and enums also go by.
static_assert(std::is_same_v<Action11Entry, V::Action11::Entry>);
static_assert(std::is_same_v<Action38Kind3, V::Action38::Kind3>);
static_assert(std::is_same_v<Action44Entry, V::Action44::Entry>);
static_assert(std::is_same_v<Action44Kind1, V::Action44::Kind1>);
static_assert(std::is_same_v<Action44Kind6, V::Action44::Kind6>);
static_assert(std::is_same_v<Action49Entry, V::Action49::Entry>);
static_assert(std::is_same_v<Action49Item, V::Action49::Entry::Item>);
static_assert(std::is_same_v<Action51Inner, V::Action51::Detail>);
static_assert(std::is_same_v<Action51Element, V::Action51::Entry>);
static_assert(std::is_same_v<Action51Leaf, V::Action51::EntryValue>);
static_assert(std::is_same_v<Action51InnerKind1, V::Action51::Detail::Kind1>);
static_assert(std::is_same_v<Action51InnerKind2, V::Action51::Detail::Kind2>);

// ---------------------------------------------------------------------------------------------
// Encodings

TEST(SyncActions11To51, SingleFieldActionsInTheValue) {
    expect_golden<V>({
        {"false is written, field 23", {.action_23 = V::Action23{.flag_1 = false}},
         bytes({0xBA, 0x01, 0x02, 0x08, 0x00})},
        {"an empty record is its tag and 0, field 16", {.action_16 = V::Action16{}},
         bytes({0x82, 0x01, 0x00})},
        {"an empty text is written, field 48", {.action_48 = V::Action48{.text_1 = ""}},
         bytes({0x82, 0x03, 0x02, 0x0A, 0x00})},
        {"texts with an empty one, field 24", {.action_24 = V::Action24{.texts_1 = {"", "b"}}},
         bytes({0xC2, 0x01, 0x05, 0x0A, 0x00, 0x0A, 0x01, 0x62})},
        {"no texts, field 24", {.action_24 = V::Action24{}}, bytes({0xC2, 0x01, 0x00})},
        {"bytes, field 43", {.action_43 = V::Action43{.data_1 = bytes({0x00, 0xFF})}},
         bytes({0xDA, 0x02, 0x04, 0x0A, 0x02, 0x00, 0xFF})},
        {"300, field 19", {.action_19 = V::Action19{.value_1 = 300}},
         bytes({0x9A, 0x01, 0x03, 0x08, 0xAC, 0x02})},
        // A tag per element, the negative one sign-extended.
        {"1 and -1 unpacked, field 47", {.action_47 = V::Action47{.values_1 = {1, -1}}},
         bytes({0xFA, 0x02, 0x0D, 0x08, 0x01, 0x08}) + minus_one},
    });
}

TEST(SyncActions11To51, NestedRecords) {
    expect_golden<V>({
        {"an entry holding 1.5, field 11",
         {.action_11 = V::Action11{.items_1 = {{.value_2 = 1.5F}}}},
         bytes({0x5A, 0x07, 0x0A, 0x05, 0x15, 0x00, 0x00, 0xC0, 0x3F})},
        {"an entry's zero is written",
         {.action_11 = V::Action11{.items_1 = {{.text_1 = "a", .value_2 = 0.0F}}}},
         bytes({0x5A, 0x0A, 0x0A, 0x08, 0x0A, 0x01, 0x61, 0x15, 0x00, 0x00, 0x00, 0x00})},
    });
    expect_golden<V::Action38>({
        {"the one-valued kind alone", {.kind_3 = V::Action38::Kind3::KIND3_0},
         bytes({0x18, 0x00})},
    });
    expect_golden<V::Action44>({
        {"kinds a tag each", {.kinds_6 = {V::Action44::Kind6::KIND6_4, V::Action44::Kind6::KIND6_0}},
         bytes({0x30, 0x04, 0x30, 0x00})},
    });
    // The texts of a list entry have no absent state: always written, empty ones too.
    expect_golden<V::Action49::Entry>({
        {"empty texts, no items", {}, bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00})},
    });
    expect_golden<V::Action49::Entry::Item>({
        {"empty texts", {}, bytes({0x0A, 0x00, 0x12, 0x00})},
    });
    expect_golden<V::Action51::EntryValue>({
        {"the number chosen", {.content = std::uint32_t{300}}, bytes({0x10, 0xAC, 0x02})},
        {"the bytes chosen", {.content = bytes({0x01})}, bytes({0x0A, 0x01, 0x01})},
        {"nothing chosen", {}, Bytes{}},
    });
    expect_golden<V::Action51::Entry>({
        {"value present with nothing chosen", {.record_2 = V::Action51::EntryValue{}},
         bytes({0x12, 0x00})},
    });
}

TEST(SyncActions11To51, Action51InTheValue) {
    using D = V::Action51::Detail;
    const V value{.action_51 = V::Action51{
                      .flag_1 = true,
                      .record_2 = D{.kind_1 = D::Kind1::KIND1_1,
                                    .kind_2 = D::Kind2::KIND2_2,
                                    .items_3 = {V::Action51::Entry{
                                        .text_1 = "x",
                                        // An empty chosen member is still written.
                                        .record_2 = V::Action51::EntryValue{.content = Bytes{}}}},
                                    .data_4 = bytes({0xAB})}}};
    expect_golden<V>({
        {"every level filled", value,
         bytes({0x9A, 0x03, 0x14, 0x08, 0x01, 0x12, 0x10, 0x08, 0x01, 0x10, 0x02, 0x1A, 0x07,
                0x0A, 0x01, 0x78, 0x12, 0x02, 0x0A, 0x00, 0x22, 0x01, 0xAB})},
    });
}

TEST(SyncActions11To51, SizeSlotsParentBeforeChildren) {
    // Each entry, then its items.
    using E = V::Action49::Entry;
    const V lists{.action_49 = V::Action49{
                      .items_1 = {E{.text_1 = "a", .items_4 = {E::Item{}, E::Item{.text_2 = "b"}}},
                                  E{}}}};
    EXPECT_EQ(slot_sizes(lists), (std::vector<std::uint32_t>{30, 20, 4, 5, 6}));

    // The detail, then each entry followed by its value when it has one.
    const V detail{.action_51 = V::Action51{
                       .record_2 = V::Action51::Detail{
                           .items_3 = {V::Action51::Entry{.record_2 = V::Action51::EntryValue{
                                                              .content = std::uint32_t{300}}},
                                       V::Action51::Entry{.text_1 = "x"}}}}};
    EXPECT_EQ(slot_sizes(detail), (std::vector<std::uint32_t>{14, 12, 5, 3, 3}));
    EXPECT_EQ(decode_record<V>(encode_record(detail)), detail);
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(SyncActions11To51, ClosedEnumsDropUndeclaredNumbers) {
    EXPECT_FALSE(decode_record<V::Action38>(bytes({0x18, 0x01})).kind_3);
    EXPECT_EQ(decode_record<V::Action38>(bytes({0x18, 0x00, 0x18, 0x01})).kind_3,
              V::Action38::Kind3::KIND3_0);

    EXPECT_FALSE(decode_record<V::Action44>(bytes({0x08, 0x05})).kind_1);
    EXPECT_FALSE(decode_record<V::Action44>(bytes({0x08}) + minus_one).kind_1);
    EXPECT_EQ(decode_record<V::Action44>(bytes({0x08, 0x04})).kind_1, V::Action44::Kind1::KIND1_4);

    const V::Action51::Detail detail =
        decode_record<V::Action51::Detail>(bytes({0x08, 0x02, 0x10, 0x02}));
    EXPECT_FALSE(detail.kind_1);
    EXPECT_EQ(detail.kind_2, V::Action51::Detail::Kind2::KIND2_2);

    // In a list the undeclared element is left out, packed or not.
    using K = V::Action44::Kind6;
    const std::vector<K> kept{K::KIND6_1, K::KIND6_2};
    EXPECT_EQ(decode_record<V::Action44>(bytes({0x30, 0x01, 0x30, 0x07, 0x30, 0x02})).kinds_6,
              kept);
    EXPECT_EQ(decode_record<V::Action44>(bytes({0x32, 0x03, 0x01, 0x07, 0x02})).kinds_6, kept);
}

TEST(SyncActions11To51, PackedNumbersAreReadAndWrittenUnpacked) {
    // A packed run of 1 and 2, then a lone 3.
    const V::Action47 numbers =
        decode_record<V::Action47>(bytes({0x0A, 0x02, 0x01, 0x02, 0x08, 0x03}));
    EXPECT_EQ(numbers.values_1, (std::vector<std::int32_t>{1, 2, 3}));
    EXPECT_EQ(encode_record(numbers), bytes({0x08, 0x01, 0x08, 0x02, 0x08, 0x03}));

    const V::Action44 kinds = decode_record<V::Action44>(bytes({0x32, 0x02, 0x03, 0x00}));
    EXPECT_EQ(encode_record(kinds), bytes({0x30, 0x03, 0x30, 0x00}));
}

TEST(SyncActions11To51, ChoiceOfTheEntryValue) {
    using EV = V::Action51::EntryValue;
    // The last member on the wire is the one set.
    EXPECT_EQ(decode_record<EV>(bytes({0x0A, 0x01, 0x01, 0x10, 0x05})),
              (EV{.content = std::uint32_t{5}}));
    EXPECT_EQ(decode_record<EV>(bytes({0x10, 0x05, 0x0A, 0x01, 0x01})),
              (EV{.content = bytes({0x01})}));

    // A ten-byte -1 keeps its low 32 bits and goes back as five bytes.
    const EV wide = decode_record<EV>(bytes({0x10}) + minus_one);
    EXPECT_EQ(wide, (EV{.content = std::uint32_t{4'294'967'295}}));
    EXPECT_EQ(encode_record(wide), bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));
}

TEST(SyncActions11To51, FieldsWithoutAbsentState) {
    // Float bytes of 1.0.
    EXPECT_EQ(decode_record<V::Action11::Entry>(bytes({0x15, 0x00, 0x00, 0x80, 0x3F})).value_2,
              1.0F);

    // A list entry from an empty body comes back with its three texts.
    const V::Action49 lists = decode_record<V::Action49>(bytes({0x0A, 0x00}));
    ASSERT_EQ(lists.items_1.size(), 1U);
    EXPECT_EQ(encode_record(lists),
              bytes({0x0A, 0x06, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00}));
}

TEST(SyncActions11To51, DecodingThroughTheValue) {
    // A flag takes any non-zero varint as true.
    const V flag = decode_record<V>(bytes({0xBA, 0x01, 0x02, 0x08, 0x07}));
    ASSERT_TRUE(flag.action_23);
    EXPECT_EQ(flag.action_23->flag_1, true);

    // Two occurrences of one action merge: the list grows, the flag of the first survives.
    const V merged = decode_record<V>(
        bytes({0x9A, 0x03, 0x02, 0x08, 0x01, 0x9A, 0x03, 0x04, 0x12, 0x02, 0x22, 0x00,
               0x9A, 0x03, 0x04, 0x12, 0x02, 0x1A, 0x00}));
    ASSERT_TRUE(merged.action_51);
    EXPECT_EQ(merged.action_51->flag_1, true);
    ASSERT_TRUE(merged.action_51->record_2);
    EXPECT_EQ(merged.action_51->record_2->data_4, Bytes{});
    EXPECT_EQ(merged.action_51->record_2->items_3.size(), 1U);
}

TEST(SyncActions11To51, DecodeErrors) {
    const ErrorCase cases[] = {
        {"text of field 16 not UTF-8", bytes({0x82, 0x01, 0x03, 0x0A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"list entry text not UTF-8", bytes({0x8A, 0x03, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0xC0}),
         "invalid UTF-8 in string field"},
        // Byte strings are not checked.
        {"bytes of field 43", bytes({0xDA, 0x02, 0x03, 0x0A, 0x01, 0xFF}), "decoded"},
        {"bytes member of an entry value",
         bytes({0x9A, 0x03, 0x09, 0x12, 0x07, 0x1A, 0x05, 0x12, 0x03, 0x0A, 0x01, 0xFF}),
         "decoded"},
        {"float sent as a varint", bytes({0x5A, 0x04, 0x0A, 0x02, 0x10, 0x00}),
         "wire type mismatch on field 2: expected 5, got 0"},
        {"number list sent as fixed32", bytes({0xFA, 0x02, 0x05, 0x0D, 0x00, 0x00, 0x00, 0x00}),
         "wire type mismatch on field 1: expected 2, got 5"},
        {"detail sent as a varint", bytes({0x9A, 0x03, 0x02, 0x10, 0x01}),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"packed run ending inside a varint", bytes({0xFA, 0x02, 0x03, 0x0A, 0x01, 0x80}),
         "unexpected end of buffer"},
        {"short float", bytes({0x5A, 0x05, 0x0A, 0x03, 0x15, 0x00, 0x00}),
         "unexpected end of buffer"},
    };
    expect_record_errors<V>(cases);
}

// ---------------------------------------------------------------------------------------------
// Round trip

TEST(SyncActions11To51, RoundTripThroughTheMutation) {
    using E49 = V::Action49::Entry;
    using D51 = V::Action51::Detail;
    V value{.timestamp = 1'700'000'000'000};
    value.action_11 = V::Action11{.items_1 = {{.text_1 = "w", .value_2 = -2.25F}, {}}};
    value.action_16 = V::Action16{.text_1 = "ä"};
    value.action_19 = V::Action19{.value_1 = -7};
    value.action_23 = V::Action23{.flag_1 = true};
    value.action_24 = V::Action24{.texts_1 = {"a", "", "c"}};
    value.action_26 = V::Action26{.flag_1 = false};
    value.action_27 = V::Action27{.text_1 = "t", .value_2 = -1, .flag_3 = true};
    value.action_28 = V::Action28{.flag_1 = true, .flag_2 = false, .value_3 = -5'000'000'000};
    value.action_30 = V::Action30{.flag_1 = true};
    value.action_31 = V::Action31{};
    value.action_32 = V::Action32{.text_1 = ""};
    value.action_35 = V::Action35{.text_1 = "thirty-five"};
    value.action_36 = V::Action36{.flag_1 = true};
    value.action_37 = V::Action37{.text_1 = "x"};
    value.action_38 = V::Action38{.text_1 = "a",
                                  .text_2 = "b",
                                  .kind_3 = V::Action38::Kind3::KIND3_0,
                                  .value_4 = 4,
                                  .value_5 = -5,
                                  .flag_6 = true,
                                  .text_7 = "g"};
    value.action_39 = V::Action39{.value_1 = 2'147'483'647};
    value.action_40 = V::Action40{.flag_1 = false};
    value.action_41 = V::Action41{.flag_1 = true};
    value.action_43 = V::Action43{.data_1 = bytes({0xC0, 0x00})};
    value.action_44 = V::Action44{
        .kind_1 = V::Action44::Kind1::KIND1_3,
        .texts_2 = {"p", "q"},
        .flag_3 = true,
        .flag_4 = false,
        .items_5 = {{.text_1 = "1", .text_2 = "2", .text_3 = "3", .flag_4 = true, .texts_5 = {"5"}},
                    {}},
        .kinds_6 = {V::Action44::Kind6::KIND6_2, V::Action44::Kind6::KIND6_0}};
    value.action_45 = V::Action45{.flag_1 = true};
    value.action_46 = V::Action46{.text_1 = "m", .flag_2 = true};
    value.action_47 = V::Action47{.values_1 = {0, -300, 300}};
    value.action_48 = V::Action48{.text_1 = "n"};
    value.action_49 = V::Action49{
        .items_1 = {{.text_1 = "k", .text_2 = "", .text_3 = "v", .items_4 = {{.text_1 = "i"}}},
                    E49{}}};
    value.action_51 = V::Action51{
        .flag_1 = false,
        .record_2 = D51{.kind_1 = D51::Kind1::KIND1_0,
                        .kind_2 = D51::Kind2::KIND2_1,
                        .items_3 = {{.text_1 = "e",
                                     .record_2 = V::Action51::EntryValue{
                                         .content = std::uint32_t{0}}},
                                    {.record_2 = V::Action51::EntryValue{.content = bytes({0x7F})}},
                                    {}},
                        .data_4 = Bytes{}}};

    const SyncActionData data{
        .index = bytes({0x5B, 0x5D}), .value = value, .padding = Bytes{}, .version = 3};
    const Bytes encoded = encode(data);
    const SyncActionData decoded = decode<SyncActionData>(encoded);
    EXPECT_EQ(decoded, data);
    EXPECT_EQ(encode(decoded), encoded);
}

}  // namespace
}  // namespace corvana_proto
