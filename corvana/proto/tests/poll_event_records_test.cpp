// Reactions, polls, calls, events and group root keys.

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
using test_support::decode_error;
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

using Slots = std::vector<std::uint32_t>;

const std::string bad_utf8 = "invalid UTF-8 in string field";

// The other names the records and enums go by.
static_assert(std::is_same_v<PollOption, PollCreationMessage::Option>);
static_assert(std::is_same_v<AddOption, PollCreationMessage::Option>);
static_assert(std::is_same_v<PollContentType, PollCreationMessage::PollContentType>);
static_assert(std::is_same_v<PollType, PollCreationMessage::PollType>);
static_assert(std::is_same_v<PollMetadata, Metadata>);
static_assert(std::is_same_v<PollUpdateMetadata, Metadata>);
static_assert(std::is_same_v<ScheduledCallType, ScheduledCallCreationMessage::CallType>);
static_assert(std::is_same_v<ScheduledCallEditType, ScheduledCallEditMessage::EditType>);
static_assert(std::is_same_v<CallLogParticipant, CallLogMessage::CallParticipant>);
static_assert(std::is_same_v<CallOutcome, CallLogMessage::CallOutcome>);
static_assert(std::is_same_v<CallLogCallType, CallLogMessage::CallType>);
static_assert(std::is_same_v<BCallMediaType, BCallMessage::MediaType>);
static_assert(std::is_same_v<ConditionalRevealMessageType,
                             ConditionalRevealMessage::ConditionalRevealMessageType>);
static_assert(std::is_same_v<GroupRootKey, GroupRootKeyShare::Key>);
// The result snapshot's poll type is the creation message's.
static_assert(std::is_same_v<decltype(PollResultSnapshotMessage::poll_type)::value_type, PollType>);

// ---------------------------------------------------------------------------------------------
// Poll creation

TEST(PollCreationMessageRecord, GoldenEncodings) {
    const Golden<PollCreationMessage> cases[] = {
        {"nothing set", {}, {}},
        {"option with both texts absent", {.options = {PollOption{}}}, bytes({0x1A, 0x00})},
        {"present poll type POLL", {.poll_type = PollType::POLL}, bytes({0x38, 0x00})},
        {"image content", {.poll_content_type = PollContentType::IMAGE}, bytes({0x30, 0x02})},
        {"zero selectable count", {.selectable_options_count = 0}, bytes({0x20, 0x00})},
        {"key bytes need not be UTF-8",
         {.enc_key = Bytes{0xFF, 0xFE}},
         bytes({0x0A, 0x02, 0xFF, 0xFE})},
        {"negative end time", {.end_time = -1}, bytes({0x48}) + minus_one},
        {"both switches",
         {.hide_participant_name = true, .allow_add_option = false},
         bytes({0x50, 0x01, 0x58, 0x00})},
        {"options, context, then the correct answer",
         {.options = {PollOption{.option_name = "a"}, PollOption{.option_hash = "h"}},
          .context_info = ContextInfo{},
          .correct_answer = PollOption{.option_name = "a"}},
         bytes({0x1A, 0x03, 0x0A, 0x01, 0x61, 0x1A, 0x03, 0x12, 0x01, 0x68, 0x2A, 0x00, 0x42, 0x03,
                0x0A, 0x01, 0x61})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[8].record), (Slots{3, 3, 0, 3}));

    // Three options and no correct answer: three slots before the context's.
    const PollCreationMessage three{
        .options = {PollOption{.option_name = "a"}, PollOption{}, PollOption{.option_hash = "hh"}},
        .context_info = ContextInfo{.stanza_id = "s"}};
    EXPECT_EQ(slot_sizes(three), (Slots{3, 0, 4, 3}));
}

TEST(PollCreationMessageRecord, Decoding) {
    // Options keep input order.
    const PollCreationMessage options =
        decode_record<PollCreationMessage>(bytes({0x1A, 0x03, 0x0A, 0x01, 0x63, 0x1A, 0x03, 0x0A,
                                                  0x01, 0x61, 0x1A, 0x03, 0x0A, 0x01, 0x62}));
    EXPECT_EQ(options.options, (std::vector<PollOption>{PollOption{.option_name = "c"},
                                                        PollOption{.option_name = "a"},
                                                        PollOption{.option_name = "b"}}));

    // Undeclared kinds are dropped; the rest decodes and an earlier value stays.
    EXPECT_EQ(decode_record<PollCreationMessage>(bytes({0x12, 0x01, 0x6E, 0x38, 0x02, 0x30, 0x03})),
              PollCreationMessage{.name = "n"});
    const PollCreationMessage kept =
        decode_record<PollCreationMessage>(bytes({0x38, 0x01, 0x38, 0x02, 0x30, 0x02, 0x30, 0x03}));
    EXPECT_EQ(kept.poll_type, PollType::QUIZ);
    EXPECT_EQ(kept.poll_content_type, PollContentType::IMAGE);

    // A second correct answer merges into the first.
    const PollCreationMessage answer = decode_record<PollCreationMessage>(
        bytes({0x42, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x68, 0x42, 0x03, 0x0A, 0x01, 0x62}));
    ASSERT_TRUE(answer.correct_answer);
    EXPECT_EQ(*answer.correct_answer, (PollOption{.option_name = "b", .option_hash = "h"}));
}

TEST(PollCreationMessageRecord, SameLayoutInAllFiveMessageFields) {
    const PollCreationMessage poll{.name = "n", .options = {PollOption{}}};
    const Bytes body = bytes({0x05, 0x12, 0x01, 0x6E, 0x1A, 0x00});
    const Golden<Message> cases[] = {
        {"49", {.poll_creation_message = poll}, bytes({0x8A, 0x03}) + body},
        {"60", {.poll_creation_message_v2 = poll}, bytes({0xE2, 0x03}) + body},
        {"64", {.poll_creation_message_v3 = poll}, bytes({0x82, 0x04}) + body},
        {"111", {.poll_creation_message_v5 = poll}, bytes({0xFA, 0x06}) + body},
        {"119", {.poll_creation_message_v6 = poll}, bytes({0xBA, 0x07}) + body},
    };
    expect_golden(cases);
}

// ---------------------------------------------------------------------------------------------
// Votes, added options and results

TEST(PollUpdateMessageRecord, GoldenEncodings) {
    const Golden<PollUpdateMessage> cases[] = {
        {"only the time", {.sender_timestamp_ms = 5}, bytes({0x20, 0x05})},
        {"empty vote", {.vote = PollUpdateMessage::EncryptedVote{}}, bytes({0x12, 0x00})},
        {"key, vote, metadata, time",
         {.poll_creation_message_key = MessageKey{.id = "i"},
          .vote =
              PollUpdateMessage::EncryptedVote{.enc_payload = Bytes{0x01}, .enc_iv = Bytes{0x02}},
          .metadata = Metadata{.poll_name_hash = Bytes{0x03}},
          .sender_timestamp_ms = -1},
         bytes({0x0A, 0x03, 0x1A, 0x01, 0x69, 0x12, 0x06, 0x0A, 0x01, 0x01, 0x12, 0x01, 0x02, 0x1A,
                0x03, 0x0A, 0x01, 0x03, 0x20}) +
             minus_one},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[2].record), (Slots{3, 6, 3}));

    // A vote carrying only its IV.
    const PollUpdateMessage update =
        decode_record<PollUpdateMessage>(bytes({0x12, 0x03, 0x12, 0x01, 0x07}));
    ASSERT_TRUE(update.vote);
    EXPECT_FALSE(update.vote->enc_payload);
    EXPECT_EQ(update.vote->enc_iv, Bytes{0x07});

    expect_golden(Message{.poll_update_message = PollUpdateMessage{.sender_timestamp_ms = 1}},
                  bytes({0x92, 0x03, 0x02, 0x20, 0x01}));
}

TEST(PollMetadataRecord, HashIsBytesStanzaIdIsText) {
    expect_golden(Metadata{.poll_name_hash = Bytes{0xFF}, .last_edit_stanza_id = ""},
                  bytes({0x0A, 0x01, 0xFF, 0x12, 0x00}));
    EXPECT_EQ(record_error<Metadata>(bytes({0x12, 0x01, 0xFF})), bad_utf8);
}

TEST(PollVoteRecord, OneFieldPerSelectedOption) {
    expect_golden(PollVote{.selected_options = {Bytes{0xFF}, Bytes{}, Bytes{0x01}}},
                  bytes({0x0A, 0x01, 0xFF, 0x0A, 0x00, 0x0A, 0x01, 0x01}));
    EXPECT_EQ(decode_record<PollVote>(Bytes{}), PollVote{});
}

TEST(PollAddOptionMessageRecord, EncodingAndDecoding) {
    // Only an empty metadata: the content's slot, then the metadata's.
    const Message empty_metadata{.poll_add_option_message =
                                     PollAddOptionMessage{.metadata = Metadata{}}};
    expect_golden(empty_metadata, bytes({0xCA, 0x07, 0x02, 0x1A, 0x00}));
    EXPECT_EQ(slot_sizes(empty_metadata), (Slots{2, 0}));

    const PollAddOptionMessage full{.poll_creation_message_key = MessageKey{.from_me = true},
                                    .add_option = AddOption{.option_name = "x"},
                                    .metadata = Metadata{.last_edit_stanza_id = "e"}};
    expect_golden(full, bytes({0x0A, 0x02, 0x10, 0x01, 0x12, 0x03, 0x0A, 0x01, 0x78, 0x1A, 0x03,
                               0x12, 0x01, 0x65}));
    EXPECT_EQ(slot_sizes(full), (Slots{2, 3, 3}));

    // A second option merges into the first.
    const PollAddOptionMessage merged = decode_record<PollAddOptionMessage>(
        bytes({0x12, 0x03, 0x0A, 0x01, 0x61, 0x12, 0x03, 0x12, 0x01, 0x68}));
    ASSERT_TRUE(merged.add_option);
    EXPECT_EQ(*merged.add_option, (AddOption{.option_name = "a", .option_hash = "h"}));
}

TEST(PollResultSnapshotMessageRecord, GoldenEncodings) {
    using Count = PollResultSnapshotMessage::OptionVoteCount;
    const Golden<PollResultSnapshotMessage> cases[] = {
        {"zero count written",
         {.poll_votes = {Count{.option_vote_count = 0}}},
         bytes({0x12, 0x02, 0x10, 0x00})},
        {"negative count, ten bytes",
         {.poll_votes = {Count{.option_vote_count = -1}}},
         bytes({0x12, 0x0B, 0x10}) + minus_one},
        {"votes, context, then type",
         {.name = "p",
          .poll_votes = {Count{.option_name = "a", .option_vote_count = 2},
                         Count{.option_name = "b"}},
          .context_info = ContextInfo{},
          .poll_type = PollType::QUIZ},
         bytes({0x0A, 0x01, 0x70, 0x12, 0x05, 0x0A, 0x01, 0x61, 0x10, 0x02, 0x12, 0x03, 0x0A, 0x01,
                0x62, 0x1A, 0x00, 0x20, 0x01})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[2].record), (Slots{5, 3, 0}));

    EXPECT_FALSE(decode_record<PollResultSnapshotMessage>(bytes({0x20, 0x02})).poll_type);
    EXPECT_EQ(decode_record<PollResultSnapshotMessage>(bytes({0x20, 0x01, 0x20, 0x02})).poll_type,
              PollType::QUIZ);

    const PollResultSnapshotMessage snapshot{.name = ""};
    const Golden<Message> fields[] = {
        {"88", {.poll_result_snapshot_message = snapshot}, bytes({0xC2, 0x05, 0x02, 0x0A, 0x00})},
        {"115",
         {.poll_result_snapshot_message_v3 = snapshot},
         bytes({0x9A, 0x07, 0x02, 0x0A, 0x00})},
    };
    expect_golden(fields);
}

// ---------------------------------------------------------------------------------------------
// Reactions

TEST(ReactionMessageRecord, StandsAlone) {
    const Golden<ReactionMessage> cases[] = {
        {"nothing set", {}, {}},
        {"present empty text", {.text = ""}, bytes({0x12, 0x00})},
        {"negative time, ten bytes", {.sender_timestamp_ms = -1}, bytes({0x20}) + minus_one},
        {"key, text, grouping key, time",
         {.key = MessageKey{.remote_jid = "r", .from_me = false},
          .text = "+",
          .grouping_key = "g",
          .sender_timestamp_ms = 1},
         bytes({0x0A, 0x05, 0x0A, 0x01, 0x72, 0x10, 0x00, 0x12, 0x01, 0x2B, 0x1A, 0x01, 0x67, 0x20,
                0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.record), c.encoded);
        EXPECT_EQ(decode<ReactionMessage>(c.encoded), c.record);
    }
    EXPECT_EQ(slot_sizes(cases[3].record), (Slots{5}));

    EXPECT_EQ(decode_error<ReactionMessage>(bytes({0x12, 0x01, 0xFF})), bad_utf8);
    // An unknown field is skipped and not written again.
    EXPECT_EQ(decode<ReactionMessage>(bytes({0x28, 0x01, 0x12, 0x00})),
              ReactionMessage{.text = ""});

    expect_golden(Message{.reaction_message = ReactionMessage{.text = ""}},
                  bytes({0xF2, 0x02, 0x02, 0x12, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Events

TEST(EventMessageRecord, EncodingAndDecoding) {
    const Golden<EventMessage> cases[] = {
        {"context first, then the name",
         {.context_info = ContextInfo{}, .name = "n"},
         bytes({0x0A, 0x00, 0x1A, 0x01, 0x6E})},
        {"location",
         {.location = LocationMessage{.name = "x"}},
         bytes({0x2A, 0x03, 0x1A, 0x01, 0x78})},
        {"reminder at zero offset",
         {.has_reminder = true, .reminder_offset_sec = 0},
         bytes({0x58, 0x01, 0x60, 0x00})},
        {"times", {.start_time = 1, .end_time = -1}, bytes({0x38, 0x01, 0x40}) + minus_one},
    };
    expect_golden(cases);

    // The context's slot and those inside it come before the location's.
    const EventMessage event{
        .context_info = ContextInfo{.stanza_id = "s"},
        .location = LocationMessage{.name = "x", .context_info = ContextInfo{}}};
    EXPECT_EQ(slot_sizes(event), (Slots{3, 6, 0}));

    // Any non-zero varint is true.
    const EventMessage canceled = decode_record<EventMessage>(bytes({0x10, 0x02}));
    EXPECT_EQ(canceled.is_canceled, true);
    EXPECT_EQ(encode_record(canceled), bytes({0x10, 0x01}));

    expect_golden(Message{.event_message = EventMessage{.is_canceled = false}},
                  bytes({0xDA, 0x04, 0x02, 0x10, 0x00}));
}

TEST(EventInviteMessageRecord, EncodingAndDecoding) {
    expect_golden(
        Message{.event_invite_message = EventInviteMessage{.is_canceled = false, .end_time = 5}},
        bytes({0xD2, 0x07, 0x04, 0x38, 0x00, 0x40, 0x05}));

    const Golden<EventInviteMessage> cases[] = {
        {"negative start", {.start_time = -1}, bytes({0x28}) + minus_one},
        {"context, thumbnail bytes, empty link",
         {.context_info = ContextInfo{}, .jpeg_thumbnail = Bytes{0xFF}, .call_link = ""},
         bytes({0x0A, 0x00, 0x22, 0x01, 0xFF, 0x4A, 0x00})},
        {"texts",
         {.event_id = "i", .event_title = "t", .caption = "c"},
         bytes({0x12, 0x01, 0x69, 0x1A, 0x01, 0x74, 0x32, 0x01, 0x63})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[1].record), (Slots{0}));
}

// ---------------------------------------------------------------------------------------------
// Calls

TEST(ScheduledCallRecords, EncodingAndDecoding) {
    expect_golden(
        ScheduledCallCreationMessage{
            .scheduled_timestamp_ms = 300, .call_type = ScheduledCallType::VIDEO, .title = ""},
        bytes({0x08, 0xAC, 0x02, 0x10, 0x02, 0x1A, 0x00}));
    EXPECT_FALSE(decode_record<ScheduledCallCreationMessage>(bytes({0x10, 0x03})).call_type);

    const Golden<ScheduledCallEditMessage> edits[] = {
        {"cancel without a key", {.edit_type = ScheduledCallEditType::CANCEL}, bytes({0x10, 0x01})},
        {"empty key, present UNKNOWN",
         {.key = MessageKey{}, .edit_type = ScheduledCallEditType::UNKNOWN},
         bytes({0x0A, 0x00, 0x10, 0x00})},
    };
    expect_golden(edits);

    // An undeclared edit kind is dropped; the key still decodes.
    EXPECT_EQ(
        decode_record<ScheduledCallEditMessage>(bytes({0x0A, 0x03, 0x1A, 0x01, 0x69, 0x10, 0x02})),
        ScheduledCallEditMessage{.key = MessageKey{.id = "i"}});

    const Golden<Message> fields[] = {
        {"61",
         {.scheduled_call_creation_message = ScheduledCallCreationMessage{}},
         bytes({0xEA, 0x03, 0x00})},
        {"65",
         {.scheduled_call_edit_message = ScheduledCallEditMessage{}},
         bytes({0x8A, 0x04, 0x00})},
    };
    expect_golden(fields);
}

TEST(CallLogMessageRecord, GoldenEncodings) {
    using Participant = CallLogParticipant;
    const Golden<CallLogMessage> cases[] = {
        {"no participants, no field 5", {.is_video = false}, bytes({0x08, 0x00})},
        {"participant with nothing set", {.participants = {Participant{}}}, bytes({0x2A, 0x00})},
        {"present CONNECTED", {.call_outcome = CallOutcome::CONNECTED}, bytes({0x10, 0x00})},
        {"zero duration", {.duration_secs = 0}, bytes({0x18, 0x00})},
        {"negative duration, ten bytes", {.duration_secs = -1}, bytes({0x18}) + minus_one},
        {"voice chat", {.call_type = CallLogCallType::VOICE_CHAT}, bytes({0x20, 0x02})},
        {"participants in order",
         {.participants = {Participant{.jid = "a"},
                           Participant{.call_outcome = CallOutcome::MISSED}}},
         bytes({0x2A, 0x03, 0x0A, 0x01, 0x61, 0x2A, 0x02, 0x10, 0x01})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[6].record), (Slots{3, 2}));
    EXPECT_EQ(slot_sizes(cases[0].record), Slots{});

    expect_golden(Message{.call_log_messsage = CallLogMessage{}}, bytes({0xAA, 0x04, 0x00}));
}

TEST(CallLogMessageRecord, Decoding) {
    EXPECT_FALSE(decode_record<CallLogMessage>(bytes({0x10, 0x08})).call_outcome);
    EXPECT_EQ(decode_record<CallLogMessage>(bytes({0x10, 0x07})).call_outcome,
              CallOutcome::SILENCED_UNKNOWN_CALLER);
    // A negative value falls outside the range too.
    EXPECT_FALSE(decode_record<CallLogMessage>(bytes({0x10}) + minus_one).call_outcome);
    EXPECT_FALSE(decode_record<CallLogMessage>(bytes({0x20, 0x03})).call_type);

    const CallLogMessage two =
        decode_record<CallLogMessage>(bytes({0x2A, 0x02, 0x10, 0x01, 0x2A, 0x02, 0x10, 0x09}));
    EXPECT_EQ(two.participants,
              (std::vector<CallLogParticipant>{
                  CallLogParticipant{.call_outcome = CallOutcome::MISSED}, CallLogParticipant{}}));

    EXPECT_EQ(decode_record<CallLogMessage>(bytes({0x08, 0x80, 0x02})).is_video, true);
}

TEST(BCallMessageRecord, EncodingAndDecoding) {
    const Golden<BCallMessage> cases[] = {
        {"every field",
         {.session_id = "s",
          .media_type = BCallMediaType::AUDIO,
          .master_key = Bytes{0xFF},
          .caption = ""},
         bytes({0x0A, 0x01, 0x73, 0x10, 0x01, 0x1A, 0x01, 0xFF, 0x22, 0x00})},
        {"present UNKNOWN", {.media_type = BCallMediaType::UNKNOWN}, bytes({0x10, 0x00})},
    };
    expect_golden(cases);
    EXPECT_FALSE(decode_record<BCallMessage>(bytes({0x10, 0x03})).media_type);

    expect_golden(Message{.bcall_message = BCallMessage{}}, bytes({0xC2, 0x04, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Reveal, root keys and root secrets

TEST(ConditionalRevealMessageRecord, EncodingAndDecoding) {
    expect_golden(
        Message{.conditional_reveal_message =
                    ConditionalRevealMessage{.conditional_reveal_message_type =
                                                 ConditionalRevealMessageType::SCHEDULED_MESSAGE,
                                             .reveal_key_id = ""}},
        bytes({0xC2, 0x07, 0x04, 0x18, 0x01, 0x22, 0x00}));
    expect_golden(ConditionalRevealMessage{.enc_payload = Bytes{0xFF}, .enc_iv = Bytes{}},
                  bytes({0x0A, 0x01, 0xFF, 0x12, 0x00}));
    EXPECT_FALSE(decode_record<ConditionalRevealMessage>(bytes({0x18, 0x02}))
                     .conditional_reveal_message_type);
}

TEST(GroupRootKeyShareRecord, EncodingAndDecoding) {
    const Message one_key{.group_root_key_share =
                              GroupRootKeyShare{.keys = {GroupRootKey{.created_timestamp_ms = 1}}}};
    expect_golden(one_key, bytes({0xDA, 0x07, 0x04, 0x0A, 0x02, 0x20, 0x01}));
    EXPECT_EQ(slot_sizes(one_key), (Slots{4, 2}));

    const Message no_keys{.group_root_key_share = GroupRootKeyShare{}};
    expect_golden(no_keys, bytes({0xDA, 0x07, 0x00}));
    EXPECT_EQ(slot_sizes(no_keys), (Slots{0}));

    expect_golden(GroupRootKeyShare{.keys = {GroupRootKey{.group_root_key = Bytes{0xFF},
                                                          .key_id = "k",
                                                          .expiry_timestamp_ms = -1,
                                                          .created_timestamp_ms = 0},
                                             GroupRootKey{}}},
                  bytes({0x0A, 0x13, 0x0A, 0x01, 0xFF, 0x12, 0x01, 0x6B, 0x18}) + minus_one +
                      bytes({0x20, 0x00, 0x0A, 0x00}));

    // Three keys keep input order; a malformed third fails the decode and is not kept.
    const Bytes first_two = bytes({0x0A, 0x03, 0x12, 0x01, 0x61, 0x0A, 0x03, 0x12, 0x01, 0x62});
    const GroupRootKeyShare three =
        decode_record<GroupRootKeyShare>(first_two + bytes({0x0A, 0x03, 0x12, 0x01, 0x63}));
    ASSERT_EQ(three.keys.size(), 3u);
    EXPECT_EQ(three.keys[0].key_id, "a");
    EXPECT_EQ(three.keys[2].key_id, "c");

    const Bytes malformed = bytes({0xDA, 0x07, 0x0E}) + first_two + bytes({0x0A, 0x02, 0x12, 0x05});
    EXPECT_EQ(decode_error<Message>(malformed), "unexpected end of buffer");
    Message partial;
    EXPECT_FALSE(Message::merge_from(partial, malformed));
    ASSERT_TRUE(partial.group_root_key_share);
    EXPECT_EQ(partial.group_root_key_share->keys.size(), 2u);
}

TEST(RootSecretDistributeMessageRecord, EncodingAndDecoding) {
    expect_golden(
        Message{.root_secret_distribute_message = RootSecretDistributeMessage{.chat_jid = ""}},
        bytes({0xFA, 0x07, 0x02, 0x0A, 0x00}));
    expect_golden(RootSecretDistributeMessage{.chat_jid = "g"}, bytes({0x0A, 0x01, 0x67}));
}

// ---------------------------------------------------------------------------------------------
// Errors and a full message

TEST(PollEventRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        std::string error;
        std::string expected;
    } cases[] = {
        {"options sent as a varint", record_error<PollCreationMessage>(bytes({0x18, 0x01})),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"poll type sent length-delimited", record_error<PollCreationMessage>(bytes({0x3A, 0x00})),
         "wire type mismatch on field 7: expected 0, got 2"},
        {"poll name not UTF-8", record_error<PollCreationMessage>(bytes({0x12, 0x01, 0xFF})),
         bad_utf8},
        {"option hash not UTF-8", record_error<PollOption>(bytes({0x12, 0x01, 0xC3})), bad_utf8},
        {"vote count as fixed64",
         record_error<PollResultSnapshotMessage::OptionVoteCount>(bytes({0x11}) + repeat(0, 8)),
         "wire type mismatch on field 2: expected 0, got 1"},
        {"vote sent as a varint", record_error<PollUpdateMessage>(bytes({0x10, 0x01})),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"location sent as a varint", record_error<EventMessage>(bytes({0x28, 0x01})),
         "wire type mismatch on field 5: expected 2, got 0"},
        {"event title not UTF-8", record_error<EventInviteMessage>(bytes({0x1A, 0x01, 0x80})),
         bad_utf8},
        {"participant address not UTF-8",
         record_error<CallLogMessage>(bytes({0x2A, 0x03, 0x0A, 0x01, 0xFF})), bad_utf8},
        {"call title not UTF-8",
         record_error<ScheduledCallCreationMessage>(bytes({0x1A, 0x01, 0xFF})), bad_utf8},
        {"broadcast caption not UTF-8", record_error<BCallMessage>(bytes({0x22, 0x01, 0xFF})),
         bad_utf8},
        {"reveal key id not UTF-8",
         record_error<ConditionalRevealMessage>(bytes({0x22, 0x01, 0xFF})), bad_utf8},
        {"root key id not UTF-8", record_error<GroupRootKey>(bytes({0x12, 0x01, 0xFF})), bad_utf8},
        {"chat address not UTF-8",
         record_error<RootSecretDistributeMessage>(bytes({0x0A, 0x01, 0xFF})), bad_utf8},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(PollEventRecords, WellFilledMessageRoundTrip) {
    Message m;
    m.reaction_message = ReactionMessage{
        .key =
            MessageKey{
                .remote_jid = "chat@g.us", .from_me = true, .id = "ABC", .participant = "p@s"},
        .text = "\xE2\x9D\xA4",
        .grouping_key = "\xE2\x9D\xA4",
        .sender_timestamp_ms = 1'700'000'000'000};
    m.poll_creation_message_v3 =
        PollCreationMessage{.enc_key = Bytes(32, 0x11),
                            .name = "Lunch?",
                            .options = {PollOption{.option_name = "Yes", .option_hash = "h1"},
                                        PollOption{.option_name = "No", .option_hash = "h2"}},
                            .selectable_options_count = 1,
                            .context_info = ContextInfo{.stanza_id = "s"},
                            .poll_content_type = PollContentType::TEXT,
                            .poll_type = PollType::QUIZ,
                            .correct_answer = PollOption{.option_name = "Yes"},
                            .end_time = 1'800'000'000,
                            .hide_participant_name = false,
                            .allow_add_option = true};
    m.poll_update_message = PollUpdateMessage{
        .poll_creation_message_key = MessageKey{.id = "poll"},
        .vote = PollUpdateMessage::EncryptedVote{.enc_payload = Bytes(40, 0x22),
                                                 .enc_iv = Bytes(12, 0x33)},
        .metadata = Metadata{.poll_name_hash = Bytes(32, 0x44), .last_edit_stanza_id = "e"},
        .sender_timestamp_ms = -7};
    m.poll_result_snapshot_message_v3 =
        PollResultSnapshotMessage{.name = "Lunch?",
                                  .poll_votes = {PollResultSnapshotMessage::OptionVoteCount{
                                                     .option_name = "Yes", .option_vote_count = 3},
                                                 PollResultSnapshotMessage::OptionVoteCount{}},
                                  .context_info = ContextInfo{},
                                  .poll_type = PollType::POLL};
    m.poll_add_option_message =
        PollAddOptionMessage{.poll_creation_message_key = MessageKey{.remote_jid = "r"},
                             .add_option = AddOption{.option_name = "Maybe", .option_hash = "h3"},
                             .metadata = Metadata{}};
    m.scheduled_call_creation_message =
        ScheduledCallCreationMessage{.scheduled_timestamp_ms = 1'700'000'360'000,
                                     .call_type = ScheduledCallType::VOICE,
                                     .title = "Standup"};
    m.scheduled_call_edit_message = ScheduledCallEditMessage{
        .key = MessageKey{.id = "call"}, .edit_type = ScheduledCallEditType::CANCEL};
    m.call_log_messsage = CallLogMessage{
        .is_video = true,
        .call_outcome = CallOutcome::ACCEPTED_ELSEWHERE,
        .duration_secs = 95,
        .call_type = CallLogCallType::SCHEDULED_CALL,
        .participants = {CallLogParticipant{.jid = "a@s", .call_outcome = CallOutcome::REJECTED},
                         CallLogParticipant{.jid = "b@s"}}};
    m.bcall_message = BCallMessage{.session_id = "sess",
                                   .media_type = BCallMediaType::VIDEO,
                                   .master_key = Bytes(16, 0x55),
                                   .caption = "live"};
    m.event_message = EventMessage{
        .context_info = ContextInfo{},
        .is_canceled = false,
        .name = "Party",
        .description = "Bring snacks",
        .location =
            LocationMessage{.degrees_latitude = 52.5, .degrees_longitude = 13.4, .name = "Park"},
        .join_link = "https://join",
        .start_time = 1'700'000'000,
        .end_time = 1'700'003'600,
        .extra_guests_allowed = true,
        .is_schedule_call = false,
        .has_reminder = true,
        .reminder_offset_sec = 900};
    m.event_invite_message = EventInviteMessage{.context_info = ContextInfo{.stanza_id = "x"},
                                                .event_id = "ev",
                                                .event_title = "Party",
                                                .jpeg_thumbnail = Bytes{0xFF, 0xD8},
                                                .start_time = 1'700'000'000,
                                                .caption = "come",
                                                .is_canceled = false,
                                                .end_time = 1'700'003'600,
                                                .call_link = "https://call"};
    m.conditional_reveal_message = ConditionalRevealMessage{
        .enc_payload = Bytes(20, 0x66),
        .enc_iv = Bytes(12, 0x77),
        .conditional_reveal_message_type = ConditionalRevealMessageType::SCHEDULED_MESSAGE,
        .reveal_key_id = "rk"};
    m.group_root_key_share =
        GroupRootKeyShare{.keys = {GroupRootKey{.group_root_key = Bytes(32, 0x88),
                                                .key_id = "k1",
                                                .expiry_timestamp_ms = 1'800'000'000'000,
                                                .created_timestamp_ms = 1'700'000'000'000},
                                   GroupRootKey{.key_id = "k2"}}};
    m.root_secret_distribute_message = RootSecretDistributeMessage{.chat_jid = "g@g.us"};

    const Bytes encoded = encode(m);
    EXPECT_EQ(decode<Message>(encoded), m);
}

}  // namespace
}  // namespace corvana_proto
