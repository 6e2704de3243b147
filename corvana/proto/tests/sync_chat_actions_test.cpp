// App-state chat actions and the message range that four of them carry.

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

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::ErrorCase;
using test_support::expect_golden;
using test_support::expect_record_errors;
using test_support::Golden;
using test_support::merge_at_depth;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::slot_sizes;

using Range = SyncActionValue::SyncActionMessageRange;
using RangeEntry = SyncActionValue::SyncActionMessage;

// 1700000000000 ms, a time in late 2023, as a varint.
const Bytes late_2023 = bytes({0x80, 0xD0, 0x95, 0xFF, 0xBC, 0x31});

// The flat names the nested records also go by.
static_assert(std::is_same_v<StarAction, SyncActionValue::StarAction>);
static_assert(std::is_same_v<ContactAction, SyncActionValue::ContactAction>);
static_assert(std::is_same_v<MuteAction, SyncActionValue::MuteAction>);
static_assert(std::is_same_v<PinAction, SyncActionValue::PinAction>);
static_assert(std::is_same_v<PushNameSetting, SyncActionValue::PushNameSetting>);
static_assert(std::is_same_v<ArchiveChatAction, SyncActionValue::ArchiveChatAction>);
static_assert(std::is_same_v<DeleteMessageForMeAction, SyncActionValue::DeleteMessageForMeAction>);
static_assert(std::is_same_v<MarkChatAsReadAction, SyncActionValue::MarkChatAsReadAction>);
static_assert(std::is_same_v<ClearChatAction, SyncActionValue::ClearChatAction>);
static_assert(std::is_same_v<DeleteChatAction, SyncActionValue::DeleteChatAction>);
static_assert(std::is_same_v<UserStatusMuteAction, SyncActionValue::UserStatusMuteAction>);
static_assert(std::is_same_v<LockChatAction, SyncActionValue::LockChatAction>);
static_assert(std::is_same_v<PrivacySettingDisableLinkPreviewsAction,
                             SyncActionValue::PrivacySettingDisableLinkPreviewsAction>);
static_assert(std::is_same_v<SyncActionMessageRange, Range>);
static_assert(std::is_same_v<ChatMessageRange, Range>);
static_assert(std::is_same_v<SyncActionMessage, RangeEntry>);
static_assert(std::is_same_v<RangeMessage, RangeEntry>);

// ---------------------------------------------------------------------------------------------
// The action records on their own

TEST(SyncChatActions, GoldenEncodings) {
    expect_golden<StarAction>({
        // A present false is written: it unstars.
        {"unstar", {.starred = false}, bytes({0x08, 0x00})},
    });
    expect_golden<MuteAction>({
        {"unmute as the mute builder writes it", {.muted = false, .mute_end_timestamp = 0},
         bytes({0x08, 0x00, 0x10, 0x00})},
        {"mute until a time", {.muted = true, .mute_end_timestamp = 1700000000000},
         bytes({0x08, 0x01, 0x10}) + late_2023},
        {"the unnamed fields", {.flag_3 = true, .value_4 = -1},
         bytes({0x18, 0x01, 0x20}) + minus_one},
    });
    expect_golden<ArchiveChatAction>({
        {"archived, no range", {.archived = true}, bytes({0x08, 0x01})},
        {"archived, empty range", {.archived = true, .message_range = Range{}},
         bytes({0x08, 0x01, 0x12, 0x00})},
    });
    expect_golden<ClearChatAction>({
        {"no range is an empty record", {}, Bytes{}},
        // Here the range is field 1, not 2 as in the archive and read actions.
        {"empty range", {.message_range = Range{}}, bytes({0x0A, 0x00})},
    });
    expect_golden<DeleteChatAction>({
        {"empty range", {.message_range = Range{}}, bytes({0x0A, 0x00})},
    });
    expect_golden<MarkChatAsReadAction>({
        {"unread, empty range", {.read = false, .message_range = Range{}},
         bytes({0x08, 0x00, 0x12, 0x00})},
    });
    expect_golden<DeleteMessageForMeAction>({
        // A negative 64-bit value takes ten bytes.
        {"media too, negative value", {.delete_media = true, .value_2 = -1},
         bytes({0x08, 0x01, 0x10}) + minus_one},
    });
    expect_golden<PushNameSetting>({
        {"a name", {.name = "Ann"}, bytes({0x0A, 0x03, 0x41, 0x6E, 0x6E})},
        {"an empty name is still written", {.name = ""}, bytes({0x0A, 0x00})},
    });
    expect_golden<ContactAction>({
        {"some texts and the flag", {.text_1 = "a", .flag_4 = false, .text_6 = ""},
         bytes({0x0A, 0x01, 0x61, 0x20, 0x00, 0x32, 0x00})},
    });
    expect_golden<PrivacySettingDisableLinkPreviewsAction>({
        {"disabled", {.disabled = true}, bytes({0x08, 0x01})},
    });
}

TEST(SyncChatActions, Decoding) {
    // Any non-zero varint is true, and is written back as 1.
    const StarAction star = decode_record<StarAction>(bytes({0x08, 0x02}));
    EXPECT_EQ(star.starred, true);
    EXPECT_EQ(encode_record(star), bytes({0x08, 0x01}));

    // A mute with only its end time leaves `muted` absent, not false.
    const MuteAction mute = decode_record<MuteAction>(bytes({0x10, 0x05}));
    EXPECT_FALSE(mute.muted.has_value());
    EXPECT_EQ(mute.mute_end_timestamp, 5);

    // The last name wins; an undeclared field in between is skipped.
    EXPECT_EQ(decode_record<PushNameSetting>(
                  bytes({0x0A, 0x01, 0x41, 0x10, 0x07, 0x0A, 0x02, 0x42, 0x6F}))
                  .name,
              "Bo");
}

// ---------------------------------------------------------------------------------------------
// The message range

TEST(SyncChatActionsRange, GoldenEncodings) {
    const RangeEntry keyed{.key = MessageKey{.remote_jid = "a", .from_me = true, .id = "b"},
                           .timestamp = 2};
    const Bytes keyed_body =
        bytes({0x0A, 0x08, 0x0A, 0x01, 0x61, 0x10, 0x01, 0x1A, 0x01, 0x62, 0x10, 0x02});

    expect_golden<Range>({
        {"both times and a keyed message",
         {.last_message_timestamp = 1700000000000, .secondary_timestamp = 0, .messages = {keyed}},
         bytes({0x08}) + late_2023 + bytes({0x10, 0x00, 0x1A, 0x0C}) + keyed_body},
        // An entry without a key is its timestamp alone; one with neither field is empty.
        {"entries without a key",
         {.messages = {RangeEntry{.timestamp = 5}, RangeEntry{}}},
         bytes({0x1A, 0x02, 0x10, 0x05, 0x1A, 0x00})},
        {"an empty key is still written", {.messages = {RangeEntry{.key = MessageKey{}}}},
         bytes({0x1A, 0x02, 0x0A, 0x00})},
    });

    // The range's slot comes first, then each entry's followed by its key's.
    const ArchiveChatAction archive{
        .archived = true, .message_range = Range{.messages = {keyed, RangeEntry{}}}};
    EXPECT_EQ(slot_sizes(archive), (std::vector<std::uint32_t>{16, 12, 8, 0}));
    EXPECT_EQ(encode_record(archive), bytes({0x08, 0x01, 0x12, 0x10, 0x1A, 0x0C}) + keyed_body +
                                          bytes({0x1A, 0x00}));
}

TEST(SyncChatActionsRange, Decoding) {
    // Three entries stay in wire order; a second range merges into the first: its time is set
    // and its entry appended.
    const ClearChatAction clear = decode_record<ClearChatAction>(
        bytes({0x0A, 0x0C, 0x1A, 0x02, 0x10, 0x01, 0x1A, 0x02, 0x10, 0x02, 0x1A, 0x02, 0x10,
               0x03, 0x0A, 0x06, 0x08, 0x07, 0x1A, 0x02, 0x10, 0x04}));
    ASSERT_TRUE(clear.message_range);
    EXPECT_EQ(*clear.message_range,
              (Range{.last_message_timestamp = 7,
                     .messages = {RangeEntry{.timestamp = 1}, RangeEntry{.timestamp = 2},
                                  RangeEntry{.timestamp = 3}, RangeEntry{.timestamp = 4}}}));

    // A key sent twice within one entry merges.
    const Range merged = decode_record<Range>(
        bytes({0x1A, 0x0A, 0x0A, 0x03, 0x0A, 0x01, 0x61, 0x0A, 0x03, 0x1A, 0x01, 0x62}));
    ASSERT_EQ(merged.messages.size(), 1u);
    EXPECT_EQ(merged.messages[0].key, (MessageKey{.remote_jid = "a", .id = "b"}));
    EXPECT_FALSE(merged.messages[0].timestamp.has_value());
}

TEST(SyncChatActionsRange, Errors) {
    const ErrorCase cases[] = {
        {"entries sent as a varint", bytes({0x18, 0x01}),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"key sent as a varint", bytes({0x1A, 0x02, 0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"time sent length-delimited", bytes({0x08, 0x00, 0x12, 0x00}),
         "wire type mismatch on field 2: expected 0, got 2"},
        // One bad entry fails the whole range.
        {"invalid UTF-8 in a key", bytes({0x1A, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"entry longer than the input", bytes({0x1A, 0x05, 0x10, 0x01}),
         "unexpected end of buffer"},
    };
    expect_record_errors<Range>(cases);

    // The clear action, its range, the entry and its key are four levels.
    const Bytes body = bytes({0x0A, 0x04, 0x1A, 0x02, 0x0A, 0x00});
    EXPECT_EQ(merge_at_depth<ClearChatAction>(body, 4), "");
    EXPECT_EQ(merge_at_depth<ClearChatAction>(body, 3), "recursion limit exceeded");
}

// ---------------------------------------------------------------------------------------------
// Inside the action value

TEST(SyncChatActionsValue, GoldenEncodings) {
    std::vector<Golden<SyncActionValue>> cases;
    auto with = [&cases](std::string_view name, auto set, Bytes encoded) {
        SyncActionValue value;
        set(value);
        cases.push_back({name, std::move(value), std::move(encoded)});
    };
    with("unstar", [](auto& v) { v.star_action = StarAction{.starred = false}; },
         bytes({0x12, 0x02, 0x08, 0x00}));
    // A present record with no field set is its tag and length 0.
    with("empty pin", [](auto& v) { v.pin_action = PinAction{}; }, bytes({0x2A, 0x00}));
    with("pinned", [](auto& v) { v.pin_action = PinAction{.pinned = true}; },
         bytes({0x2A, 0x02, 0x08, 0x01}));
    with("push name", [](auto& v) { v.push_name_setting = PushNameSetting{.name = "A"}; },
         bytes({0x3A, 0x03, 0x0A, 0x01, 0x41}));
    // Field 21 has a two-byte tag.
    with("empty clear", [](auto& v) { v.clear_chat_action = ClearChatAction{}; },
         bytes({0xAA, 0x01, 0x00}));
    with("locked", [](auto& v) { v.lock_chat_action = LockChatAction{.locked = true}; },
         bytes({0x92, 0x03, 0x02, 0x08, 0x01}));
    with("link previews disabled",
         [](auto& v) {
             v.privacy_setting_disable_link_previews_action =
                 PrivacySettingDisableLinkPreviewsAction{.disabled = true};
         },
         bytes({0xAA, 0x03, 0x02, 0x08, 0x01}));
    with("read with a range",
         [](auto& v) {
             v.mark_chat_as_read_action = MarkChatAsReadAction{
                 .read = true, .message_range = Range{.messages = {RangeEntry{.timestamp = 1}}}};
         },
         bytes({0xA2, 0x01, 0x08, 0x08, 0x01, 0x12, 0x04, 0x1A, 0x02, 0x10, 0x01}));
    expect_golden(cases);

    // Field order, not the order the actions were set in.
    SyncActionValue both;
    both.mute_action = MuteAction{.muted = true};
    both.star_action = StarAction{.starred = true};
    EXPECT_EQ(encode_record(both), bytes({0x12, 0x02, 0x08, 0x01, 0x22, 0x02, 0x08, 0x01}));
}

TEST(SyncChatActionsValue, Decoding) {
    // Two occurrences of the mute field merge into one record.
    const SyncActionValue muted =
        decode_record<SyncActionValue>(bytes({0x22, 0x02, 0x08, 0x01, 0x22, 0x02, 0x10, 0x05}));
    ASSERT_TRUE(muted.mute_action);
    EXPECT_EQ(*muted.mute_action, (MuteAction{.muted = true, .mute_end_timestamp = 5}));

    EXPECT_EQ(record_error<SyncActionValue>(bytes({0x10, 0x01})),
              "wire type mismatch on field 2: expected 2, got 0");
    EXPECT_EQ(record_error<SyncActionValue>(bytes({0x12, 0x02, 0x0A, 0x00})),
              "wire type mismatch on field 1: expected 0, got 2");
    EXPECT_EQ(record_error<SyncActionValue>(bytes({0x3A, 0x03, 0x0A, 0x01, 0xFF})),
              "invalid UTF-8 in string field");
}

TEST(SyncChatActionsValue, RoundTripThroughActionData) {
    const Range range{.last_message_timestamp = 1700000000000,
                      .secondary_timestamp = -5,
                      .messages = {RangeEntry{.key = MessageKey{.remote_jid = "1@s",
                                                               .from_me = false,
                                                               .id = "ID",
                                                               .participant = "2@s"},
                                              .timestamp = 1699999999000},
                                   RangeEntry{.timestamp = 0}}};

    SyncActionValue value;
    value.timestamp = 1700000000123;
    value.star_action = StarAction{.starred = true};
    value.contact_action = ContactAction{.text_1 = "Ann Lee",
                                         .text_2 = "Ann",
                                         .text_3 = "",
                                         .flag_4 = true,
                                         .text_5 = "5@lid",
                                         .text_6 = "x"};
    value.mute_action =
        MuteAction{.muted = true, .mute_end_timestamp = -1, .flag_3 = false, .value_4 = 9};
    value.pin_action = PinAction{.pinned = false};
    value.push_name_setting = PushNameSetting{.name = "Änne"};
    value.archive_chat_action = ArchiveChatAction{.archived = true, .message_range = range};
    value.delete_message_for_me_action =
        DeleteMessageForMeAction{.delete_media = false, .value_2 = 42};
    value.mark_chat_as_read_action = MarkChatAsReadAction{.read = false, .message_range = range};
    value.clear_chat_action = ClearChatAction{.message_range = Range{}};
    value.delete_chat_action = DeleteChatAction{.message_range = range};
    value.user_status_mute_action = UserStatusMuteAction{.muted = true};
    value.lock_chat_action = LockChatAction{.locked = false};
    value.privacy_setting_disable_link_previews_action =
        PrivacySettingDisableLinkPreviewsAction{.disabled = true};

    const SyncActionData data{.index = bytes({0x5B, 0x22, 0x6D, 0x22, 0x5D}),
                              .value = value,
                              .padding = Bytes{},
                              .version = 2};
    const Bytes encoded = encode(data);
    EXPECT_EQ(decode<SyncActionData>(encoded), data);
}

}  // namespace
}  // namespace corvana_proto
