// App-state actions on quick replies, labels, stickers, favourite chats, the call log and the salt.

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
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

using Quick = SyncActionValue::QuickReplyAction;
using LabelEdit = SyncActionValue::LabelEditAction;
using LabelAssociation = SyncActionValue::LabelAssociationAction;
using Sticker = SyncActionValue::StickerAction;
using RemoveRecent = SyncActionValue::RemoveRecentStickerAction;
using CallLog = SyncActionValue::CallLogAction;
using Call = CallLog::CallLogRecord;
using Favorites = SyncActionValue::FavoritesAction;
using Stickers = SyncActionValue::Action72;
using Salt = SyncActionValue::NctSaltSyncAction;

// The flat names the nested records and enums also go by.
static_assert(std::is_same_v<QuickReplyAction, Quick>);
static_assert(std::is_same_v<LabelEditAction, LabelEdit>);
static_assert(std::is_same_v<LabelAssociationAction, LabelAssociation>);
static_assert(std::is_same_v<StickerAction, Sticker>);
static_assert(std::is_same_v<RemoveRecentStickerAction, RemoveRecent>);
static_assert(std::is_same_v<CallLogAction, CallLog>);
static_assert(std::is_same_v<CallLogRecord, Call>);
static_assert(std::is_same_v<CallLogRecordEntry, Call::Entry>);
static_assert(std::is_same_v<FavoritesAction, Favorites>);
static_assert(std::is_same_v<FavoritesActionEntry, Favorites::Favorite>);
static_assert(std::is_same_v<Action72, Stickers>);
static_assert(std::is_same_v<NctSaltSyncAction, Salt>);
static_assert(std::is_same_v<LabelEditActionKind7, LabelEdit::Kind7>);
static_assert(std::is_same_v<CallLogRecordKind1, Call::Kind1>);
static_assert(std::is_same_v<CallLogRecordKind3, Call::Kind3>);
static_assert(std::is_same_v<CallLogRecordKind15, Call::Kind15>);
static_assert(std::is_same_v<CallLogRecordEntryKind2, Call::Entry::Kind2>);
static_assert(std::is_same_v<Action72Kind1, Stickers::Kind1>);

const Bytes minus_two = bytes({0xFE}) + repeat(0xFF, 8) + bytes({0x01});
// 1,700,000,000,000 as a varint.
const Bytes late_2023 = bytes({0x80, 0xD0, 0x95, 0xFF, 0xBC, 0x31});

// ---------------------------------------------------------------------------------------------
// Quick replies and labels

TEST(ListActionsQuickReplyAndLabels, QuickReplyGoldenEncodings) {
    expect_golden<Quick>({
        {"list elements each with a tag, the empty one too",
         {.texts_3 = {"a", ""}},
         bytes({0x1A, 0x01, 0x61, 0x1A, 0x00})},
        {"negative number sign-extended", {.value_4 = -1}, bytes({0x20}) + minus_one},
        {"every field",
         {.text_1 = "t",
          .text_2 = "",
          .texts_3 = {"a"},
          .value_4 = 2,
          .deleted = false,
          .texts_6 = {"", "z"}},
         bytes({0x0A, 0x01, 0x74, 0x12, 0x00, 0x1A, 0x01, 0x61, 0x20, 0x02, 0x28, 0x00, 0x32, 0x00,
                0x32, 0x01, 0x7A})},
    });
}

TEST(ListActionsQuickReplyAndLabels, LabelGoldenEncodings) {
    expect_golden(LabelEdit{.kind_7 = LabelEditActionKind7::KIND7_17}, bytes({0x38, 0x11}));
    const LabelEdit every_field{.text_1 = "l",
                                .value_2 = 3,
                                .value_3 = -2,
                                .deleted = true,
                                .value_5 = 0,
                                .flag_6 = false,
                                .kind_7 = LabelEditActionKind7::KIND7_0,
                                .flag_8 = true,
                                .value_9 = 1'700'000'000'000};
    expect_golden(every_field,
                  bytes({0x0A, 0x01, 0x6C, 0x10, 0x03, 0x18}) + minus_two +
                      bytes({0x20, 0x01, 0x28, 0x00, 0x30, 0x00, 0x38, 0x00, 0x40, 0x01, 0x48}) +
                      late_2023);

    expect_golden(LabelAssociation{.labeled = true}, bytes({0x08, 0x01}));
    expect_golden(LabelAssociation{.labeled = false, .text_2 = ""},
                  bytes({0x08, 0x00, 0x12, 0x00}));
}

TEST(ListActionsQuickReplyAndLabels, Decoding) {
    // Every occurrence of the two lists is kept, empty ones included, in wire order.
    EXPECT_EQ(decode_record<Quick>(
                  bytes({0x32, 0x00, 0x1A, 0x00, 0x32, 0x01, 0x62, 0x1A, 0x01, 0x61, 0x1A, 0x00})),
              (Quick{.texts_3 = {"", "a", ""}, .texts_6 = {"", "b"}}));

    // The kind is closed at 17: 18 and negative numbers are dropped, an earlier value stays.
    EXPECT_FALSE(decode_record<LabelEdit>(bytes({0x38, 0x12})).kind_7);
    EXPECT_EQ(decode_record<LabelEdit>(bytes({0x38, 0x11, 0x38, 0x12})).kind_7,
              LabelEditActionKind7::KIND7_17);
    EXPECT_EQ(decode_record<LabelEdit>(bytes({0x38, 0x05, 0x38}) + minus_one).kind_7,
              LabelEditActionKind7::KIND7_5);

    // Thirty-two-bit numbers keep the low half; a bool is any non-zero varint.
    EXPECT_EQ(decode_record<LabelEdit>(bytes({0x10, 0x80, 0x80, 0x80, 0x80, 0x10, 0x20, 0x07})),
              (LabelEdit{.value_2 = 0, .deleted = true}));
}

// ---------------------------------------------------------------------------------------------
// Stickers

TEST(ListActionsStickers, GoldenEncodings) {
    expect_golden<Sticker>({
        {"a favourite flag of false alone", {.is_favorite = false}, bytes({0x48, 0x00})},
        {"every field",
         {.url = "u",
          .file_enc_sha256 = Bytes{0xFF},
          .media_key = Bytes{},
          .mimetype = "m",
          .height = 512,
          .width = 0,
          .direct_path = "/",
          .file_length = 300,
          .is_favorite = true,
          .value_10 = 1,
          .flag_11 = false,
          .text_12 = "",
          .flag_13 = true},
         bytes({0x0A, 0x01, 0x75, 0x12, 0x01, 0xFF, 0x1A, 0x00, 0x22, 0x01, 0x6D,
                0x28, 0x80, 0x04, 0x30, 0x00, 0x3A, 0x01, 0x2F, 0x40, 0xAC, 0x02,
                0x48, 0x01, 0x50, 0x01, 0x58, 0x00, 0x62, 0x00, 0x68, 0x01})},
        {"highest unsigned 32-bit numbers take five bytes",
         {.height = 0xFFFF'FFFF, .value_10 = 0xFFFF'FFFF},
         bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F, 0x50, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    });
    expect_golden<RemoveRecent>({
        {"time 0 is written", {.value_1 = 0}, bytes({0x08, 0x00})},
        {"negative time", {.value_1 = -1}, bytes({0x08}) + minus_one},
    });
    expect_golden<Stickers>({
        {"a kind and one empty sticker",
         {.kind_1 = Action72Kind1::KIND1_2, .stickers = {Sticker{}}},
         bytes({0x08, 0x02, 0x12, 0x00})},
        {"two stickers in list order",
         {.stickers = {Sticker{.url = "a"}, Sticker{.is_favorite = true}}},
         bytes({0x12, 0x03, 0x0A, 0x01, 0x61, 0x12, 0x02, 0x48, 0x01})},
        {"no stickers", {.kind_1 = Action72Kind1::KIND1_0}, bytes({0x08, 0x00})},
    });
}

TEST(ListActionsStickers, Decoding) {
    // A ten-byte -1 in an unsigned 32-bit field keeps the low 32 bits and is written back short.
    const Sticker wide = decode_record<Sticker>(bytes({0x28}) + minus_one);
    EXPECT_EQ(wide.height, 0xFFFF'FFFFu);
    EXPECT_EQ(encode_record(wide), bytes({0x28, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}));

    // The media hashes are bytes and are not checked; an undeclared field is dropped.
    EXPECT_EQ(decode_record<Sticker>(bytes({0x12, 0x01, 0xC3, 0x70, 0x05, 0x1A, 0x01, 0x80})),
              (Sticker{.file_enc_sha256 = Bytes{0xC3}, .media_key = Bytes{0x80}}));

    // Each occurrence of field 2 is one more sticker, in wire order.
    EXPECT_EQ(decode_record<Stickers>(bytes({0x12, 0x02, 0x48, 0x01, 0x08, 0x01, 0x12, 0x00})),
              (Stickers{.kind_1 = Action72Kind1::KIND1_1,
                        .stickers = {Sticker{.is_favorite = true}, Sticker{}}}));

    // The kind is closed at 2.
    EXPECT_FALSE(decode_record<Stickers>(bytes({0x08, 0x03})).kind_1);
}

TEST(ListActionsStickers, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"url not UTF-8", record_error<Sticker>(bytes({0x0A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"favourite flag as length-delimited", record_error<Sticker>(bytes({0x4A, 0x00})),
         "wire type mismatch on field 9: expected 0, got 2"},
        {"second sticker bad, first good",
         record_error<Stickers>(bytes({0x12, 0x00, 0x12, 0x03, 0x0A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"second sticker runs past its length",
         record_error<Stickers>(bytes({0x12, 0x00, 0x12, 0x02, 0x0A, 0x02, 0x61, 0x62})),
         "unexpected end of buffer"},
        {"sticker list as a varint", record_error<Stickers>(bytes({0x10, 0x00})),
         "wire type mismatch on field 2: expected 2, got 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Call log

TEST(ListActionsCallLog, GoldenEncodings) {
    const Call every_field{.kind_1 = CallLogRecordKind1::KIND1_10,
                           .flag_2 = true,
                           .kind_3 = CallLogRecordKind3::KIND3_3,
                           .value_4 = -1,
                           .value_5 = 1'700'000'000'000,
                           .flag_6 = false,
                           .flag_7 = true,
                           .flag_8 = false,
                           .text_9 = "a",
                           .text_10 = "",
                           .text_11 = "b",
                           .text_12 = "",
                           .text_13 = "c",
                           .entries = {Call::Entry{.text_1 = "x"}, Call::Entry{}},
                           .kind_15 = CallLogRecordKind15::KIND15_2};
    // Fields 1 to 13, the two entries, then the last kind.
    const Bytes every_field_bytes =
        bytes({0x08, 0x0A, 0x10, 0x01, 0x18, 0x03, 0x20}) + minus_one + bytes({0x28}) + late_2023 +
        bytes({0x30, 0x00, 0x38, 0x01, 0x40, 0x00, 0x4A, 0x01, 0x61, 0x52, 0x00, 0x5A, 0x01, 0x62,
               0x62, 0x00, 0x6A, 0x01, 0x63}) +
        bytes({0x72, 0x03, 0x0A, 0x01, 0x78, 0x72, 0x00}) + bytes({0x78, 0x02});

    expect_golden<Call>({
        {"highest first and last kinds",
         {.kind_1 = CallLogRecordKind1::KIND1_10, .kind_15 = CallLogRecordKind15::KIND15_2},
         bytes({0x08, 0x0A, 0x78, 0x02})},
        {"negative number sign-extended", {.value_4 = -1}, bytes({0x20}) + minus_one},
        {"every field", every_field, every_field_bytes},
    });
    expect_golden(Call::Entry{.text_1 = "", .kind_2 = CallLogRecordEntryKind2::KIND2_10},
                  bytes({0x0A, 0x00, 0x10, 0x0A}));
    expect_golden<CallLog>({
        {"empty call", {.call_log_record = Call{}}, bytes({0x0A, 0x00})},
        {"no call", {}, Bytes{}},
        {"full call",
         {.call_log_record = every_field},
         bytes({0x0A, static_cast<int>(every_field_bytes.size())}) + every_field_bytes},
    });

    // The call's slot, then one per entry in list order.
    EXPECT_EQ(
        slot_sizes(CallLog{.call_log_record = every_field}),
        (std::vector<std::uint32_t>{static_cast<std::uint32_t>(every_field_bytes.size()), 3, 0}));
}

TEST(ListActionsCallLog, Decoding) {
    // The kinds are closed: 11 for the first, 4 for the third, 3 for the last, 11 in an entry.
    const Call dropped =
        decode_record<Call>(bytes({0x08, 0x0B, 0x18, 0x04, 0x78, 0x03, 0x72, 0x02, 0x10, 0x0B}));
    EXPECT_EQ(dropped, (Call{.entries = {Call::Entry{}}}));
    EXPECT_EQ(decode_record<Call>(bytes({0x08, 0x0A, 0x08, 0x0B})).kind_1,
              CallLogRecordKind1::KIND1_10);

    // A second occurrence of the call merges into the first: its scalars stay, the entries add up.
    const CallLog merged =
        decode_record<CallLog>(bytes({0x0A, 0x04, 0x10, 0x01, 0x72, 0x00}) +
                               bytes({0x0A, 0x07, 0x72, 0x03, 0x0A, 0x01, 0x79, 0x18, 0x02}));
    EXPECT_EQ(merged, (CallLog{.call_log_record =
                                   Call{.flag_2 = true,
                                        .kind_3 = CallLogRecordKind3::KIND3_2,
                                        .entries = {Call::Entry{}, Call::Entry{.text_1 = "y"}}}}));
}

TEST(ListActionsCallLog, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"call as a varint", record_error<CallLog>(bytes({0x08, 0x00})),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"entry text not UTF-8", record_error<Call>(bytes({0x72, 0x03, 0x0A, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"entry longer than the input", record_error<Call>(bytes({0x72, 0x05, 0x0A, 0x00})),
         "unexpected end of buffer"},
        {"entry's text runs past the entry",
         record_error<CallLog>(bytes({0x0A, 0x05, 0x72, 0x02, 0x0A, 0x01, 0x61})),
         "unexpected end of buffer"},
        {"kind as length-delimited", record_error<Call>(bytes({0x7A, 0x00})),
         "wire type mismatch on field 15: expected 0, got 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Favourite chats and the salt

TEST(ListActionsFavoritesAndSalt, GoldenEncodings) {
    const Favorites two{.favorites = {Favorites::Favorite{.text_1 = "a"}, Favorites::Favorite{}}};
    expect_golden<Favorites>({
        {"two favourites, the second empty", two,
         bytes({0x0A, 0x03, 0x0A, 0x01, 0x61, 0x0A, 0x00})},
        {"no favourites", {}, Bytes{}},
    });
    EXPECT_EQ(slot_sizes(two), (std::vector<std::uint32_t>{3, 0}));

    const Bytes salt32 = repeat(0x5A, 32);
    expect_golden<Salt>({
        {"a 32-byte salt", {.salt = salt32}, bytes({0x0A, 0x20}) + salt32},
        {"an empty salt is written", {.salt = Bytes{}}, bytes({0x0A, 0x00})},
        {"no salt", {}, Bytes{}},
    });
}

TEST(ListActionsFavoritesAndSalt, Decoding) {
    // Unknown fields inside a favourite are dropped; each occurrence is one more favourite.
    EXPECT_EQ(
        decode_record<Favorites>(bytes({0x0A, 0x05, 0x10, 0x01, 0x0A, 0x01, 0x63, 0x0A, 0x00})),
        (Favorites{.favorites = {Favorites::Favorite{.text_1 = "c"}, Favorites::Favorite{}}}));
    EXPECT_EQ(record_error<Favorites>(bytes({0x0A, 0x03, 0x0A, 0x01, 0xFF})),
              "invalid UTF-8 in string field");

    // The salt is not text; a later occurrence replaces an earlier one.
    EXPECT_EQ(decode_record<Salt>(bytes({0x0A, 0x01, 0xFF, 0x0A, 0x02, 0xC3, 0x00})).salt,
              (Bytes{0xC3, 0x00}));
    EXPECT_EQ(record_error<Salt>(bytes({0x08, 0x01})),
              "wire type mismatch on field 1: expected 2, got 0");
}

// ---------------------------------------------------------------------------------------------
// Inside the action value

TEST(ListActionsInValue, GoldenEncodings) {
    SyncActionValue call;
    call.call_log_action = CallLog{.call_log_record = Call{}};
    SyncActionValue quick;
    quick.quick_reply_action = Quick{.deleted = true};
    SyncActionValue labels;
    labels.label_edit_action = LabelEdit{};
    labels.label_association_action = LabelAssociation{.labeled = true};
    SyncActionValue stickers;
    stickers.sticker_action = Sticker{.is_favorite = false};
    stickers.remove_recent_sticker_action = RemoveRecent{};
    stickers.action_72 = Stickers{.stickers = {Sticker{}}};
    SyncActionValue lists;
    lists.favorites_action = Favorites{.favorites = {Favorites::Favorite{}}};
    lists.nct_salt_sync_action = Salt{.salt = Bytes{}};

    expect_golden<SyncActionValue>({
        {"empty call, field 42", call, bytes({0xD2, 0x02, 0x02, 0x0A, 0x00})},
        {"quick reply, field 8", quick, bytes({0x42, 0x02, 0x28, 0x01})},
        {"label edit and association, fields 14 and 15", labels,
         bytes({0x72, 0x00, 0x7A, 0x02, 0x08, 0x01})},
        {"stickers, fields 33, 34 and 72", stickers,
         bytes({0x8A, 0x02, 0x02, 0x48, 0x00, 0x92, 0x02, 0x00, 0xC2, 0x04, 0x02, 0x12, 0x00})},
        {"favourites and salt, fields 56 and 80", lists,
         bytes({0xC2, 0x03, 0x02, 0x0A, 0x00, 0x82, 0x05, 0x02, 0x0A, 0x00})},
    });
}

TEST(ListActionsInValue, ListElementsTakeSlotsRightAfterTheirAction) {
    SyncActionValue value;
    value.call_log_action =
        CallLog{.call_log_record = Call{.entries = {Call::Entry{.text_1 = "x"}}}};
    value.favorites_action =
        Favorites{.favorites = {Favorites::Favorite{.text_1 = "a"}, Favorites::Favorite{}}};
    value.action_72 = Stickers{.stickers = {Sticker{.is_favorite = true}, Sticker{}}};

    // Call log action, its call, the entry; favourites and their two elements; the sticker list
    // and its two stickers.
    EXPECT_EQ(slot_sizes(value), (std::vector<std::uint32_t>{7, 5, 3, 7, 3, 0, 6, 2, 0}));
    EXPECT_EQ(decode_record<SyncActionValue>(encode_record(value)), value);
}

TEST(ListActionsInValue, RoundTripThroughTheMutationPlaintext) {
    SyncActionValue value;
    value.timestamp = 1'700'000'000'000;
    value.quick_reply_action = Quick{.text_1 = "/hi",
                                     .text_2 = "Hello there",
                                     .texts_3 = {"greeting", ""},
                                     .value_4 = -7,
                                     .deleted = false,
                                     .texts_6 = {"hello"}};
    value.label_edit_action = LabelEdit{.text_1 = "Work",
                                        .value_2 = 4,
                                        .value_3 = 12,
                                        .deleted = false,
                                        .value_5 = -1,
                                        .flag_6 = true,
                                        .kind_7 = LabelEditActionKind7::KIND7_9,
                                        .flag_8 = false,
                                        .value_9 = 1'699'999'999'999};
    value.label_association_action = LabelAssociation{.labeled = true, .text_2 = "ü"};
    value.sticker_action = Sticker{.url = "https://example.invalid/s",
                                   .file_enc_sha256 = repeat(0xAB, 32),
                                   .media_key = repeat(0x01, 32),
                                   .mimetype = "image/webp",
                                   .height = 512,
                                   .width = 512,
                                   .direct_path = "/v/s",
                                   .file_length = 40'000,
                                   .is_favorite = true,
                                   .value_10 = 0xFFFF'FFFF,
                                   .flag_11 = true,
                                   .text_12 = "",
                                   .flag_13 = false};
    value.remove_recent_sticker_action = RemoveRecent{.value_1 = 1'700'000'000'001};
    value.call_log_action = CallLog{
        .call_log_record = Call{
            .kind_1 = CallLogRecordKind1::KIND1_3,
            .flag_2 = false,
            .kind_3 = CallLogRecordKind3::KIND3_1,
            .value_4 = 1'700'000'000'000,
            .value_5 = 65,
            .flag_6 = true,
            .text_9 = "call-id",
            .text_13 = "",
            .entries = {Call::Entry{.text_1 = "peer", .kind_2 = CallLogRecordEntryKind2::KIND2_5},
                        Call::Entry{}},
            .kind_15 = CallLogRecordKind15::KIND15_0}};
    value.favorites_action = Favorites{.favorites = {Favorites::Favorite{.text_1 = "chat-1"},
                                                     Favorites::Favorite{.text_1 = "chat-2"}}};
    value.action_72 = Stickers{.kind_1 = Action72Kind1::KIND1_1,
                               .stickers = {Sticker{.url = "u", .is_favorite = true}, Sticker{}}};
    value.nct_salt_sync_action = Salt{.salt = repeat(0x00, 32)};

    const SyncActionData data{
        .index = bytes({0x5B, 0x5D}), .value = value, .padding = Bytes{}, .version = 2};
    const Bytes encoded = encode(data);
    EXPECT_EQ(decode<SyncActionData>(encoded), data);
}

}  // namespace
}  // namespace corvana_proto
