// App-state action records of fields 52 to 70, and the record that fields 54 and 92 share.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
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
using test_support::Golden;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::slot_sizes;

using A54 = SyncActionValue::Action54;
using A55 = SyncActionValue::Action55;
using A57 = SyncActionValue::Action57;
using A58 = SyncActionValue::Action58;
using A59 = SyncActionValue::Action59;
using A63 = SyncActionValue::Action63;
using A68 = SyncActionValue::Action68;
using A69 = SyncActionValue::Action69;
using A70 = SyncActionValue::Action70;

// The flat names the nested declarations also go by.
static_assert(std::is_same_v<Action54, A54>);
static_assert(std::is_same_v<Action54Record2, A54::Item2>);
static_assert(std::is_same_v<Action54Record6Kind1, A54::Item6::Kind1>);
static_assert(std::is_same_v<Action54Kind5, A54::Kind5>);
static_assert(std::is_same_v<Action69Entry, A69::Entry>);
static_assert(std::is_same_v<Action68Kind2, A68::Kind2>);
// Items 2 and 7 share a layout but not a type.
static_assert(!std::is_same_v<A54::Item2, A54::Item7>);

// ---------------------------------------------------------------------------------------------
// The record of fields 54 and 92

TEST(SyncAction54, GoldenEncodings) {
    const Golden<A54> cases[] = {
        {"empty", {}, {}},
        {"enums, a negative 64-bit value, an empty item and a later enum",
         {.kind_1 = A54::Kind1::KIND1_2,
          .record_2 = A54::Item2{.value_1 = -1},
          .record_3 = A54::Item3{},
          .kind_5 = A54::Kind5::KIND5_0,
          .record_6 = A54::Item6{.kind_1 = A54::Item6::Kind1::KIND1_1},
          .record_7 = A54::Item7{.value_1 = 300},
          .record_9 = A54::Item9{.flag_1 = true}},
         bytes({0x08, 0x02, 0x12, 0x0B, 0x08}) + minus_one +
             bytes({0x1A, 0x00, 0x28, 0x00, 0x32, 0x02, 0x08, 0x01, 0x3A, 0x03, 0x08, 0xAC, 0x02,
                    0x4A, 0x02, 0x08, 0x01})},
        // The int32 of item 3 is sign-extended; an absent flag is skipped.
        {"item 3 with a negative number, items 4 and 8",
         {.record_3 = A54::Item3{.flag_1 = true, .flag_2 = false, .flag_4 = true, .value_5 = -1},
          .record_4 = A54::Item4{.flag_1 = false},
          .record_8 = A54::Item8{}},
         bytes({0x1A, 0x11, 0x08, 0x01, 0x10, 0x00, 0x20, 0x01, 0x28}) + minus_one +
             bytes({0x22, 0x02, 0x08, 0x00, 0x42, 0x00})},
    };
    expect_golden(cases);

    // One slot per present item, in field order.
    EXPECT_EQ(slot_sizes(cases[1].record), (std::vector<std::uint32_t>{11, 0, 2, 3, 2}));
    EXPECT_EQ(slot_sizes(cases[2].record), (std::vector<std::uint32_t>{17, 2, 0}));
}

TEST(SyncAction54, HeldByFields54And92) {
    SyncActionValue value;
    value.action_54 = A54{.kind_1 = A54::Kind1::KIND1_1};
    value.action_92 = A54{.record_4 = A54::Item4{.flag_1 = false}};
    expect_golden(value,
                  bytes({0xB2, 0x03, 0x02, 0x08, 0x01, 0xE2, 0x05, 0x04, 0x22, 0x02, 0x08, 0x00}));
    // Field 54's slot, field 92's, then the item inside 92.
    EXPECT_EQ(slot_sizes(value), (std::vector<std::uint32_t>{2, 4, 2}));

    // The same body under either tag reads into equal records.
    const Bytes body = bytes({0x06, 0x28, 0x01, 0x32, 0x02, 0x08, 0x02});
    const SyncActionValue by54 = decode_record<SyncActionValue>(bytes({0xB2, 0x03}) + body);
    const SyncActionValue by92 = decode_record<SyncActionValue>(bytes({0xE2, 0x05}) + body);
    ASSERT_TRUE(by54.action_54);
    ASSERT_TRUE(by92.action_92);
    EXPECT_EQ(*by54.action_54, *by92.action_92);
    EXPECT_EQ(by54.action_54->kind_5, A54::Kind5::KIND5_1);
}

TEST(SyncAction54, Decoding) {
    // A repeated item merges into the one already held.
    EXPECT_EQ(decode_record<A54>(bytes({0x1A, 0x02, 0x08, 0x01, 0x1A, 0x02, 0x10, 0x01})),
              (A54{.record_3 = A54::Item3{.flag_1 = true, .flag_2 = true}}));
    // Undeclared enum numbers are dropped, at either level; the item stays present.
    EXPECT_EQ(
        decode_record<A54>(bytes({0x08, 0x01, 0x08, 0x03, 0x28, 0x07, 0x32, 0x02, 0x08, 0x03})),
        (A54{.kind_1 = A54::Kind1::KIND1_1, .record_6 = A54::Item6{}}));
    // A ten-byte int32 reads back negative.
    EXPECT_EQ(decode_record<A54>(bytes({0x1A, 0x0B, 0x28}) + minus_one).record_3->value_5, -1);
}

// ---------------------------------------------------------------------------------------------
// Fields 52 to 70

TEST(SyncActions52To70, GoldenEncodings) {
    expect_golden<SyncActionValue::Action52>({
        {"empty text is written", {.text_1 = ""}, bytes({0x0A, 0x00})},
        {"absent text is not", {}, {}},
    });
    expect_golden<A55>({
        {"kind and a two-byte number",
         {.kind_1 = A55::Kind1::KIND1_2, .value_3 = 300},
         bytes({0x08, 0x02, 0x18, 0xAC, 0x02})},
        {"every field",
         {.kind_1 = A55::Kind1::KIND1_1,
          .text_2 = "a",
          .value_3 = -1,
          .flag_4 = false,
          .text_5 = ""},
         bytes({0x08, 0x01, 0x12, 0x01, 0x61, 0x18}) + minus_one + bytes({0x20, 0x00, 0x2A, 0x00})},
    });
    expect_golden<A57>({
        {"kind 1, empty required text",
         {.kind_1 = A57::Kind1::KIND1_1, .text_2 = ""},
         bytes({0x08, 0x01, 0x12, 0x00})},
        {"optional texts follow",
         {.text_2 = "a", .text_3 = "", .text_4 = "b"},
         bytes({0x08, 0x00, 0x12, 0x01, 0x61, 0x1A, 0x00, 0x22, 0x01, 0x62})},
    });
    expect_golden<A58>({
        {"only field 2 exists", {.kind_2 = A58::Kind2::KIND2_2}, bytes({0x10, 0x02})},
    });
    expect_golden<A63>({
        {"flag false", {.flag_2 = false}, bytes({0x08, 0x00, 0x10, 0x00})},
        {"flag true", {.flag_2 = true}, bytes({0x08, 0x00, 0x10, 0x01})},
    });
    expect_golden<A68>({
        {"kind 0 is written",
         {.kind_1 = A68::Kind1::KIND1_0, .kind_2 = A68::Kind2::KIND2_2},
         bytes({0x08, 0x00, 0x10, 0x02})},
    });
    expect_golden<SyncActionValue::Action61>({
        {"texts 1 and 3", {.text_1 = "x", .text_3 = ""}, bytes({0x0A, 0x01, 0x78, 0x1A, 0x00})},
    });
    expect_golden<SyncActionValue::Action64>({
        {"false is written", {.flag_1 = false}, bytes({0x08, 0x00})},
    });
}

TEST(SyncActions52To70, Action69ListsAndEntries) {
    const Golden<A69> cases[] = {
        {"false flag and one entry",
         {.flag_1 = false, .items_2 = {A69::Entry{.text_1 = "x"}}},
         bytes({0x08, 0x00, 0x12, 0x03, 0x0A, 0x01, 0x78})},
        // Every string of the list is its own field, the empty one too.
        {"texts a and empty", {.texts_4 = {"a", ""}}, bytes({0x22, 0x01, 0x61, 0x22, 0x00})},
        {"two entries around the texts",
         {.items_2 = {A69::Entry{}, A69::Entry{.text_1 = "a", .text_2 = "b"}},
          .text_3 = "c",
          .text_6 = ""},
         bytes({0x12, 0x02, 0x0A, 0x00, 0x12, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x1A, 0x01,
                0x63, 0x32, 0x00})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{3}));
    EXPECT_EQ(slot_sizes(cases[2].record), (std::vector<std::uint32_t>{2, 6}));

    // An entry's first text has no absent state.
    expect_golden<A69::Entry>({{"empty entry", {}, bytes({0x0A, 0x00})}});
    EXPECT_EQ(decode_record<A69>(bytes({0x12, 0x00})).items_2, (std::vector<A69::Entry>{{}}));
}

TEST(SyncActions52To70, Action70Map) {
    expect_golden<A70>({
        {"one entry",
         {.entries_2 = {{"k", "v"}}},
         bytes({0x12, 0x06, 0x0A, 0x01, 0x6B, 0x12, 0x01, 0x76})},
        // Key and value are written even when empty.
        {"empty key and value",
         {.entries_2 = {{"", ""}}},
         bytes({0x12, 0x04, 0x0A, 0x00, 0x12, 0x00})},
        {"text before the map",
         {.text_1 = "t", .entries_2 = {{"a", ""}}},
         bytes({0x0A, 0x01, 0x74, 0x12, 0x05, 0x0A, 0x01, 0x61, 0x12, 0x00})},
    });
    // The map's entries take no slots.
    EXPECT_TRUE(slot_sizes(A70{.entries_2 = {{"k", "v"}, {"l", "w"}}}).empty());

    // A later entry under the same key replaces the value; a missing value reads as empty.
    EXPECT_EQ(
        decode_record<A70>(bytes({0x12, 0x06, 0x0A, 0x01, 0x6B, 0x12, 0x01, 0x31, 0x12, 0x06, 0x0A,
                                  0x01, 0x6B, 0x12, 0x01, 0x32, 0x12, 0x03, 0x0A, 0x01, 0x6D}))
            .entries_2,
        (StringMap{{"k", "2"}, {"m", ""}}));
}

// Fields with no absent state go out in every encoding, at their starting values too.
TEST(SyncActions52To70, AlwaysWrittenFields) {
    SyncActionValue value;
    value.action_57 = A57{};
    value.action_63 = A63{};
    expect_golden(value, bytes({0xCA, 0x03, 0x04, 0x08, 0x00, 0x12, 0x00, 0xFA, 0x03, 0x04, 0x08,
                                0x00, 0x10, 0x00}));

    // A missing required field is no error: decoded from nothing, the record writes four bytes.
    EXPECT_EQ(encode_record(decode_record<A63>({})), bytes({0x08, 0x00, 0x10, 0x00}));
}

TEST(SyncActions52To70, ClosedEnumsDropUndeclaredNumbers) {
    // Field 1 is not declared and is skipped; 3 is beyond the enum and leaves the field absent.
    EXPECT_EQ(decode_record<A58>(bytes({0x08, 0x01, 0x10, 0x01})).kind_2, A58::Kind2::KIND2_1);
    EXPECT_FALSE(decode_record<A58>(bytes({0x10, 0x03})).kind_2);

    // The enums of 55 and 59 start at 1: a 0 is dropped, and does not replace an earlier value.
    EXPECT_FALSE(decode_record<A59>(bytes({0x08, 0x00})).kind_1);
    EXPECT_EQ(decode_record<A59>(bytes({0x08, 0x02})).kind_1, A59::Kind1::KIND1_2);
    EXPECT_EQ(decode_record<A55>(bytes({0x08, 0x02, 0x08, 0x00})).kind_1, A55::Kind1::KIND1_2);

    // An always-written enum keeps its starting value.
    EXPECT_EQ(decode_record<A63>(bytes({0x08, 0x05})), A63{});
    EXPECT_EQ(decode_record<A57>(bytes({0x08, 0x02, 0x12, 0x01, 0x61})),
              (A57{.kind_1 = A57::Kind1::KIND1_0, .text_2 = "a"}));

    // A negative number is dropped too.
    EXPECT_EQ(decode_record<A68>(bytes({0x08, 0x01, 0x08}) + minus_one).kind_1,
              A68::Kind1::KIND1_1);

    // In the value record: the action stays present with its enum absent.
    const SyncActionValue value =
        decode_record<SyncActionValue>(bytes({0xD2, 0x03, 0x02, 0x10, 0x07}));
    ASSERT_TRUE(value.action_58);
    EXPECT_FALSE(value.action_58->kind_2);
}

TEST(SyncActions52To70, AnyNonZeroVarintIsTrue) {
    EXPECT_EQ(decode_record<SyncActionValue::Action62>(bytes({0x08, 0x07})).flag_1, true);
    EXPECT_EQ(decode_record<SyncActionValue::Action66>(bytes({0x08, 0x80, 0x01})).flag_1, true);
}

TEST(SyncActions52To70, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"text not UTF-8", record_error<SyncActionValue::Action52>(bytes({0x0A, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"map key not UTF-8", record_error<A70>(bytes({0x12, 0x03, 0x0A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"enum as a length-delimited field", record_error<A58>(bytes({0x12, 0x00})),
         "wire type mismatch on field 2: expected 0, got 2"},
        {"always-written flag as fixed32", record_error<A63>(bytes({0x15, 0x00, 0x00, 0x00, 0x00})),
         "wire type mismatch on field 2: expected 0, got 5"},
        {"item as a varint", record_error<A54>(bytes({0x10, 0x01})),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"text list as a varint", record_error<A69>(bytes({0x20, 0x01})),
         "wire type mismatch on field 4: expected 2, got 0"},
        {"item cut short", record_error<A54>(bytes({0x1A, 0x04, 0x08, 0x01})),
         "unexpected end of buffer"},
        {"entry cut short", record_error<A69>(bytes({0x12, 0x03, 0x0A, 0x05, 0x61})),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(SyncActions52To70, RoundTripThroughMutation) {
    SyncActionValue value;
    value.timestamp = 1'700'000'000'000;
    value.action_52 = SyncActionValue::Action52{.text_1 = "fifty-two"};
    value.action_54 = A54{.kind_1 = A54::Kind1::KIND1_0,
                          .record_2 = A54::Item2{.value_1 = -5},
                          .record_3 = A54::Item3{.flag_3 = true, .value_5 = -2},
                          .record_4 = A54::Item4{},
                          .kind_5 = A54::Kind5::KIND5_2,
                          .record_6 = A54::Item6{.kind_1 = A54::Item6::Kind1::KIND1_2},
                          .record_7 = A54::Item7{.value_1 = 0},
                          .record_8 = A54::Item8{.flag_1 = false},
                          .record_9 = A54::Item9{.flag_1 = true}};
    value.action_55 = A55{
        .kind_1 = A55::Kind1::KIND1_1, .text_2 = "ä", .value_3 = 1, .flag_4 = true, .text_5 = ""};
    value.action_57 = A57{.kind_1 = A57::Kind1::KIND1_1, .text_2 = "b", .text_4 = "d"};
    value.action_58 = A58{.kind_2 = A58::Kind2::KIND2_0};
    value.action_59 = A59{.kind_1 = A59::Kind1::KIND1_2};
    value.action_60 =
        SyncActionValue::Action60{.kind_1 = SyncActionValue::Action60::Kind1::KIND1_3};
    value.action_61 = SyncActionValue::Action61{.text_1 = "", .text_2 = "x", .text_3 = "y"};
    value.action_62 = SyncActionValue::Action62{.flag_1 = true};
    value.action_63 = A63{.flag_2 = true};
    value.action_64 = SyncActionValue::Action64{};
    value.action_66 = SyncActionValue::Action66{.flag_1 = false};
    value.action_68 = A68{.kind_2 = A68::Kind2::KIND2_1};
    value.action_69 = A69{.flag_1 = true,
                          .items_2 = {A69::Entry{.text_1 = "e", .text_2 = ""}, A69::Entry{}},
                          .text_3 = "t",
                          .texts_4 = {"", "u"},
                          .text_5 = "v",
                          .text_6 = "w"};
    value.action_70 = A70{.text_1 = "m", .entries_2 = {{"b", "2"}, {"a", "1"}, {"", ""}}};
    value.action_92 = A54{.record_3 = A54::Item3{}};

    const SyncActionData data{
        .index = Bytes{0x5B, 0x5D}, .value = value, .padding = Bytes{}, .version = 7};
    const Bytes encoded = encode(data);
    const SyncActionData decoded = decode<SyncActionData>(encoded);
    EXPECT_EQ(decoded, data);
    EXPECT_EQ(encode(decoded), encoded);
}

}  // namespace
}  // namespace corvana_proto
