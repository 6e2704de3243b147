// Protocol control messages and their child records.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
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
using test_support::merge_into;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;
using test_support::tagged;

using Type = ProtocolMessage::Type;

// The other names these types go by.
static_assert(std::is_same_v<ProtocolMessageType, ProtocolMessage::Type>);
static_assert(std::is_same_v<AppStateSyncKeyId, KeyId>);
static_assert(std::is_same_v<SignatureUseCase, SignatureEnvelope::UseCase>);
static_assert(std::is_same_v<SignatureEnvelopeProof, SignatureEnvelope::Proof>);
static_assert(std::is_same_v<SignatureProof, SignatureEnvelope::Proof>);
static_assert(std::is_same_v<CertificateChainSki, SignatureEnvelope::CertificateSki>);
static_assert(std::is_same_v<CoexCollectionMutations, CoexCollectionMutation>);
static_assert(std::is_same_v<CoexBlob, CoexMutationBlob>);

template <class T>
Box<T> box(T record) {
    return Box<T>(std::move(record));
}

// A message edited `levels` times over: each level a protocol message whose replacement is the
// next level; the innermost replacement is an empty message.
Message edit_chain(int levels) {
    Message message;
    for (int i = 0; i < levels; ++i) {
        Message outer;
        outer.protocol_message = ProtocolMessage{.edited_message = std::move(message)};
        message = std::move(outer);
    }
    return message;
}

Bytes edit_chain_bytes(int levels) {
    Bytes message;
    for (int i = 0; i < levels; ++i)
        message = tagged(0x62, tagged(0x72, message));
    return message;
}

// ---------------------------------------------------------------------------------------------
// Protocol message

TEST(ProtocolMessageRecord, GoldenEncodings) {
    expect_golden<ProtocolMessage>({
        {"a revoke: key, type 0, zero and negative settings",
         {.key = MessageKey{.id = "a"},
          .type = Type::REVOKE,
          .ephemeral_expiration = 0,
          .ephemeral_setting_timestamp = -1,
          .timestamp_ms = 5},
         bytes({0x0A, 0x03, 0x1A, 0x01, 0x61, 0x10, 0x00, 0x20, 0x00, 0x28}) + minus_one +
             bytes({0x78, 0x05})},
        // Both take two-byte tags.
        {"only the AI metadata bytes and the after-read duration",
         {.ai_psi_metadata = Bytes{0x01}, .after_read_duration = 7},
         bytes({0xCA, 0x01, 0x01, 0x01, 0xE8, 0x01, 0x07})},
        {"empty nested records of fields 9 to 11, 30 and 33",
         {.initial_security_notification_setting_sync = InitialSecurityNotificationSettingSync{},
          .app_state_fatal_exception_notification = AppStateFatalExceptionNotification{},
          .disappearing_mode = DisappearingMode{},
          .chat_theme_setting = ChatThemeSetting{},
          .coex_state_sync = CoexStateSync{}},
         bytes({0x4A, 0x00, 0x52, 0x00, 0x5A, 0x00, 0xF2, 0x01, 0x00, 0x8A, 0x02, 0x00})},
        {"invoker and member label",
         {.invoker_jid = "j", .member_label = MemberLabel{.label = "l", .label_timestamp = 2}},
         bytes({0x9A, 0x01, 0x01, 0x6A, 0xDA, 0x01, 0x05, 0x0A, 0x01, 0x6C, 0x10, 0x02})},
    });
}

TEST(ProtocolMessageRecord, TypeKeepsOnlyDeclaredNumbers) {
    struct Case {
        std::string_view name;
        Bytes input;
        std::optional<Type> type;
    };
    const Case cases[] = {
        {"0 is a revoke", bytes({0x10, 0x00}), Type::REVOKE},
        {"14 is an edit", bytes({0x10, 0x0E}), Type::MESSAGE_EDIT},
        {"37, the highest", bytes({0x10, 0x25}), Type::COEX_STATE_SYNC},
        {"gap 1", bytes({0x10, 0x01}), std::nullopt},
        {"gap 2", bytes({0x10, 0x02}), std::nullopt},
        {"gap 12", bytes({0x10, 0x0C}), std::nullopt},
        {"gap 13", bytes({0x10, 0x0D}), std::nullopt},
        {"gap 15", bytes({0x10, 0x0F}), std::nullopt},
        {"gap 33", bytes({0x10, 0x21}), std::nullopt},
        {"38, past the end", bytes({0x10, 0x26}), std::nullopt},
        {"negative", bytes({0x10}) + minus_one, std::nullopt},
        {"a later declared value wins", bytes({0x10, 0x00, 0x10, 0x0E}), Type::MESSAGE_EDIT},
        {"a later undeclared value leaves the earlier", bytes({0x10, 0x0E, 0x10, 0x0C}),
         Type::MESSAGE_EDIT},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<ProtocolMessage>(c.input).type, c.type);
    }
}

TEST(ProtocolMessageRecord, NumbersThreeTwelveAndThirteenAreSkipped) {
    // Any well-formed wire type, and nothing of them is kept; nor of 34.
    const Bytes input = bytes({0x18, 0x05, 0x62, 0x02, 0x10, 0x00, 0x6D, 0x01, 0x02, 0x03, 0x04,
                               0x10, 0x03, 0x90, 0x02, 0x00});
    EXPECT_EQ(decode_record<ProtocolMessage>(input),
              (ProtocolMessage{.type = Type::EPHEMERAL_SETTING}));
}

TEST(ProtocolMessageRecord, EditedMessageNestsWholeMessages) {
    Message edit;
    edit.protocol_message =
        ProtocolMessage{.type = Type::MESSAGE_EDIT, .edited_message = Message{.conversation = "x"}};
    expect_golden<Message>({
        {"replacement text", edit, bytes({0x62, 0x07, 0x10, 0x0E, 0x72, 0x03, 0x0A, 0x01, 0x78})},
        // The replacement carries a protocol message of its own.
        {"two levels", edit_chain(2), bytes({0x62, 0x06, 0x72, 0x04, 0x62, 0x02, 0x72, 0x00})},
    });
    EXPECT_EQ(encode(edit_chain(3)), edit_chain_bytes(3));

    // The edited message's slots, and the slots inside it, come before those of later fields.
    Message with_label;
    with_label.protocol_message =
        ProtocolMessage{.edited_message = edit, .member_label = MemberLabel{.label = "l"}};
    EXPECT_EQ(slot_sizes(with_label), (std::vector<std::uint32_t>{17, 9, 7, 3, 3}));
    EXPECT_EQ(decode<Message>(encode(with_label)), with_label);
}

TEST(ProtocolMessageRecord, EachEditLevelCostsTwoLevels) {
    // A protocol message and the message it holds are one level each.
    EXPECT_EQ(decode<Message>(edit_chain_bytes(50)), edit_chain(50));
    EXPECT_EQ(decode_error<Message>(edit_chain_bytes(51)), "recursion limit exceeded");
}

TEST(ProtocolMessageRecord, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"invoker not UTF-8", record_error<ProtocolMessage>(bytes({0x9A, 0x01, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"type as a length-delimited field", record_error<ProtocolMessage>(bytes({0x12, 0x00})),
         "wire type mismatch on field 2: expected 0, got 2"},
        {"key share as a varint", record_error<ProtocolMessage>(bytes({0x38, 0x01})),
         "wire type mismatch on field 7: expected 2, got 0"},
        {"AI metadata bytes cut short",
         record_error<ProtocolMessage>(bytes({0xCA, 0x01, 0x02, 0x01})),
         "unexpected end of buffer"},
        {"collection name not UTF-8",
         record_error<ProtocolMessage>(bytes({0x52, 0x03, 0x0A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(ProtocolMessageRecord, WellFilledRoundTrip) {
    Message message;
    message.protocol_message =
        ProtocolMessage{
            .key = MessageKey{.remote_jid = "r", .from_me = true, .id = "i"},
            .type = Type::HISTORY_SYNC_NOTIFICATION,
            .ephemeral_expiration = 86400,
            .ephemeral_setting_timestamp = 1700000000,
            .history_sync_notification =
                HistorySyncNotification{.file_length = 10,
                                        .sync_type = HistorySyncType::RECENT,
                                        .full_history_sync_on_demand_request_metadata =
                                            RequestMetadata{.request_id = "q"},
                                        .message_access_status = MessageAccessStatus{}},
            .app_state_sync_key_share =
                AppStateSyncKeyShare{
                    .keys = {AppStateSyncKey{
                        .key_id = KeyId{.key_id = Bytes{0x01}},
                        .key_data = AppStateSyncKeyData{.key_data = Bytes{0x02, 0x03},
                                                        .fingerprint =
                                                            AppStateSyncKeyFingerprint{
                                                                .raw_id = 1,
                                                                .device_indexes = {0, 300}},
                                                        .timestamp = 9}}}},
            .app_state_sync_key_request = AppStateSyncKeyRequest{.key_ids = {KeyId{}, KeyId{}}},
            .initial_security_notification_setting_sync =
                InitialSecurityNotificationSettingSync{.security_notification_enabled = false},
            .app_state_fatal_exception_notification =
                AppStateFatalExceptionNotification{.collection_names = {"regular", ""},
                                                   .timestamp = 3},
            .disappearing_mode =
                DisappearingMode{.initiator = DisappearingMode::Initiator::INITIATED_BY_ME},
            .edited_message = Message{.conversation = "fixed"},
            .timestamp_ms = 1700000000123,
            .invoker_jid = "bot",
            .ai_psi_metadata = Bytes{},
            .member_label = MemberLabel{.label = "admin"},
            .after_read_duration = 30,
            .chat_theme_setting =
                ChatThemeSetting{.color_scheme_id = "dark",
                                 .wallpaper = box(CustomImage{.dim_level = 0.25f})},
            .coex_state_sync = CoexStateSync{
                .collection_mutations = {CoexCollectionMutation{
                    .collection = "c",
                    .mutations = {CoexMutation{.value = CoexMutationBlob{.blob = Bytes{0x04}},
                                               .operation = CoexMutationOperation::SET}}}}}};
    EXPECT_EQ(decode<Message>(encode(message)), message);
}

// ---------------------------------------------------------------------------------------------
// History sync

TEST(HistorySyncNotificationRecord, GoldenEncodingAndSlots) {
    const Golden<HistorySyncNotification> cases[] = {
        {"every field",
         {.file_sha256 = Bytes{0x01},
          .file_length = 2,
          .media_key = Bytes{0x03},
          .file_enc_sha256 = Bytes{0x04},
          .direct_path = "d",
          .sync_type = HistorySyncType::ON_DEMAND,
          .chunk_order = 7,
          .original_message_id = "o",
          .progress = 9,
          .oldest_msg_in_chunk_timestamp_sec = 10,
          .initial_hist_bootstrap_inline_payload = Bytes{},
          .peer_data_request_session_id = "s",
          .full_history_sync_on_demand_request_metadata =
              RequestMetadata{
                  .request_id = "r", .business_product = "b", .opaque_client_data = Bytes{0x05}},
          .enc_handle = "e",
          .message_access_status = MessageAccessStatus{.complete_access_granted = true}},
         bytes({0x0A, 0x01, 0x01, 0x10, 0x02, 0x1A, 0x01, 0x03, 0x22, 0x01, 0x04, 0x2A,
                0x01, 0x64, 0x30, 0x06, 0x38, 0x07, 0x42, 0x01, 0x6F, 0x48, 0x09, 0x50,
                0x0A, 0x5A, 0x00, 0x62, 0x01, 0x73, 0x6A, 0x09, 0x0A, 0x01, 0x72, 0x12,
                0x01, 0x62, 0x1A, 0x01, 0x05, 0x72, 0x01, 0x65, 0x7A, 0x02, 0x08, 0x01})},
        {"a present first sync type is written",
         {.sync_type = HistorySyncType::INITIAL_BOOTSTRAP},
         bytes({0x30, 0x00})},
        {"empty nested records",
         {.full_history_sync_on_demand_request_metadata = RequestMetadata{},
          .message_access_status = MessageAccessStatus{}},
         bytes({0x6A, 0x00, 0x7A, 0x00})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{9, 2}));
}

TEST(HistorySyncNotificationRecord, SyncTypeKeepsOnlyDeclaredNumbers) {
    EXPECT_EQ(decode_record<HistorySyncNotification>(bytes({0x30, 0x08})).sync_type,
              HistorySyncType::MESSAGE_ACCESS_STATUS);
    EXPECT_EQ(decode_record<HistorySyncNotification>(bytes({0x30, 0x02})).sync_type,
              HistorySyncType::HISTORY_SYNC_TYPE_FULL);
    EXPECT_FALSE(decode_record<HistorySyncNotification>(bytes({0x30, 0x09})).sync_type);
    EXPECT_EQ(decode_record<HistorySyncNotification>(bytes({0x30, 0x03, 0x30, 0x09})).sync_type,
              HistorySyncType::RECENT);
}

TEST(HistorySyncNotificationRecord, RequestMetadataDecoding) {
    // Last occurrence of each field wins; the opaque data is not checked as text.
    const HistorySyncNotification merged = decode_record<HistorySyncNotification>(
        bytes({0x6A, 0x06, 0x0A, 0x01, 0x61, 0x1A, 0x01, 0xFF, 0x6A, 0x03, 0x0A, 0x01, 0x62}));
    EXPECT_EQ(merged.full_history_sync_on_demand_request_metadata,
              (RequestMetadata{.request_id = "b", .opaque_client_data = Bytes{0xFF}}));
    EXPECT_EQ(record_error<HistorySyncNotification>(bytes({0x6A, 0x03, 0x12, 0x01, 0xFF})),
              "invalid UTF-8 in string field");
}

TEST(HistorySyncConfigRecord, GoldenEncodings) {
    expect_golden<HistorySyncConfig>({
        {"a present zero day limit", {.full_sync_days_limit = 0}, bytes({0x08, 0x00})},
        {"the largest quota",
         {.storage_quota_mb = 4294967295u},
         bytes({0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        // Fields 16 and up take two-byte tags.
        {"on demand ready", {.on_demand_ready = true}, bytes({0x80, 0x01, 0x01})},
        {"newsletters not supported", {.support_newsletter = false}, bytes({0xC8, 0x01, 0x00})},
        {"a present zero message count",
         {.initial_sync_max_messages_per_chat = 0},
         bytes({0xA0, 0x01, 0x00})},
        {"channel ids between fields 22 and 24",
         {.support_hatch_history = true,
          .supported_bot_channel_fbids = {"1", "22"},
          .support_inline_contacts = true},
         bytes({0xB0, 0x01, 0x01, 0xBA, 0x01, 0x01, 0x31, 0xBA, 0x01, 0x02, 0x32, 0x32, 0xC0, 0x01,
                0x01})},
        {"an empty channel id is written",
         {.supported_bot_channel_fbids = {""}},
         bytes({0xBA, 0x01, 0x00})},
        {"nothing set", {}, Bytes{}},
    });
}

TEST(HistorySyncConfigRecord, ChannelIdsKeepArrivalOrder) {
    // Two in a first occurrence of the enclosing field, one in a later one.
    const Bytes first = bytes({0xBA, 0x01, 0x01, 0x61, 0x08, 0x01, 0xBA, 0x01, 0x01, 0x62});
    const Bytes later = bytes({0xBA, 0x01, 0x01, 0x63});
    const HistorySyncConfig config = decode_record<HistorySyncConfig>(first + later);
    EXPECT_EQ(config.supported_bot_channel_fbids, (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(config.full_sync_days_limit, 1u);
}

// ---------------------------------------------------------------------------------------------
// App-state sync keys

TEST(AppStateSyncKeyRecords, EmptyElementsAreWritten) {
    expect_golden<ProtocolMessage>({
        {"a share of one empty key",
         {.app_state_sync_key_share = AppStateSyncKeyShare{.keys = {AppStateSyncKey{}}}},
         bytes({0x3A, 0x02, 0x0A, 0x00})},
        {"a request whose second id holds no bytes",
         {.app_state_sync_key_request =
              AppStateSyncKeyRequest{.key_ids = {KeyId{.key_id = Bytes{0xAA}}, KeyId{},
                                                 KeyId{.key_id = Bytes{0xBB}}}}},
         bytes(
             {0x42, 0x0C, 0x0A, 0x03, 0x0A, 0x01, 0xAA, 0x0A, 0x00, 0x0A, 0x03, 0x0A, 0x01, 0xBB})},
        {"an empty share writes only its own tag and length",
         {.app_state_sync_key_share = AppStateSyncKeyShare{}},
         bytes({0x3A, 0x00})},
    });
    expect_golden<AppStateSyncKeyData>({
        {"empty key bytes still written", {.key_data = Bytes{}}, bytes({0x0A, 0x00})},
        {"absent key bytes", {.timestamp = 4}, bytes({0x18, 0x04})},
        // The device indexes go as one packed run; an empty list writes nothing.
        {"fingerprint with indexes",
         {.fingerprint = AppStateSyncKeyFingerprint{.raw_id = 1, .device_indexes = {1, 300}}},
         bytes({0x12, 0x07, 0x08, 0x01, 0x1A, 0x03, 0x01, 0xAC, 0x02})},
        {"fingerprint without indexes",
         {.fingerprint = AppStateSyncKeyFingerprint{}},
         bytes({0x12, 0x00})},
    });
}

TEST(AppStateSyncKeyRecords, SlotsInWriteOrder) {
    const AppStateSyncKeyShare share{
        .keys = {AppStateSyncKey{
                     .key_id = KeyId{.key_id = Bytes{0x01}},
                     .key_data = AppStateSyncKeyData{.fingerprint = AppStateSyncKeyFingerprint{}}},
                 AppStateSyncKey{}}};
    // First key, its id, its data, the data's fingerprint, then the second key.
    EXPECT_EQ(slot_sizes(share), (std::vector<std::uint32_t>{9, 3, 2, 0, 0}));
    EXPECT_EQ(encode_record(share), bytes({0x0A, 0x09, 0x0A, 0x03, 0x0A, 0x01, 0x01, 0x12, 0x02,
                                           0x12, 0x00, 0x0A, 0x00}));
}

TEST(AppStateSyncKeyRecords, FingerprintIndexesPackedOrNot) {
    const AppStateSyncKeyData data = decode_record<AppStateSyncKeyData>(
        bytes({0x12, 0x08, 0x18, 0x05, 0x1A, 0x02, 0x06, 0x07, 0x18, 0x08}));
    ASSERT_TRUE(data.fingerprint);
    EXPECT_EQ(data.fingerprint->device_indexes, (std::vector<std::uint32_t>{5, 6, 7, 8}));
}

TEST(AppStateSyncKeyRecords, FatalExceptionAndSecuritySetting) {
    expect_golden<AppStateFatalExceptionNotification>({
        {"names in order, an empty one included",
         {.collection_names = {"a", ""}, .timestamp = 5},
         bytes({0x0A, 0x01, 0x61, 0x0A, 0x00, 0x10, 0x05})},
    });
    expect_golden<InitialSecurityNotificationSettingSync>({
        {"disabled is written", {.security_notification_enabled = false}, bytes({0x08, 0x00})},
    });
}

// ---------------------------------------------------------------------------------------------
// Signature envelope

TEST(SignatureEnvelopeRecord, GoldenEncodings) {
    using Proof = SignatureEnvelope::Proof;
    using UseCase = SignatureEnvelope::UseCase;
    expect_golden<SignatureEnvelope>({
        {"version, use case and signature",
         {.proofs = {Proof{
              .version = 1, .use_case = UseCase::RV_BOT_MSG, .signature = Bytes{1, 2}}}},
         bytes({0x0A, 0x08, 0x08, 0x01, 0x10, 0x01, 0x1A, 0x02, 0x01, 0x02})},
        {"an empty certificate and one key identifier",
         {.proofs = {Proof{.certificate_chain = {Bytes{}},
                           .certificate_chain_ski = {SignatureEnvelope::CertificateSki{
                               .use_case = UseCase::RV_FEATURE_PKI, .ski = Bytes{0xAA}}}}}},
         bytes({0x0A, 0x09, 0x22, 0x00, 0x2A, 0x05, 0x08, 0x05, 0x12, 0x01, 0xAA})},
        {"a negative version takes ten bytes",
         {.proofs = {Proof{.version = -1}}},
         bytes({0x0A, 0x0B, 0x08}) + minus_one},
        {"no proofs", {}, Bytes{}},
    });
}

TEST(SignatureEnvelopeRecord, SlotsInPreOrder) {
    using Proof = SignatureEnvelope::Proof;
    using Ski = SignatureEnvelope::CertificateSki;
    const SignatureEnvelope envelope{
        .proofs = {Proof{.certificate_chain_ski = {Ski{}, Ski{.ski = Bytes{0x01}}}},
                   Proof{.signature = Bytes{}}}};
    // A proof's slot, its key identifiers' slots, then the next proof's.
    EXPECT_EQ(slot_sizes(envelope), (std::vector<std::uint32_t>{7, 0, 3, 2}));
}

TEST(SignatureEnvelopeRecord, Decoding) {
    using UseCase = SignatureEnvelope::UseCase;
    // Use case 6 is dropped in both records; the certificates keep their order.
    const SignatureEnvelope envelope =
        decode_record<SignatureEnvelope>(bytes({0x0A, 0x0E, 0x10, 0x06, 0x22, 0x01, 0x01, 0x22,
                                                0x00, 0x22, 0x01, 0x03, 0x2A, 0x02, 0x08, 0x06}));
    ASSERT_EQ(envelope.proofs.size(), 1u);
    const auto& proof = envelope.proofs[0];
    EXPECT_FALSE(proof.use_case);
    EXPECT_EQ(proof.certificate_chain, (std::vector<Bytes>{Bytes{0x01}, Bytes{}, Bytes{0x03}}));
    ASSERT_EQ(proof.certificate_chain_ski.size(), 1u);
    EXPECT_FALSE(proof.certificate_chain_ski[0].use_case);
    // Written back without field 2.
    EXPECT_EQ(encode_record(envelope),
              bytes({0x0A, 0x0A, 0x22, 0x01, 0x01, 0x22, 0x00, 0x22, 0x01, 0x03, 0x2A, 0x00}));

    // An undeclared use case after a declared one leaves it.
    EXPECT_EQ(decode_record<SignatureEnvelope>(bytes({0x0A, 0x04, 0x10, 0x03, 0x10, 0x06}))
                  .proofs[0]
                  .use_case,
              UseCase::P2P_PILLS);
    // The version decodes back from ten bytes.
    EXPECT_EQ(
        decode_record<SignatureEnvelope>(bytes({0x0A, 0x0B, 0x08}) + minus_one).proofs[0].version,
        -1);
}

// ---------------------------------------------------------------------------------------------
// Chat theme

TEST(ChatThemeSettingRecord, GoldenEncodings) {
    expect_golden<ChatThemeSetting>({
        {"settings and a solid colour",
         {.setting_timestamp_ms = 1,
          .clear_theme = false,
          .color_scheme_id = "c",
          .wallpaper = box(SolidColor{.color_light = "a", .color_dark = "b"})},
         bytes({0x08, 0x01, 0x10, 0x00, 0x1A, 0x01, 0x63, 0x5A, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01,
                0x62})},
        {"an empty default wallpaper", {.wallpaper = box(DefaultWallpaper{})}, bytes({0x52, 0x00})},
        {"a doodle on the default wallpaper",
         {.wallpaper = box(DefaultWallpaper{.is_doodle_enabled = true})},
         bytes({0x52, 0x02, 0x08, 0x01})},
        // The dim level is four little-endian bytes.
        {"a stock image at half dim",
         {.wallpaper = box(StockImage{.dim_level = 0.5f})},
         bytes({0x62, 0x05, 0x15, 0x00, 0x00, 0x00, 0x3F})},
        {"a custom image",
         {.wallpaper = box(CustomImage{.direct_path = "p",
                                       .media_key = Bytes{0x01},
                                       .file_enc_sha256 = Bytes{},
                                       .file_sha256 = Bytes{0x02},
                                       .dim_level = 1.0f})},
         bytes({0x6A, 0x10, 0x0A, 0x01, 0x70, 0x12, 0x01, 0x01, 0x1A, 0x00, 0x22, 0x01, 0x02, 0x2D,
                0x00, 0x00, 0x80, 0x3F})},
        {"no wallpaper", {.clear_theme = true}, bytes({0x10, 0x01})},
    });
}

TEST(ChatThemeSettingRecord, WallpaperChoice) {
    constexpr auto solid = ChatThemeSetting::wallpaper_solid_color;
    constexpr auto stock = ChatThemeSetting::wallpaper_stock_image;

    // Another member replaces the one set; only the last is written.
    const ChatThemeSetting switched = decode_record<ChatThemeSetting>(
        bytes({0x5A, 0x03, 0x0A, 0x01, 0x61, 0x62, 0x03, 0x0A, 0x01, 0x73}));
    ASSERT_EQ(switched.wallpaper.index(), stock);
    EXPECT_EQ(*std::get<stock>(switched.wallpaper), StockImage{.stock_image_id = "s"});
    EXPECT_EQ(encode_record(switched), bytes({0x62, 0x03, 0x0A, 0x01, 0x73}));

    // The same member again merges into it.
    const ChatThemeSetting merged = decode_record<ChatThemeSetting>(
        bytes({0x5A, 0x06, 0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x5A, 0x03, 0x12, 0x01, 0x63}));
    ASSERT_EQ(merged.wallpaper.index(), solid);
    EXPECT_EQ(*std::get<solid>(merged.wallpaper),
              (SolidColor{.color_light = "a", .color_dark = "c"}));

    // A member that fails to decode leaves the one set before.
    ChatThemeSetting kept{.wallpaper = box(SolidColor{.color_light = "a"})};
    EXPECT_EQ(merge_into(kept, bytes({0x62, 0x04, 0x0A, 0x00, 0x10, 0x01})),
              "wire type mismatch on field 2: expected 5, got 0");
    ASSERT_EQ(kept.wallpaper.index(), solid);
    EXPECT_EQ(*std::get<solid>(kept.wallpaper), SolidColor{.color_light = "a"});

    // An empty default wallpaper decodes to a set member with the flag absent.
    const ChatThemeSetting plain = decode_record<ChatThemeSetting>(bytes({0x52, 0x00}));
    ASSERT_EQ(plain.wallpaper.index(), ChatThemeSetting::wallpaper_default_wallpaper);
    EXPECT_FALSE(std::get<ChatThemeSetting::wallpaper_default_wallpaper>(plain.wallpaper)
                     ->is_doodle_enabled);
}

TEST(ChatThemeSettingRecord, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"stock dim level as a varint", record_error<StockImage>(bytes({0x10, 0x01})),
         "wire type mismatch on field 2: expected 5, got 0"},
        {"custom dim level as a varint", record_error<CustomImage>(bytes({0x28, 0x01})),
         "wire type mismatch on field 5: expected 5, got 0"},
        {"wallpaper as a varint", record_error<ChatThemeSetting>(bytes({0x58, 0x01})),
         "wire type mismatch on field 11: expected 2, got 0"},
        {"colour not UTF-8", record_error<ChatThemeSetting>(bytes({0x5A, 0x03, 0x0A, 0x01, 0x80})),
         "invalid UTF-8 in string field"},
        {"dim level cut short", record_error<StockImage>(bytes({0x15, 0x00, 0x00})),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Coexistence state

TEST(CoexStateSyncRecord, GoldenEncodingAndSlots) {
    const Golden<CoexStateSync> cases[] = {
        {"an empty collection, then one with a mutation",
         {.collection_mutations = {CoexCollectionMutation{},
                                   CoexCollectionMutation{
                                       .collection = "c",
                                       .mutations = {CoexMutation{
                                           .index = CoexMutationBlob{.blob = Bytes{0x01}},
                                           .value = CoexMutationBlob{},
                                           .dirty_version = 2,
                                           .operation = CoexMutationOperation::REMOVE}}}}},
         bytes({0x0A, 0x00, 0x0A, 0x10, 0x0A, 0x01, 0x63, 0x12, 0x0B, 0x0A,
                0x03, 0x0A, 0x01, 0x01, 0x12, 0x00, 0x18, 0x02, 0x20, 0x01})},
    };
    expect_golden(cases);
    // Each collection, each mutation, then the mutation's blobs, in write order.
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{0, 16, 11, 3, 0}));
}

TEST(CoexStateSyncRecord, OperationKeepsAnyNumber) {
    struct Case {
        std::string_view name;
        Bytes encoded;
        std::optional<std::int32_t> raw;
        bool known;
    };
    const Case cases[] = {
        {"set", bytes({0x20, 0x00}), 0, true},
        {"remove", bytes({0x20, 0x01}), 1, true},
        {"undeclared 7", bytes({0x20, 0x07}), 7, false},
        {"negative, ten bytes", bytes({0x20}) + minus_one, -1, false},
        {"absent", Bytes{}, std::nullopt, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CoexMutation mutation = decode_record<CoexMutation>(c.encoded);
        ASSERT_EQ(mutation.operation.has_value(), c.raw.has_value());
        if (mutation.operation) {
            EXPECT_EQ(mutation.operation->raw, *c.raw);
            EXPECT_EQ(mutation.operation->known(), c.known);
        }
        // Written back as received.
        EXPECT_EQ(encode_record(mutation), c.encoded);
    }
    EXPECT_EQ(decode_record<CoexMutation>(bytes({0x20, 0x01})).operation->value(),
              CoexMutationOperation::REMOVE);
}

TEST(CoexStateSyncRecord, ElementsAreChargedToTheAllowance) {
    // Two collections, the second holding one mutation.
    const Bytes input = bytes({0x0A, 0x00, 0x0A, 0x02, 0x12, 0x00});
    const std::size_t needed = 2 * sizeof(CoexCollectionMutation) + sizeof(CoexMutation);
    for (std::size_t allowance : {needed, needed - 1}) {
        SCOPED_TRACE(allowance);
        DecodeBudget budget;
        budget.element_memory = allowance;
        CoexStateSync sync;
        const std::string result = merge_into(sync, input, DecodeContext::top_level(budget));
        if (allowance == needed) {
            EXPECT_EQ(result, "merged");
            ASSERT_EQ(sync.collection_mutations.size(), 2u);
            EXPECT_EQ(sync.collection_mutations[1].mutations.size(), 1u);
        } else {
            EXPECT_EQ(result, "element memory limit exceeded");
            EXPECT_EQ(sync.collection_mutations.size(), 1u);
        }
    }
}

}  // namespace
}  // namespace corvana_proto
