// Status replies and notices, invites, relayed and kept messages, encrypted add-ons.

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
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
using test_support::repeat;
using test_support::slot_sizes;

// The flat names the nested enums also go by.
static_assert(
    std::is_same_v<StatusNotificationType, StatusNotificationMessage::StatusNotificationType>);
static_assert(
    std::is_same_v<StatusQuotedMessageType, StatusQuotedMessage::StatusQuotedMessageType>);
static_assert(std::is_same_v<StatusStickerInteractionType,
                             StatusStickerInteractionMessage::StatusStickerType>);
static_assert(std::is_same_v<GroupInviteGroupType, GroupInviteMessage::GroupType>);
static_assert(std::is_same_v<KeepType, KeepInChatMessage::KeepType>);
static_assert(std::is_same_v<PinInChatType, PinInChatMessage::Type>);
static_assert(std::is_same_v<SecretEncType, SecretEncryptedMessage::SecretEncType>);
static_assert(std::is_same_v<PlaceholderType, PlaceholderMessage::PlaceholderType>);

// ---------------------------------------------------------------------------------------------
// Status records

TEST(StatusRecords, GoldenEncodings) {
    expect_golden<StatusNotificationMessage>({
        {"both keys and the type",
         {.response_message_key = MessageKey{.id = "a"},
          .original_message_key = MessageKey{.from_me = true},
          .type = StatusNotificationType::STATUS_GROUP_STATUS_REPLY},
         bytes({0x0A, 0x03, 0x1A, 0x01, 0x61, 0x12, 0x02, 0x10, 0x01, 0x18, 0x04})},
        {"type 0 is written", {.type = StatusNotificationType::UNKNOWN}, bytes({0x18, 0x00})},
    });
    expect_golden<StatusQuotedMessage>({
        {"every field, empty ones included",
         {.type = StatusQuotedMessageType::QUESTION_ANSWER,
          .text = "t",
          .thumbnail = Bytes{},
          .original_status_id = MessageKey{}},
         bytes({0x08, 0x01, 0x12, 0x01, 0x74, 0x1A, 0x00, 0x22, 0x00})},
        {"absent type writes nothing", {.text = ""}, bytes({0x12, 0x00})},
    });
    expect_golden<StatusStickerInteractionMessage>({
        {"empty key, unknown type",
         {.key = MessageKey{}, .sticker_key = "s", .type = StatusStickerInteractionType::UNKNOWN},
         bytes({0x0A, 0x00, 0x12, 0x01, 0x73, 0x18, 0x00})},
    });
    expect_golden<StatusQuestionAnswerMessage>({
        {"key holding an empty address, empty text",
         {.key = MessageKey{.remote_jid = ""}, .text = ""},
         bytes({0x0A, 0x02, 0x0A, 0x00, 0x12, 0x00})},
    });
}

TEST(StatusRecords, TravelInMessage) {
    Message notification;
    notification.status_notification_message =
        StatusNotificationMessage{.type = StatusNotificationType::STATUS_RESHARE};
    Message quoted;
    quoted.status_quoted_message =
        StatusQuotedMessage{.type = StatusQuotedMessageType::QUESTION_ANSWER};
    Message sticker;
    sticker.status_sticker_interaction_message = StatusStickerInteractionMessage{
        .sticker_key = "", .type = StatusStickerInteractionType::REACTION};
    Message answer;
    answer.status_question_answer_message = StatusQuestionAnswerMessage{.key = MessageKey{}};
    Message response;
    response.question_response_message = QuestionResponseMessage{.key = MessageKey{}};

    expect_golden<Message>({
        {"notification, field 98", notification, bytes({0x92, 0x06, 0x02, 0x18, 0x02})},
        {"quoted status, field 109", quoted, bytes({0xEA, 0x06, 0x02, 0x08, 0x01})},
        {"sticker interaction, field 110", sticker,
         bytes({0xF2, 0x06, 0x04, 0x12, 0x00, 0x18, 0x01})},
        {"question answer, field 105", answer, bytes({0xCA, 0x06, 0x02, 0x0A, 0x00})},
        // The other name of the same layout: only the tag differs.
        {"question response, field 107", response, bytes({0xDA, 0x06, 0x02, 0x0A, 0x00})},
    });

    // The answer's own slot, then the empty key's.
    EXPECT_EQ(slot_sizes(answer), (std::vector<std::uint32_t>{2, 0}));
}

TEST(StatusRecords, UndeclaredTypesAreDropped) {
    // The quoted status has no type 0.
    EXPECT_FALSE(decode_record<StatusQuotedMessage>(bytes({0x08, 0x00})).type);
    EXPECT_EQ(decode_record<StatusQuotedMessage>(bytes({0x08, 0x01})).type,
              StatusQuotedMessageType::QUESTION_ANSWER);
    // A later undeclared value leaves the earlier one.
    EXPECT_EQ(decode_record<StatusQuotedMessage>(bytes({0x08, 0x01, 0x08, 0x02})).type,
              StatusQuotedMessageType::QUESTION_ANSWER);

    // Type 5 is dropped; both keys still decode.
    const StatusNotificationMessage notification = decode_record<StatusNotificationMessage>(
        bytes({0x0A, 0x00, 0x12, 0x02, 0x1A, 0x00, 0x18, 0x05}));
    EXPECT_EQ(notification,
              (StatusNotificationMessage{.response_message_key = MessageKey{},
                                         .original_message_key = MessageKey{.id = ""}}));

    // Negative numbers are dropped too.
    EXPECT_FALSE(decode_record<StatusStickerInteractionMessage>(bytes({0x18}) + minus_one).type);
    EXPECT_EQ(decode_record<StatusStickerInteractionMessage>(bytes({0x18, 0x01, 0x18, 0x02})).type,
              StatusStickerInteractionType::REACTION);
}

TEST(StatusRecords, Decoding) {
    // Two occurrences of a key merge into one.
    const StatusNotificationMessage merged = decode_record<StatusNotificationMessage>(
        bytes({0x12, 0x03, 0x0A, 0x01, 0x61, 0x12, 0x03, 0x1A, 0x01, 0x62}));
    EXPECT_EQ(merged.original_message_key, (MessageKey{.remote_jid = "a", .id = "b"}));

    // Fields 105 and 107 read the same bytes into equal fields.
    const Bytes body = bytes({0x0A, 0x02, 0x1A, 0x00, 0x12, 0x02, 0x6F, 0x6B});
    const Message answer = decode<Message>(bytes({0xCA, 0x06, 0x08}) + body);
    const Message response = decode<Message>(bytes({0xDA, 0x06, 0x08}) + body);
    ASSERT_TRUE(answer.status_question_answer_message);
    ASSERT_TRUE(response.question_response_message);
    EXPECT_EQ(answer.status_question_answer_message->key, response.question_response_message->key);
    EXPECT_EQ(answer.status_question_answer_message->text, "ok");
    EXPECT_EQ(response.question_response_message->text, "ok");

    // The thumbnail is bytes and is not checked.
    EXPECT_EQ(decode_record<StatusQuotedMessage>(bytes({0x1A, 0x01, 0xFF})).thumbnail, Bytes{0xFF});
}

TEST(StatusRecords, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"sticker key not UTF-8",
         record_error<StatusStickerInteractionMessage>(bytes({0x12, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"answer text not UTF-8", record_error<QuestionResponseMessage>(bytes({0x12, 0x01, 0x80})),
         "invalid UTF-8 in string field"},
        {"type as a length-delimited field",
         record_error<StatusNotificationMessage>(bytes({0x1A, 0x00})),
         "wire type mismatch on field 3: expected 0, got 2"},
        {"key as a varint", record_error<StatusQuotedMessage>(bytes({0x20, 0x01})),
         "wire type mismatch on field 4: expected 2, got 0"},
        {"key cut short",
         record_error<StatusQuestionAnswerMessage>(bytes({0x0A, 0x03, 0x1A, 0x01})),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// History notice and channel invites

TEST(MessageHistoryNoticeRecord, GoldenEncodingsAndSlots) {
    const Golden<MessageHistoryNotice> cases[] = {
        {"share metadata with an empty and a filled message",
         {.context_info = ContextInfo{},
          .message_history_metadata = MessageHistoryMetadata{.message_count = 2},
          .bot_history_share_sync_metadata =
              BotHistoryShareSyncMetadata{
                  .bot_jid = "b",
                  .history_share_cutoff_timestamp = -1,
                  .history_share_messages = {HistoryShareMessage{},
                                             HistoryShareMessage{
                                                 .stanza_id = "s",
                                                 .message_secret_proof = Bytes{0x01}}}}},
         bytes({0x0A, 0x00, 0x12, 0x02, 0x18, 0x02, 0x1A, 0x18, 0x0A, 0x01, 0x62, 0x10}) +
             minus_one + bytes({0x1A, 0x00, 0x1A, 0x06, 0x0A, 0x01, 0x73, 0x12, 0x01, 0x01})},
        {"share metadata with no messages",
         {.bot_history_share_sync_metadata = BotHistoryShareSyncMetadata{}},
         bytes({0x1A, 0x00})},
    };
    expect_golden(cases);

    // Context, metadata, share metadata, then one slot per shared message in list order.
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{0, 2, 24, 0, 6}));

    Message m;
    m.message_history_notice = MessageHistoryNotice{};
    EXPECT_EQ(encode(m), bytes({0xB2, 0x06, 0x00}));
}

TEST(MessageHistoryNoticeRecord, Decoding) {
    // A second share metadata merges; the shared messages of both stay, in order.
    const MessageHistoryNotice merged = decode_record<MessageHistoryNotice>(
        bytes({0x1A, 0x05, 0x1A, 0x03, 0x0A, 0x01, 0x61, 0x1A, 0x07, 0x0A, 0x01, 0x62, 0x1A, 0x02,
               0x12, 0x00}));
    ASSERT_TRUE(merged.bot_history_share_sync_metadata);
    EXPECT_EQ(
        *merged.bot_history_share_sync_metadata,
        (BotHistoryShareSyncMetadata{
            .bot_jid = "b",
            .history_share_messages = {HistoryShareMessage{.stanza_id = "a"},
                                       HistoryShareMessage{.message_secret_proof = Bytes{}}}}));

    // A shared message cut short fails the whole decode.
    EXPECT_EQ(
        record_error<MessageHistoryNotice>(bytes({0x1A, 0x06, 0x1A, 0x04, 0x0A, 0x03, 0x61, 0x62})),
        "unexpected end of buffer");
    EXPECT_EQ(record_error<BotHistoryShareSyncMetadata>(bytes({0x10, 0x00, 0x1A, 0x01, 0x0A})),
              "unexpected end of buffer");
    EXPECT_EQ(record_error<HistoryShareMessage>(bytes({0x0A, 0x01, 0xFF})),
              "invalid UTF-8 in string field");
    EXPECT_EQ(record_error<BotHistoryShareSyncMetadata>(bytes({0x12, 0x00})),
              "wire type mismatch on field 2: expected 0, got 2");
}

TEST(ChannelInviteRecords, GoldenEncodings) {
    expect_golden<NewsletterFollowerInviteMessage>({
        {"every field",
         {.newsletter_jid = "n",
          .newsletter_name = "",
          .jpeg_thumbnail = Bytes{0xFF},
          .caption = "c",
          .context_info = ContextInfo{}},
         bytes({0x0A, 0x01, 0x6E, 0x12, 0x00, 0x1A, 0x01, 0xFF, 0x22, 0x01, 0x63, 0x2A, 0x00})},
    });
    // The admin invite puts its expiry where the follower invite has its context.
    expect_golden<NewsletterAdminInviteMessage>({
        {"every field",
         {.newsletter_jid = "n",
          .newsletter_name = "",
          .jpeg_thumbnail = Bytes{0xFF},
          .caption = "c",
          .invite_expiration = 300,
          .context_info = ContextInfo{}},
         bytes({0x0A, 0x01, 0x6E, 0x12, 0x00, 0x1A, 0x01, 0xFF, 0x22, 0x01, 0x63, 0x28, 0xAC, 0x02,
                0x32, 0x00})},
    });

    Message follower;
    follower.newsletter_follower_invite_message_v2 = NewsletterFollowerInviteMessage{};
    Message admin;
    admin.newsletter_admin_invite_message = NewsletterAdminInviteMessage{.invite_expiration = -1};
    expect_golden<Message>({
        {"follower invite, field 113", follower, bytes({0x8A, 0x07, 0x00})},
        {"admin invite, field 78", admin, bytes({0xF2, 0x04, 0x0B, 0x28}) + minus_one},
    });
}

// ---------------------------------------------------------------------------------------------
// Group invites, relayed and kept messages

TEST(GroupInviteRecord, GoldenEncodings) {
    expect_golden<GroupInviteMessage>({
        {"group type alone", {.group_type = GroupInviteGroupType::PARENT}, bytes({0x40, 0x01})},
        {"every field",
         {.group_jid = "g",
          .invite_code = "i",
          .invite_expiration = 1,
          .group_name = "",
          .jpeg_thumbnail = Bytes{0x02},
          .caption = "c",
          .context_info = ContextInfo{},
          .group_type = GroupInviteGroupType::DEFAULT},
         bytes({0x0A, 0x01, 0x67, 0x12, 0x01, 0x69, 0x18, 0x01, 0x22, 0x00,
                0x2A, 0x01, 0x02, 0x32, 0x01, 0x63, 0x3A, 0x00, 0x40, 0x00})},
    });

    Message m;
    m.group_invite_message = GroupInviteMessage{.group_type = GroupInviteGroupType::PARENT};
    EXPECT_EQ(encode(m), bytes({0xE2, 0x01, 0x02, 0x40, 0x01}));

    // Group type 2 is dropped; the other fields still decode.
    EXPECT_EQ(decode_record<GroupInviteMessage>(bytes({0x40, 0x02, 0x0A, 0x01, 0x67})),
              GroupInviteMessage{.group_jid = "g"});
}

TEST(DeviceSentRecord, InnerMessageTakesItsSlotsBetweenItsNeighbours) {
    Message inner;
    inner.keep_in_chat_message = KeepInChatMessage{.key = MessageKey{.id = "k"}};
    const DeviceSentMessage sent{.destination_jid = "d", .message = inner, .phash = "p"};

    const Bytes inner_bytes = bytes({0x9A, 0x03, 0x05, 0x0A, 0x03, 0x1A, 0x01, 0x6B});
    expect_golden<DeviceSentMessage>({
        {"with the inner message", sent,
         bytes({0x0A, 0x01, 0x64, 0x12, 0x08}) + inner_bytes + bytes({0x1A, 0x01, 0x70})},
        {"without it",
         {.destination_jid = "d", .phash = ""},
         bytes({0x0A, 0x01, 0x64, 0x1A, 0x00})},
    });
    // The inner message, its kept-message record and that record's key.
    EXPECT_EQ(slot_sizes(sent), (std::vector<std::uint32_t>{8, 5, 3}));

    Message outer;
    outer.device_sent_message = sent;
    EXPECT_EQ(decode<Message>(encode(outer)), outer);
}

TEST(DeviceSentRecord, SecondInnerMessageMerges) {
    const DeviceSentMessage sent = decode_record<DeviceSentMessage>(
        bytes({0x12, 0x03, 0x0A, 0x01, 0x61, 0x12, 0x05, 0x82, 0x05, 0x02, 0x08, 0x00}));
    ASSERT_TRUE(sent.message);
    EXPECT_EQ(sent.message->conversation, "a");
    ASSERT_TRUE(sent.message->placeholder_message);
    EXPECT_EQ(sent.message->placeholder_message->type, PlaceholderType::MASK_LINKED_DEVICES);
}

TEST(KeepAndPinRecords, GoldenEncodings) {
    expect_golden<KeepInChatMessage>({
        {"unknown keep type is written", {.keep_type = KeepType::UNKNOWN}, bytes({0x10, 0x00})},
        {"every field",
         {.key = MessageKey{.from_me = false},
          .keep_type = KeepType::UNDO_KEEP_FOR_ALL,
          .timestamp_ms = 1'700'000'000'000},
         bytes({0x0A, 0x02, 0x10, 0x00, 0x10, 0x02, 0x18, 0x80, 0xD0, 0x95, 0xFF, 0xBC, 0x31})},
    });
    expect_golden<PinInChatMessage>({
        {"unpin", {.type = PinInChatType::UNPIN_FOR_ALL}, bytes({0x10, 0x02})},
        {"negative time",
         {.key = MessageKey{}, .sender_timestamp_ms = -1},
         bytes({0x0A, 0x00, 0x18}) + minus_one},
    });

    Message keep;
    keep.keep_in_chat_message = KeepInChatMessage{.keep_type = KeepType::KEEP_FOR_ALL};
    Message pin;
    pin.pin_in_chat_message = PinInChatMessage{.type = PinInChatType::PIN_FOR_ALL};
    expect_golden<Message>({
        {"keep, field 51", keep, bytes({0x9A, 0x03, 0x02, 0x10, 0x01})},
        {"pin, field 63", pin, bytes({0xFA, 0x03, 0x02, 0x10, 0x01})},
    });
}

TEST(KeepAndPinRecords, SameBytesReadUnderEitherName) {
    const Bytes body = bytes({0x0A, 0x02, 0x1A, 0x00, 0x10, 0x01, 0x18, 0x07});
    const KeepInChatMessage keep = decode_record<KeepInChatMessage>(body);
    const PinInChatMessage pin = decode_record<PinInChatMessage>(body);
    EXPECT_EQ(keep, (KeepInChatMessage{.key = MessageKey{.id = ""},
                                       .keep_type = KeepType::KEEP_FOR_ALL,
                                       .timestamp_ms = 7}));
    EXPECT_EQ(pin, (PinInChatMessage{.key = MessageKey{.id = ""},
                                     .type = PinInChatType::PIN_FOR_ALL,
                                     .sender_timestamp_ms = 7}));

    // 3 and -1 are no values of either enum.
    EXPECT_EQ(decode_record<KeepInChatMessage>(bytes({0x10, 0x02, 0x10, 0x03})).keep_type,
              KeepType::UNDO_KEEP_FOR_ALL);
    EXPECT_FALSE(decode_record<PinInChatMessage>(bytes({0x10}) + minus_one).type);
}

// ---------------------------------------------------------------------------------------------
// Encrypted add-ons, comments, placeholders

TEST(EncryptedAddOnRecords, GoldenEncodings) {
    expect_golden<EncReactionMessage>({
        {"empty payload alone", {.enc_payload = Bytes{}}, bytes({0x12, 0x00})},
        {"every field",
         {.target_message_key = MessageKey{.id = "m"},
          .enc_payload = Bytes{0xFF, 0x00},
          .enc_iv = Bytes{0x01}},
         bytes({0x0A, 0x03, 0x1A, 0x01, 0x6D, 0x12, 0x02, 0xFF, 0x00, 0x1A, 0x01, 0x01})},
    });
    expect_golden<SecretEncryptedMessage>({
        {"type and key id without a key",
         {.secret_enc_type = SecretEncType::POLL_ADD_OPTION, .remote_key_id = "r"},
         bytes({0x20, 0x05, 0x2A, 0x01, 0x72})},
        {"every field",
         {.target_message_key = MessageKey{},
          .enc_payload = Bytes{0x01},
          .enc_iv = Bytes{},
          .secret_enc_type = SecretEncType::UNKNOWN,
          .remote_key_id = ""},
         bytes({0x0A, 0x00, 0x12, 0x01, 0x01, 0x1A, 0x00, 0x20, 0x00, 0x2A, 0x00})},
    });

    Message m;
    m.enc_reaction_message = EncReactionMessage{};
    m.enc_comment_message = EncCommentMessage{.enc_iv = Bytes{}};
    m.enc_event_response_message =
        EncEventResponseMessage{.event_creation_message_key = MessageKey{}};
    m.secret_encrypted_message = SecretEncryptedMessage{};
    expect_golden<Message>({
        {"fields 56, 71, 76 and 82", m,
         bytes({0xC2, 0x03, 0x00, 0xBA, 0x04, 0x02, 0x1A, 0x00, 0xE2, 0x04, 0x02, 0x0A, 0x00, 0x92,
                0x05, 0x00})},
    });
}

TEST(EncryptedAddOnRecords, Decoding) {
    // One layout under three names; only the name of the key field differs.
    const Bytes body = bytes({0x0A, 0x03, 0x1A, 0x01, 0x65, 0x12, 0x01, 0xC3, 0x1A, 0x00});
    const EncReactionMessage reaction = decode_record<EncReactionMessage>(body);
    const EncCommentMessage comment = decode_record<EncCommentMessage>(body);
    const EncEventResponseMessage response = decode_record<EncEventResponseMessage>(body);
    // Not UTF-8, but bytes.
    EXPECT_EQ(reaction.enc_payload, Bytes{0xC3});
    EXPECT_EQ(comment, (EncCommentMessage{.target_message_key = MessageKey{.id = "e"},
                                          .enc_payload = Bytes{0xC3},
                                          .enc_iv = Bytes{}}));
    EXPECT_EQ(response.event_creation_message_key, comment.target_message_key);
    EXPECT_EQ(response.enc_payload, comment.enc_payload);
    EXPECT_EQ(response.enc_iv, comment.enc_iv);

    // 6 is no secret encryption type.
    EXPECT_EQ(
        decode_record<SecretEncryptedMessage>(bytes({0x20, 0x04, 0x20, 0x06})).secret_enc_type,
        SecretEncType::POLL_EDIT);
    EXPECT_EQ(record_error<SecretEncryptedMessage>(bytes({0x2A, 0x01, 0xFF})),
              "invalid UTF-8 in string field");
    EXPECT_EQ(record_error<EncEventResponseMessage>(bytes({0x15, 0x00, 0x00, 0x00, 0x00})),
              "wire type mismatch on field 2: expected 2, got 5");
}

TEST(CommentRecord, InnerMessageBeforeTheKey) {
    const CommentMessage empty_inner{.message = Message{}, .target_message_key = MessageKey{}};
    Message inner;
    inner.conversation = "c";
    inner.request_phone_number_message = RequestPhoneNumberMessage{.context_info = ContextInfo{}};
    const CommentMessage comment{.message = inner, .target_message_key = MessageKey{.id = "t"}};

    expect_golden<CommentMessage>({
        {"empty inner message", empty_inner, bytes({0x0A, 0x00, 0x12, 0x00})},
        {"inner message with nested records", comment,
         bytes({0x0A, 0x08, 0x0A, 0x01, 0x63, 0xB2, 0x03, 0x02, 0x0A, 0x00, 0x12, 0x03, 0x1A, 0x01,
                0x74})},
    });
    EXPECT_EQ(slot_sizes(empty_inner), (std::vector<std::uint32_t>{0, 0}));
    // The inner message, its phone-number request and that request's context, then the key.
    EXPECT_EQ(slot_sizes(comment), (std::vector<std::uint32_t>{8, 2, 0, 3}));

    Message m;
    m.comment_message = CommentMessage{};
    EXPECT_EQ(encode(m), bytes({0xEA, 0x04, 0x00}));
}

TEST(SmallChatRecords, PhoneNumberRequestAndPlaceholder) {
    Message request;
    request.request_phone_number_message = RequestPhoneNumberMessage{};
    Message placeholder;
    placeholder.placeholder_message =
        PlaceholderMessage{.type = PlaceholderType::MASK_LINKED_DEVICES};
    expect_golden<Message>({
        {"request without context", request, bytes({0xB2, 0x03, 0x00})},
        // The record is 2 bytes; the field adds 5.
        {"placeholder", placeholder, bytes({0x82, 0x05, 0x02, 0x08, 0x00})},
    });
    expect_golden<PlaceholderMessage>({
        {"its one value", {.type = PlaceholderType::MASK_LINKED_DEVICES}, bytes({0x08, 0x00})},
    });
    expect_golden<RequestPhoneNumberMessage>({
        {"empty context", {.context_info = ContextInfo{}}, bytes({0x0A, 0x00})},
    });

    EXPECT_FALSE(decode_record<PlaceholderMessage>(bytes({0x08, 0x01})).type);
    EXPECT_EQ(record_error<RequestPhoneNumberMessage>(bytes({0x08, 0x00})),
              "wire type mismatch on field 1: expected 2, got 0");
}

// ---------------------------------------------------------------------------------------------
// All of them in one message

TEST(StatusChatRecords, WellFilledMessageRoundTrip) {
    Message quoted_text;
    quoted_text.conversation = "quoted";

    Message m;
    m.group_invite_message = GroupInviteMessage{.group_jid = "123@g.us",
                                                .invite_code = "code",
                                                .invite_expiration = 1'700'000'000,
                                                .group_name = "Group",
                                                .jpeg_thumbnail = Bytes{0xFF, 0xD8},
                                                .caption = "join",
                                                .context_info = ContextInfo{},
                                                .group_type = GroupInviteGroupType::PARENT};
    m.device_sent_message =
        DeviceSentMessage{.destination_jid = "456@s", .message = quoted_text, .phash = "2:abc"};
    m.keep_in_chat_message =
        KeepInChatMessage{.key = MessageKey{.remote_jid = "r", .from_me = true, .id = "1"},
                          .keep_type = KeepType::KEEP_FOR_ALL,
                          .timestamp_ms = 5};
    m.request_phone_number_message = RequestPhoneNumberMessage{.context_info = ContextInfo{}};
    m.enc_reaction_message = EncReactionMessage{.target_message_key = MessageKey{.id = "2"},
                                                .enc_payload = Bytes(16, 0x11),
                                                .enc_iv = Bytes(12, 0x22)};
    m.pin_in_chat_message = PinInChatMessage{.key = MessageKey{.participant = "p"},
                                             .type = PinInChatType::UNPIN_FOR_ALL,
                                             .sender_timestamp_ms = -2};
    m.enc_comment_message = EncCommentMessage{.enc_payload = Bytes{}};
    m.enc_event_response_message = EncEventResponseMessage{
        .event_creation_message_key = MessageKey{.id = "ev"}, .enc_iv = Bytes{0x01}};
    m.comment_message =
        CommentMessage{.message = quoted_text, .target_message_key = MessageKey{.id = "3"}};
    m.newsletter_admin_invite_message =
        NewsletterAdminInviteMessage{.newsletter_jid = "n@newsletter",
                                     .newsletter_name = "News",
                                     .caption = "",
                                     .invite_expiration = 0,
                                     .context_info = ContextInfo{}};
    m.placeholder_message = PlaceholderMessage{.type = PlaceholderType::MASK_LINKED_DEVICES};
    m.secret_encrypted_message =
        SecretEncryptedMessage{.target_message_key = MessageKey{},
                               .enc_payload = Bytes{0x09},
                               .secret_enc_type = SecretEncType::MESSAGE_SCHEDULE,
                               .remote_key_id = "k"};
    m.status_notification_message =
        StatusNotificationMessage{.response_message_key = MessageKey{.id = "4"},
                                  .original_message_key = MessageKey{.id = "5"},
                                  .type = StatusNotificationType::STATUS_ADD_YOURS};
    m.message_history_notice = MessageHistoryNotice{
        .context_info = ContextInfo{},
        .message_history_metadata = MessageHistoryMetadata{.history_receivers = {"a", ""}},
        .bot_history_share_sync_metadata = BotHistoryShareSyncMetadata{
            .bot_jid = "bot",
            .history_share_cutoff_timestamp = 10,
            .history_share_messages = {
                HistoryShareMessage{.stanza_id = "s1"},
                HistoryShareMessage{.message_secret_proof = Bytes(32, 0x33)}}}};
    m.status_question_answer_message =
        StatusQuestionAnswerMessage{.key = MessageKey{.id = "6"}, .text = "yes"};
    m.question_response_message = QuestionResponseMessage{.text = "no"};
    m.status_quoted_message = StatusQuotedMessage{.type = StatusQuotedMessageType::QUESTION_ANSWER,
                                                  .text = "q",
                                                  .thumbnail = Bytes{0x07},
                                                  .original_status_id = MessageKey{.id = "7"}};
    m.status_sticker_interaction_message = StatusStickerInteractionMessage{
        .key = MessageKey{}, .sticker_key = "st", .type = StatusStickerInteractionType::REACTION};
    m.newsletter_follower_invite_message_v2 = NewsletterFollowerInviteMessage{
        .newsletter_jid = "f@newsletter", .jpeg_thumbnail = Bytes{}, .context_info = ContextInfo{}};

    const Bytes encoded = encode(m);
    EXPECT_EQ(decode<Message>(encoded), m);
    EXPECT_EQ(encode(decode<Message>(encoded)), encoded);
}

}  // namespace
}  // namespace corvana_proto
