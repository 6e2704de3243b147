// History-sync payloads, their conversations and stored messages, and the sticker record.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/history_sync.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::encode;
using test_support::encode_record;
using test_support::ErrorCase;
using test_support::expect_decode_errors;
using test_support::expect_entry_golden;
using test_support::expect_golden;
using test_support::Golden;
using test_support::merge_into;
using test_support::minus_one;
using test_support::operator+;
using test_support::repeat;
using test_support::slot_sizes;
using test_support::tagged;

using SyncType = HistorySync::HistorySyncType;
using Participant = Conversation::Participant;

// The other names these records go by.
static_assert(std::is_same_v<NestedWrapperRecord, HistorySync>);
static_assert(std::is_same_v<HistorySyncSticker, StickerRecord>);
static_assert(std::is_same_v<HistorySyncEntry8Sub1, NestedWrapperRecordPart3>);
static_assert(std::is_same_v<HistorySyncEntry8Sub4, NestedWrapperRecordPart2>);
static_assert(std::is_same_v<HistorySyncEntry8Sub17, NestedWrapperRecordPart1>);

const std::string_view size_limit =
    "message length exceeds the size limit (2 GiB protobuf maximum, or a configured "
    "DecodeOptions limit)";

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The envelope is another family's record: its own encoding stands in for it, whatever it is.
const Bytes& empty_envelope() {
    static const Bytes encoded = encode_record(WebMessageInfo{});
    return encoded;
}

// A decode context whose element allowance is `memory`.
DecodeContext with_memory(std::size_t& memory) {
    return DecodeContext{.recursion_budget = recursion_limit, .element_memory = &memory};
}

// ---------------------------------------------------------------------------------------------
// The payload

TEST(HistorySyncRecord, WellFilledPayloadRoundTrip) {
    HistorySync payload;
    payload.sync_type = SyncType::RECENT;
    payload.conversations = {Conversation{.id = "c"}};
    payload.number_5 = 0;
    payload.number_6 = 300;
    payload.push_names = {PushNameEntry{.id = "a", .push_name = "A"}};
    payload.entry_8 = HistorySyncEntry8{
        .choice_2 = HistorySyncEntry8Enum2::HISTORY_SYNC_ENTRY8_ENUM2_2, .value_20 = 1};
    payload.bytes_9 = Bytes{};
    payload.number_10 = 1;
    payload.stickers = {StickerRecord{.is_lottie = true}};
    payload.entries_12 = {HistorySyncEntry12{
        .text_1 = "g",
        .members = {HistorySyncEntry12Member{
            .choice_2 = HistorySyncEntry12MemberEnum2::HISTORY_SYNC_ENTRY12_MEMBER_ENUM2_1,
            .value_3 = 2}}}};
    payload.entries_13 = {CallLogRecord{}};
    payload.choice_14 = HistorySyncEnum14::HISTORY_SYNC_ENUM14_1;
    payload.pn_lid_mappings = {PnLidMapping{.pn_jid = "p", .lid_jid = "l"}};
    payload.text_16 = "t";
    payload.bytes_17 = Bytes{0xFF};
    payload.entries_18 = {
        HistorySyncEntry18{.text_1 = "a", .text_2 = "b", .text_3 = "c", .flag_4 = false}};
    payload.nct_salt = Bytes{0x01, 0x02};
    payload.entries_20 = {HistorySyncEntry20{
        .text_1 = "1", .text_2 = "2", .text_3 = "3", .text_4 = "4", .text_5 = ""}};
    payload.flag_21 = true;

    const Bytes expected =
        bytes({0x08, 0x03,                                       // sync_type
               0x12, 0x03, 0x0A, 0x01, 'c',                      // one conversation
               0x28, 0x00, 0x30, 0xAC, 0x02,                     // a present 0, then 300
               0x3A, 0x06, 0x0A, 0x01, 'a', 0x12, 0x01, 'A',     // push name
               0x42, 0x05, 0x10, 0x02, 0xA0, 0x01, 0x01,         // entry 8
               0x4A, 0x00, 0x50, 0x01,                           // empty bytes, number 10
               0x5A, 0x02, 0x60, 0x01,                           // sticker
               0x62, 0x09, 0x0A, 0x01, 'g', 0x12, 0x04, 0x10, 0x01, 0x18, 0x02,
               0x6A, 0x00,                                       // an entry of field 13
               0x70, 0x01,                                       // choice 14
               0x7A, 0x06, 0x0A, 0x01, 'p', 0x12, 0x01, 'l',     // phone number and LID
               0x82, 0x01, 0x01, 't', 0x8A, 0x01, 0x01, 0xFF,    // two-byte tags from 16
               0x92, 0x01, 0x0B, 0x0A, 0x01, 'a', 0x12, 0x01, 'b', 0x1A, 0x01, 'c', 0x20, 0x00,
               0x9A, 0x01, 0x02, 0x01, 0x02,                     // NCT salt
               0xA2, 0x01, 0x0E, 0x0A, 0x01, '1', 0x12, 0x01, '2', 0x1A, 0x01, '3', 0x22, 0x01,
               '4', 0x2A, 0x00,
               0xA8, 0x01, 0x01});
    EXPECT_EQ(encode(payload), expected);
    EXPECT_EQ(decode<HistorySync>(expected), payload);
    // Pre-order: the member of the field-12 entry follows its entry.
    EXPECT_EQ(slot_sizes(payload),
              (std::vector<std::uint32_t>{3, 6, 5, 2, 9, 4, 0, 6, 11, 14}));
}

TEST(HistorySyncRecord, SyncTypeHasNoAbsentStateAndStopsAtSix) {
    struct Case {
        std::string_view name;
        Bytes input;
        SyncType expected;
    };
    const Case cases[] = {
        {"no field 1", Bytes{}, SyncType::INITIAL_BOOTSTRAP},
        {"6, the highest kept", bytes({0x08, 0x06}), SyncType::ON_DEMAND},
        {"7 alone", bytes({0x08, 0x07}), SyncType::INITIAL_BOOTSTRAP},
        {"8 after 3 keeps 3", bytes({0x08, 0x03, 0x08, 0x08}), SyncType::RECENT},
        {"7 after 2 keeps 2", bytes({0x08, 0x02, 0x08, 0x07}), SyncType::FULL},
        {"the low 32 bits of 2^32 + 5", bytes({0x08, 0x85, 0x80, 0x80, 0x80, 0x10}),
         SyncType::NON_BLOCKING_DATA},
        {"negative", bytes({0x08}) + minus_one, SyncType::INITIAL_BOOTSTRAP},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode<HistorySync>(c.input).sync_type, c.expected);
    }
    // Written in every encoding, also at 0.
    EXPECT_EQ(encode(HistorySync{}), bytes({0x08, 0x00}));
}

TEST(HistorySyncRecord, RepeatedAndSingularOccurrences) {
    // Two push names, in arrival order.
    const HistorySync names =
        decode<HistorySync>(bytes({0x3A, 0x03, 0x0A, 0x01, 'a', 0x3A, 0x03, 0x0A, 0x01, 'b'}));
    ASSERT_EQ(names.push_names.size(), 2u);
    EXPECT_EQ(names.push_names[0].id, "a");
    EXPECT_EQ(names.push_names[1].id, "b");

    // Two occurrences of field 8, and of a record inside it, each merge into one.
    const HistorySync merged = decode<HistorySync>(
        bytes({0x42, 0x02, 0x38, 0x01, 0x42, 0x04, 0x0A, 0x02, 0x10, 0x05,  //
               0x42, 0x02, 0x40, 0x00, 0x42, 0x04, 0x0A, 0x02, 0x18, 0x01}));
    EXPECT_EQ(merged.entry_8, (HistorySyncEntry8{
                                  .nested_1 = NestedWrapperRecordPart3{.value_2 = 5, .flag_3 = true},
                                  .flag_7 = true,
                                  .flag_8 = false}));

    // A zero-length mapping is one mapping with both addresses absent.
    EXPECT_EQ(decode<HistorySync>(bytes({0x7A, 0x00})).pn_lid_mappings,
              (std::vector<PnLidMapping>{PnLidMapping{}}));

    // Each envelope outside a conversation is an element of its own.
    const Bytes envelope = tagged(0x1A, empty_envelope());
    EXPECT_EQ(decode<HistorySync>(envelope + envelope).messages.size(), 2u);
}

TEST(HistorySyncRecord, ValuesOutsideTheirRanges) {
    struct Case {
        std::string_view name;
        Bytes input;
        HistorySync expected;
    };
    const auto entry8_with = [](std::optional<HistorySyncEntry8Enum2> choice) {
        HistorySync h;
        h.entry_8 = HistorySyncEntry8{.choice_2 = choice};
        return h;
    };
    const auto member_with = [](std::optional<HistorySyncEntry12MemberEnum2> choice) {
        HistorySync h;
        h.entries_12 = {HistorySyncEntry12{.members = {HistorySyncEntry12Member{.choice_2 = choice}}}};
        return h;
    };
    const Case cases[] = {
        {"choice 14 of 2 stays absent", bytes({0x70, 0x02}), HistorySync{}},
        {"choice 14 of 2 after 1 keeps 1", bytes({0x70, 0x01, 0x70, 0x02}),
         HistorySync{.choice_14 = HistorySyncEnum14::HISTORY_SYNC_ENUM14_1}},
        {"number 5 of 2^32 + 1 is 1", bytes({0x28, 0x81, 0x80, 0x80, 0x80, 0x10}),
         HistorySync{.number_5 = 1}},
        {"flag 21 of 2 is true", bytes({0xA8, 0x01, 0x02}), HistorySync{.flag_21 = true}},
        {"choice 2 of entry 8 stops at 2", bytes({0x42, 0x02, 0x10, 0x03}), entry8_with(std::nullopt)},
        {"choice 2 of entry 8 at 2", bytes({0x42, 0x02, 0x10, 0x02}),
         entry8_with(HistorySyncEntry8Enum2::HISTORY_SYNC_ENTRY8_ENUM2_2)},
        {"choice 2 of a member stops at 1", bytes({0x62, 0x04, 0x12, 0x02, 0x10, 0x02}),
         member_with(std::nullopt)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode<HistorySync>(c.input), c.expected);
    }
}

TEST(HistorySyncRecord, SkipsNumberFourAndNumbersAboveTwentyOne) {
    // Each skipped field is followed by number 5, which still decodes.
    const Bytes after = bytes({0x28, 0x07});
    struct Case {
        std::string_view name;
        Bytes field;
    };
    const Case cases[] = {
        {"4 varint", bytes({0x20, 0x01})},
        {"4 fixed64", bytes({0x21}) + repeat(0x00, 8)},
        {"4 length-delimited", bytes({0x22, 0x01, 0xFF})},
        {"4 group", bytes({0x23, 0x08, 0x01, 0x24})},
        {"4 fixed32", bytes({0x25}) + repeat(0x00, 4)},
        {"22 varint", bytes({0xB0, 0x01, 0x01})},
        {"22 fixed64", bytes({0xB1, 0x01}) + repeat(0x00, 8)},
        {"22 length-delimited", bytes({0xB2, 0x01, 0x00})},
        {"22 group", bytes({0xB3, 0x01, 0xB4, 0x01})},
        {"22 fixed32", bytes({0xB5, 0x01}) + repeat(0x00, 4)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode<HistorySync>(c.field + after), HistorySync{.number_5 = 7});
    }
}

TEST(HistorySyncRecord, DecodeErrors) {
    const ErrorCase cases[] = {
        {"number 5 as bytes", bytes({0x2A, 0x00}),
         "wire type mismatch on field 5: expected 0, got 2"},
        {"conversations as a varint", bytes({0x10, 0x00}),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"flag 21 as bytes", bytes({0xAA, 0x01, 0x00}),
         "wire type mismatch on field 21: expected 0, got 2"},
        {"sticker weight as a varint", bytes({0x5A, 0x02, 0x50, 0x00}),
         "wire type mismatch on field 10: expected 5, got 0"},
        {"an end-group tag of number 4 outside a group", bytes({0x24}), "invalid wire type: 4"},
        {"an end-group tag of number 22", bytes({0xB4, 0x01}), "invalid wire type: 4"},
        {"push name not UTF-8", bytes({0x3A, 0x03, 0x12, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"text 16 not UTF-8", bytes({0x82, 0x01, 0x01, 0xC0}), "invalid UTF-8 in string field"},
        {"a mapping cut short", bytes({0x7A, 0x05, 0x0A, 0x01, 'a'}), "unexpected end of buffer"},
        {"a text running past its mapping", bytes({0x7A, 0x02, 0x0A, 0x03, 'a', 'b', 'c'}),
         "unexpected end of buffer"},
        {"a conversation of 2^31 bytes", bytes({0x12, 0x80, 0x80, 0x80, 0x80, 0x08}), size_limit},
        {"a member cut short", bytes({0x62, 0x04, 0x12, 0x05, 0x0A, 0x00}),
         "unexpected end of buffer"},
    };
    expect_decode_errors<HistorySync>(cases);
}

TEST(HistorySyncRecord, ElementAllowanceChargesEveryList) {
    // With nothing left to charge, the first element of any list fails; scalars still decode.
    const Bytes lists[] = {
        bytes({0x12, 0x00}), bytes({0x1A, 0x00}), bytes({0x3A, 0x00}),
        bytes({0x5A, 0x00}), bytes({0x62, 0x00}), bytes({0x6A, 0x00}),
        bytes({0x7A, 0x00}), bytes({0x92, 0x01, 0x00}), bytes({0xA2, 0x01, 0x00}),
    };
    for (const Bytes& list : lists) {
        SCOPED_TRACE(static_cast<int>(list[0]));
        std::size_t memory = 0;
        HistorySync payload;
        EXPECT_EQ(merge_into(payload, bytes({0x28, 0x05}) + list, with_memory(memory)),
                  "element memory limit exceeded");
        EXPECT_EQ(payload, HistorySync{.number_5 = 5});
    }

    // Room for one entry of field 12 but not for its member: the entry is not appended.
    std::size_t memory = sizeof(HistorySyncEntry12);
    HistorySync payload;
    EXPECT_EQ(merge_into(payload, bytes({0x62, 0x02, 0x12, 0x00}), with_memory(memory)),
              "element memory limit exceeded");
    EXPECT_TRUE(payload.entries_12.empty());
}

TEST(HistorySyncRecord, DepthIsCheckedBeforeEachNestedRecord) {
    HistorySync payload;
    EXPECT_EQ(merge_into(payload, bytes({0x42, 0x00}), DecodeContext{.recursion_budget = 0}),
              "recursion limit exceeded");
    EXPECT_EQ(merge_into(payload, bytes({0x3A, 0x00}), DecodeContext{.recursion_budget = 0}),
              "recursion limit exceeded");
    // One level is enough for entry 8 but not for the record inside it.
    EXPECT_EQ(merge_into(payload, bytes({0x42, 0x02, 0x38, 0x01}),
                         DecodeContext{.recursion_budget = 1}),
              "merged");
    EXPECT_EQ(merge_into(payload, bytes({0x42, 0x02, 0x0A, 0x00}),
                         DecodeContext{.recursion_budget = 1}),
              "recursion limit exceeded");
}

TEST(HistorySyncEntry8Record, EveryFieldGolden) {
    const HistorySyncEntry8 entry{
        .nested_1 = NestedWrapperRecordPart3{.text_1 = "", .value_2 = 0, .flag_3 = false},
        .choice_2 = HistorySyncEntry8Enum2::HISTORY_SYNC_ENTRY8_ENUM2_0,
        .nested_3 = NestedWrapperRecordPart3{},
        .nested_4 = NestedWrapperRecordPart2{.flag_1 = true, .flag_4 = false},
        .nested_5 = NestedWrapperRecordPart2{},
        .nested_6 = NestedWrapperRecordPart2{.flag_2 = true, .flag_3 = true},
        .flag_7 = true,
        .flag_8 = false,
        .number_9 = 4294967295u,
        .value_10 = 18446744073709551615u,
        .nested_11 = HistorySyncEntry8Sub11{.text_1 = "x", .text_2 = ""},
        .number_12 = 12,
        .flag_13 = true,
        .flag_14 = false,
        .number_15 = 128,
        .number_16 = 16,
        .nested_17 = NestedWrapperRecordPart1{.text_1 = "a",
                                              .text_2 = "b",
                                              .text_3 = "c",
                                              .flag_4 = true,
                                              .flag_5 = false,
                                              .text_6 = "d"},
        .nested_18 = NestedWrapperRecordPart1{},
        .nested_19 = Action51{},
        .value_20 = 0};
    const Bytes encoded =
        bytes({0x0A, 0x06, 0x0A, 0x00, 0x10, 0x00, 0x18, 0x00,  // present but empty or zero
               0x10, 0x00, 0x1A, 0x00,                          //
               0x22, 0x04, 0x08, 0x01, 0x20, 0x00, 0x2A, 0x00, 0x32, 0x04, 0x10, 0x01, 0x18, 0x01,
               0x38, 0x01, 0x40, 0x00,                          //
               0x48, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F,              // 32 bits, zero-extended
               0x50}) +
        minus_one +                                             // all 64 bits
        bytes({0x5A, 0x05, 0x0A, 0x01, 'x', 0x12, 0x00,         //
               0x60, 0x0C, 0x68, 0x01, 0x70, 0x00, 0x78, 0x80, 0x01, 0x80, 0x01, 0x10,
               0x8A, 0x01, 0x10, 0x0A, 0x01, 'a', 0x12, 0x01, 'b', 0x1A, 0x01, 'c', 0x20, 0x01,
               0x28, 0x00, 0x32, 0x01, 'd',                     //
               0x92, 0x01, 0x00, 0x9A, 0x01, 0x00, 0xA0, 0x01, 0x00});
    expect_golden(entry, encoded);
    EXPECT_EQ(slot_sizes(entry), (std::vector<std::uint32_t>{6, 0, 4, 0, 4, 5, 16, 0, 0}));
}

// ---------------------------------------------------------------------------------------------
// Stickers

TEST(HistoryStickerRecord, Goldens) {
    const std::vector<Golden<StickerRecord>> cases = {
        {"every field",
         {.url = "u",
          .file_sha256 = Bytes{0x01},
          .file_enc_sha256 = Bytes{0x02},
          .media_key = Bytes{0x03},
          .mimetype = "image/webp",
          .height = 0,
          .width = 512,
          .direct_path = "/d",
          .file_length = 1000,
          .sticker_weight = 1.0f,
          .last_sent_ts = -1,
          .is_lottie = false,
          .image_hash = "h",
          .is_avatar = true},
         bytes({0x0A, 0x01, 'u', 0x12, 0x01, 0x01, 0x1A, 0x01, 0x02, 0x22, 0x01, 0x03, 0x2A,
                0x0A}) +
             text("image/webp") +
             bytes({0x30, 0x00, 0x38, 0x80, 0x04, 0x42, 0x02, '/', 'd', 0x48, 0xE8, 0x07,
                    0x55, 0x00, 0x00, 0x80, 0x3F,  // four bytes, least significant first
                    0x58}) +
             minus_one + bytes({0x60, 0x00, 0x6A, 0x01, 'h', 0x70, 0x01})},
        {"nothing", {}, Bytes{}},
        {"only is_lottie false", {.is_lottie = false}, bytes({0x60, 0x00})},
        {"only a weight of 0.5", {.sticker_weight = 0.5f}, bytes({0x55, 0x00, 0x00, 0x00, 0x3F})},
    };
    expect_entry_golden(cases);
    EXPECT_EQ(StickerRecord::encoded_len(StickerRecord{.url = std::string(200, 'u')}), 203u);
}

TEST(HistoryStickerRecord, WeightOfZeroIsNotWritten) {
    // Unlike every other field of the record, a present 0 is left out.
    EXPECT_EQ(encode(StickerRecord{.height = 0, .sticker_weight = 0.0f}), bytes({0x30, 0x00}));
    const StickerRecord read = decode<StickerRecord>(bytes({0x55, 0x00, 0x00, 0x00, 0x00}));
    EXPECT_EQ(read, StickerRecord{});
    EXPECT_EQ(encode(read), Bytes{});
}

TEST(HistoryStickerRecord, DecodeValuesAndErrors) {
    // 32-bit numbers keep the low 32 bits; flags are true for any non-zero value.
    EXPECT_EQ(decode<StickerRecord>(bytes({0x30, 0x85, 0x80, 0x80, 0x80, 0x10, 0x70, 0x02})),
              (StickerRecord{.height = 5, .is_avatar = true}));

    const ErrorCase cases[] = {
        {"weight as a varint", bytes({0x50, 0x00}),
         "wire type mismatch on field 10: expected 5, got 0"},
        {"weight cut short", bytes({0x55, 0x00, 0x00}), "unexpected end of buffer"},
        {"url as a varint", bytes({0x08, 0x00}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"image hash not UTF-8", bytes({0x6A, 0x01, 0x80}), "invalid UTF-8 in string field"},
    };
    expect_decode_errors<StickerRecord>(cases);
}

// ---------------------------------------------------------------------------------------------
// Conversations

TEST(ConversationRecord, WellFilledRoundTrip) {
    Conversation chat;
    chat.id = "c";
    chat.messages = {HistoryItem{.value_2 = 1}, HistoryItem{}};
    chat.text_3 = "";
    chat.value_5 = 18446744073709551615u;
    chat.value_6 = 6;
    chat.flag_7 = true;
    chat.ephemeral_expiration = 604800;
    chat.ephemeral_setting_timestamp = 1;
    chat.kind_11 = Conversation::Kind11::KIND_11_3;
    chat.name = "n";
    chat.archived = true;
    chat.disappearing_mode = DisappearingMode{.initiated_by_me = true};
    chat.marked_unread = false;
    chat.participant = {Participant{.id = "p",
                                    .kind_2 = Participant::Kind2::KIND_2_2,
                                    .member_label = MemberLabel{.label = "L"}},
                        Participant{}};
    chat.tc_token = Bytes{0xAA};
    chat.tc_token_timestamp = 2;
    chat.pinned = 1;
    chat.mute_end_time = 0;
    chat.record_26 = NestedWrapperRecordPart3{.value_2 = 2};
    chat.kind_27 = Conversation::Kind27::KIND_27_0;
    chat.tc_token_sender_timestamp = 3;
    chat.display_name = "D";
    chat.locked = true;
    chat.kind_47 = Conversation::Kind47::KIND_47_1;
    chat.kind_52 = Conversation::Kind52::KIND_52_3;
    chat.kind_59 = Conversation::Kind59::KIND_59_0;
    chat.text_62 = "z";
    chat.record_63 = Conversation::FlagAndNumber{.flag_1 = true, .value_2 = 63};

    const Bytes expected =
        bytes({0x0A, 0x01, 'c',                              //
               0x12, 0x02, 0x10, 0x01, 0x12, 0x00,           // two history items
               0x1A, 0x00, 0x28}) +
        minus_one +
        bytes({0x30, 0x06, 0x38, 0x01, 0x48, 0x80, 0xF5, 0x24, 0x50, 0x01, 0x58, 0x03,
               0x6A, 0x01, 'n',                              //
               0x80, 0x01, 0x01,                             // archived, the first two-byte tag
               0x8A, 0x01, 0x02, 0x20, 0x01,                 // disappearing mode
               0x98, 0x01, 0x00,                             //
               0xA2, 0x01, 0x0A, 0x0A, 0x01, 'p', 0x10, 0x02, 0x1A, 0x03, 0x0A, 0x01, 'L',
               0xA2, 0x01, 0x02, 0x0A, 0x00,                 // an empty participant: its id
               0xAA, 0x01, 0x01, 0xAA, 0xB0, 0x01, 0x02,     // trusted-contact token and time
               0xC0, 0x01, 0x01, 0xC8, 0x01, 0x00,           // pinned, mute end
               0xD2, 0x01, 0x02, 0x10, 0x02,                 // record 26
               0xD8, 0x01, 0x00, 0xE0, 0x01, 0x03,           //
               0xB2, 0x02, 0x01, 'D',                        // display name
               0xF0, 0x02, 0x01, 0xF8, 0x02, 0x01, 0xA0, 0x03, 0x03, 0xD8, 0x03, 0x00,
               0xF2, 0x03, 0x01, 'z',                        //
               0xFA, 0x03, 0x04, 0x08, 0x01, 0x10, 0x3F});
    EXPECT_EQ(encode(chat), expected);
    EXPECT_EQ(decode<Conversation>(expected), chat);
    // Items, disappearing mode, each participant before its label, records 26 and 63.
    EXPECT_EQ(slot_sizes(chat), (std::vector<std::uint32_t>{2, 0, 2, 10, 3, 2, 2, 4}));
}

TEST(ConversationRecord, IdsHaveNoAbsentState) {
    // Written also when empty, and read as empty when missing.
    EXPECT_EQ(encode(Conversation{}), bytes({0x0A, 0x00}));
    EXPECT_EQ(decode<Conversation>(bytes({0x38, 0x01})), (Conversation{.flag_7 = true}));
    EXPECT_EQ(decode<Conversation>(bytes({0x0A, 0x01, 'a', 0x0A, 0x01, 'b'})).id, "b");
    expect_golden<Participant>({{"empty", {}, bytes({0x0A, 0x00})}});
    EXPECT_EQ(decode<Conversation>(bytes({0xA2, 0x01, 0x02, 0x10, 0x01})).participant,
              (std::vector<Participant>{Participant{.kind_2 = Participant::Kind2::KIND_2_1}}));
}

TEST(ConversationRecord, ValuesKeepTheirRangesAndWidths) {
    struct Case {
        std::string_view name;
        Bytes input;
        Conversation expected;
    };
    using C = Conversation;
    const Case cases[] = {
        {"kind 11 of 3", bytes({0x58, 0x03}), C{.kind_11 = C::Kind11::KIND_11_3}},
        {"kind 11 of 4 is dropped", bytes({0x58, 0x04}), C{}},
        {"kind 11 of 4 after 1 keeps 1", bytes({0x58, 0x01, 0x58, 0x04}),
         C{.kind_11 = C::Kind11::KIND_11_1}},
        {"kind 27 of 3 is dropped", bytes({0xD8, 0x01, 0x03}), C{}},
        {"kind 47 of 0 is dropped", bytes({0xF8, 0x02, 0x00}), C{}},
        {"kind 47 of 3", bytes({0xF8, 0x02, 0x03}), C{.kind_47 = C::Kind47::KIND_47_3}},
        {"kind 47 of 4 is dropped", bytes({0xF8, 0x02, 0x04}), C{}},
        {"kind 52 of 0", bytes({0xA0, 0x03, 0x00}), C{.kind_52 = C::Kind52::KIND_52_0}},
        {"kind 59 of 4 is dropped", bytes({0xD8, 0x03, 0x04}), C{}},
        {"participant kind of 3 is dropped", bytes({0xA2, 0x01, 0x02, 0x10, 0x03}),
         C{.participant = {Participant{}}}},
        {"a 32-bit value keeps the low 32 bits", bytes({0x30, 0x85, 0x80, 0x80, 0x80, 0x10}),
         C{.value_6 = 5}},
        {"a 64-bit value keeps all 64", bytes({0xB0, 0x01}) + minus_one,
         C{.tc_token_timestamp = 18446744073709551615u}},
        {"a flag of 2", bytes({0xB8, 0x03, 0x02}), C{.flag_55 = true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode<Conversation>(c.input), c.expected);
    }
}

TEST(ConversationRecord, ListsAndNestedRecords) {
    // Three items in arrival order, each with an envelope of its own.
    Bytes three;
    for (std::uint8_t n : {1, 2, 3})
        three = three + tagged(0x12, tagged(0x0A, empty_envelope()) + bytes({0x10, n}));
    const Conversation chat = decode<Conversation>(three);
    ASSERT_EQ(chat.messages.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_TRUE(chat.messages[i].message) << i;
        EXPECT_EQ(chat.messages[i].value_2, i + 1);
    }

    // Records 17, 26 and 63, and a participant's label, merge their occurrences.
    using C = Conversation;
    EXPECT_EQ(
        decode<Conversation>(bytes({0xD2, 0x01, 0x03, 0x0A, 0x01, 'a', 0xD2, 0x01, 0x02, 0x18,
                                    0x01, 0xFA, 0x03, 0x02, 0x08, 0x00, 0xFA, 0x03, 0x02, 0x10,
                                    0x09, 0x8A, 0x01, 0x02, 0x20, 0x00, 0x8A, 0x01, 0x03, 0x1A,
                                    0x01, 'j', 0xA2, 0x01, 0x08, 0x1A, 0x02, 0x10, 0x04, 0x1A,
                                    0x02, 0x0A, 0x00})),
        (C{.disappearing_mode =
               DisappearingMode{.initiator_device_jid = "j", .initiated_by_me = false},
           .participant = {Participant{.member_label = MemberLabel{.label = "",
                                                                   .label_timestamp = 4}}},
           .record_26 = NestedWrapperRecordPart3{.text_1 = "a", .flag_3 = true},
           .record_63 = C::FlagAndNumber{.flag_1 = false, .value_2 = 9}}));
}

TEST(ConversationRecord, DecodeErrors) {
    const ErrorCase cases[] = {
        {"an item cut short", bytes({0x0A, 0x01, 'c', 0x12, 0x05, 0x10, 0x01}),
         "unexpected end of buffer"},
        {"a value running past its item", bytes({0x12, 0x01, 0x10, 0x01}),
         "unexpected end of buffer"},
        {"pinned as bytes", bytes({0xC2, 0x01, 0x00}),
         "wire type mismatch on field 24: expected 0, got 2"},
        {"display name as a varint", bytes({0xB0, 0x02, 0x00}),
         "wire type mismatch on field 38: expected 2, got 0"},
        {"display name not UTF-8", bytes({0xB2, 0x02, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"participant id as a varint", bytes({0xA2, 0x01, 0x02, 0x08, 0x00}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"record 63's value as bytes", bytes({0xFA, 0x03, 0x02, 0x12, 0x00}),
         "wire type mismatch on field 2: expected 0, got 2"},
        {"an item of 2^31 bytes", bytes({0x12, 0x80, 0x80, 0x80, 0x80, 0x08}), size_limit},
    };
    expect_decode_errors<Conversation>(cases);
}

TEST(ConversationRecord, BudgetsOfItemsAndParticipants) {
    // Room for one item: the second fails and is not appended.
    std::size_t memory = sizeof(HistoryItem);
    Conversation chat;
    EXPECT_EQ(merge_into(chat, bytes({0x12, 0x00, 0x12, 0x00}), with_memory(memory)),
              "element memory limit exceeded");
    EXPECT_EQ(chat.messages.size(), 1u);

    memory = 0;
    EXPECT_EQ(merge_into(chat, bytes({0xA2, 0x01, 0x00}), with_memory(memory)),
              "element memory limit exceeded");
    EXPECT_TRUE(chat.participant.empty());

    // An item's envelope is one level below the item.
    EXPECT_EQ(merge_into(chat, bytes({0x12, 0x02, 0x0A, 0x00}),
                         DecodeContext{.recursion_budget = 1}),
              "recursion limit exceeded");
}

TEST(ConversationRecord, OneRecordReusedForEveryConversation) {
    const auto item = [](std::uint8_t n) { return bytes({0x12, 0x02, 0x10, n}); };
    Conversation chat;

    ASSERT_TRUE(Conversation::decode_into(
        chat, bytes({0x0A, 0x01, 'a', 0x6A, 0x01, 'n'}) + item(1) + item(2) + item(3)));
    ASSERT_EQ(chat.messages.size(), 3u);

    // A conversation with fewer items leaves nothing of the one before, and the list keeps its
    // room for the next.
    const Bytes second = bytes({0x0A, 0x01, 'b'}) + item(9);
    ASSERT_TRUE(Conversation::decode_into(chat, second));
    EXPECT_EQ(chat, (Conversation{.id = "b", .messages = {HistoryItem{.value_2 = 9}}}));
    EXPECT_GE(chat.messages.capacity(), 3u);

    // A conversation that fails leaves a partial record; the next one still decodes into it.
    const Bytes broken = bytes({0x0A, 0x01, 'x'}) + item(4) + bytes({0x12, 0x05});
    EXPECT_FALSE(Conversation::decode_into(chat, broken));
    ASSERT_TRUE(Conversation::decode_into(chat, second));
    EXPECT_EQ(chat, decode<Conversation>(second));
}

// ---------------------------------------------------------------------------------------------
// One history item on its own

TEST(HistoryItemRecord, WholeRecordEntryPoint) {
    const Bytes with_envelope = tagged(0x0A, empty_envelope()) + bytes({0x10, 0x05});
    const HistoryItem item = decode<HistoryItem>(with_envelope);
    EXPECT_EQ(item, (HistoryItem{.message = WebMessageInfo{}, .value_2 = 5}));
    EXPECT_EQ(encode(item), with_envelope);

    EXPECT_EQ(decode<HistoryItem>(Bytes{}), HistoryItem{});
    EXPECT_EQ(decode<HistoryItem>(bytes({0x10}) + minus_one).value_2, 18446744073709551615u);

    const ErrorCase cases[] = {
        {"envelope as a varint", bytes({0x08, 0x00}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"value as bytes", bytes({0x12, 0x00}),
         "wire type mismatch on field 2: expected 0, got 2"},
        {"envelope cut short", bytes({0x0A, 0x05}), "unexpected end of buffer"},
    };
    expect_decode_errors<HistoryItem>(cases);
}

}  // namespace
}  // namespace corvana_proto
