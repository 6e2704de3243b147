// Peer data operation requests, results and responses.

#include <cstdint>
#include <optional>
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
using test_support::decode_record;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::Golden;
using test_support::merge_into;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

using RequestType = PeerDataOperationRequestType;

Bytes varint(std::uint64_t value) {
    Bytes out;
    wire::write_varint(out, value);
    return out;
}

// `body` as field `tag` (a one- or two-byte key) with its length.
Bytes nested(const Bytes& tag, const Bytes& body) {
    return tag + varint(body.size()) + body;
}

// The other names the records go by.
static_assert(std::is_same_v<LinkPreviewResponseMetadata, PreviewMetadata>);
static_assert(std::is_same_v<BotAgentMetadata, WelcomeBotAgentMetadata>);
static_assert(std::is_same_v<DeepLinkMetadata, WelcomeDeepLinkMetadata>);
static_assert(
    std::is_same_v<CloudApiThreadControlNotificationContent, CloudApiNotificationContent>);

// ---------------------------------------------------------------------------------------------
// Request

TEST(PeerDataRequest, GoldenEncodings) {
    expect_golden<PeerDataOperationRequestMessage>({
        {"type 0 is written",
         {.peer_data_operation_request_type = RequestType::UPLOAD_STICKER},
         bytes({0x08, 0x00})},
        {"stickers to re-upload, an empty one included",
         {.request_sticker_reupload = {RequestStickerReupload{.file_sha256 = "ab"},
                                       RequestStickerReupload{}}},
         bytes({0x12, 0x04, 0x0A, 0x02, 0x61, 0x62, 0x12, 0x00})},
        {"url previews in list order",
         {.request_url_preview = {RequestUrlPreview{.url = "a"},
                                  RequestUrlPreview{.include_hq_thumbnail = true}}},
         bytes({0x1A, 0x03, 0x0A, 0x01, 0x61, 0x1A, 0x02, 0x10, 0x01})},
        {"negative message count",
         {.history_sync_on_demand_request = HistorySyncOnDemandRequest{.on_demand_msg_count = -1}},
         bytes({0x22, 0x0B, 0x20}) + minus_one},
        {"resend requests without and with a key",
         {.placeholder_message_resend_request = {PlaceholderMessageResendRequest{},
                                                 PlaceholderMessageResendRequest{
                                                     .message_key = MessageKey{.id = "k"}}}},
         bytes({0x2A, 0x00, 0x2A, 0x05, 0x0A, 0x03, 0x1A, 0x01, 0x6B})},
        {"full history with only a zero duration",
         {.full_history_sync_on_demand_request =
              FullHistorySyncOnDemandRequest{
                  .full_history_sync_on_demand_config =
                      FullHistorySyncOnDemandConfig{.history_duration_days = 0}}},
         bytes({0x32, 0x04, 0x1A, 0x02, 0x10, 0x00})},
        {"chunk retry",
         {.history_sync_chunk_retry_request =
              HistorySyncChunkRetryRequest{.sync_type = HistorySyncType::INITIAL_BOOTSTRAP,
                                           .regenerate_chunk = false}},
         bytes({0x42, 0x04, 0x08, 0x00, 0x20, 0x00})},
        {"flow action",
         {.galaxy_flow_action =
              GalaxyFlowAction{.type = GalaxyFlowActionType::DOWNLOAD_RESPONSES, .agm_id = "g"}},
         bytes({0x4A, 0x05, 0x08, 0x02, 0x2A, 0x01, 0x67})},
        {"the last field",
         {.biz_broadcast_insights_refresh_request =
              BizBroadcastInsightsRefreshRequest{.campaign_id = "c"}},
         bytes({0x62, 0x03, 0x0A, 0x01, 0x63})},
    });
}

TEST(PeerDataRequest, WellFilledRoundTripAndSlots) {
    const PeerDataOperationRequestMessage request{
        .peer_data_operation_request_type = RequestType::HISTORY_SYNC_CHUNK_RETRY,
        .request_sticker_reupload = {RequestStickerReupload{.file_sha256 = "ab"}},
        .request_url_preview = {RequestUrlPreview{.url = "u", .include_hq_thumbnail = true}},
        .history_sync_on_demand_request =
            HistorySyncOnDemandRequest{.chat_jid = "c",
                                       .oldest_msg_id = "m",
                                       .oldest_msg_from_me = false,
                                       .on_demand_msg_count = 50,
                                       .oldest_msg_timestamp_ms = 1700000000000,
                                       .account_lid = "l",
                                       .support_inline_response = true},
        .placeholder_message_resend_request = {PlaceholderMessageResendRequest{
            .message_key = MessageKey{.remote_jid = "r", .from_me = true, .id = "i"}}},
        .full_history_sync_on_demand_request =
            FullHistorySyncOnDemandRequest{
                .request_metadata = RequestMetadata{},
                .history_sync_config = HistorySyncConfig{},
                .full_history_sync_on_demand_config =
                    FullHistorySyncOnDemandConfig{.history_from_timestamp = 5,
                                                  .history_duration_days = 30}},
        .syncd_collection_fatal_recovery_request =
            SyncdCollectionFatalRecoveryRequest{.collection_name = "regular", .timestamp = 9},
        .history_sync_chunk_retry_request =
            HistorySyncChunkRetryRequest{.sync_type = HistorySyncType::ON_DEMAND,
                                         .chunk_order = 2,
                                         .chunk_notification_id = "n",
                                         .regenerate_chunk = true},
        .galaxy_flow_action = GalaxyFlowAction{.type = GalaxyFlowActionType::NOTIFY_LAUNCH,
                                               .flow_id = "f",
                                               .stanza_id = "s",
                                               .galaxy_flow_download_request_id = "d",
                                               .agm_id = "g"},
        .companion_canonical_user_nonce_fetch_request =
            CompanionCanonicalUserNonceFetchRequest{.registration_trace_id = "t"},
        .biz_broadcast_insights_contact_list_request =
            BizBroadcastInsightsContactListRequest{.campaign_id = "x"},
        .biz_broadcast_insights_refresh_request =
            BizBroadcastInsightsRefreshRequest{.campaign_id = "y"},
    };
    EXPECT_EQ(decode_record<PeerDataOperationRequestMessage>(encode_record(request)), request);

    // In field order; the resend element's slot comes before its key's, the full history
    // request's before its three records'.
    EXPECT_EQ(slot_sizes(request),
              (std::vector<std::uint32_t>{4, 5, 22, 10, 8, 10, 0, 0, 4, 11, 9, 14, 3, 3, 3}));
}

TEST(PeerDataRequest, UndeclaredEnumValuesAreDropped) {
    using Request = PeerDataOperationRequestMessage;
    EXPECT_EQ(decode_record<Request>(bytes({0x08, 0x0E})).peer_data_operation_request_type,
              RequestType::CONTACT_REFRESH_REQUEST);
    EXPECT_FALSE(decode_record<Request>(bytes({0x08, 0x0F})).peer_data_operation_request_type);
    EXPECT_EQ(
        decode_record<Request>(bytes({0x08, 0x03, 0x08, 0x0F})).peer_data_operation_request_type,
        RequestType::HISTORY_SYNC_ON_DEMAND);

    // The flow action type has no 0.
    struct Case {
        std::string_view name;
        Bytes input;
        std::optional<GalaxyFlowActionType> type;
    };
    const Case cases[] = {
        {"0 is no value", bytes({0x08, 0x00}), std::nullopt},
        {"1", bytes({0x08, 0x01}), GalaxyFlowActionType::NOTIFY_LAUNCH},
        {"2", bytes({0x08, 0x02}), GalaxyFlowActionType::DOWNLOAD_RESPONSES},
        {"3 is no value", bytes({0x08, 0x03}), std::nullopt},
        {"negative", bytes({0x08}) + minus_one, std::nullopt},
        {"a later 3 keeps the 2", bytes({0x08, 0x02, 0x08, 0x03}),
         GalaxyFlowActionType::DOWNLOAD_RESPONSES},
    };
    for (const auto& c : cases) {
        const Request request =
            decode_record<Request>(nested(bytes({0x4A}), c.input + bytes({0x12, 0x01, 0x66})));
        ASSERT_TRUE(request.galaxy_flow_action) << c.name;
        EXPECT_EQ(request.galaxy_flow_action->type, c.type) << c.name;
        EXPECT_EQ(request.galaxy_flow_action->flow_id, "f") << c.name;
    }

    // The chunk retry's history type takes 0 to 8.
    EXPECT_EQ(decode_record<HistorySyncChunkRetryRequest>(bytes({0x08, 0x08})).sync_type,
              HistorySyncType::MESSAGE_ACCESS_STATUS);
    EXPECT_FALSE(decode_record<HistorySyncChunkRetryRequest>(bytes({0x08, 0x09})).sync_type);
}

// ---------------------------------------------------------------------------------------------
// Results

TEST(PeerDataResult, GoldenEncodings) {
    expect_golden<PeerDataOperationResult>({
        {"upload result only",
         {.media_upload_result = MediaUploadResult::SUCCESS},
         bytes({0x08, 0x01})},
        {"upload result 0 is written",
         {.media_upload_result = MediaUploadResult::GENERAL_ERROR},
         bytes({0x08, 0x00})},
        {"present, empty meta nonce response",
         {.companion_meta_nonce_fetch_request_response = CompanionMetaNonceFetchRequestResponse{}},
         bytes({0x3A, 0x00})},
        {"two contacts in list order",
         {.biz_broadcast_insights_contact_list_response =
              BizBroadcastInsightsContactListResponse{
                  .campaign_id = "c",
                  .contacts = {BizBroadcastInsightsContact{
                                   .contact_jid = "a",
                                   .status = BizBroadcastInsightsContactStatus::READ},
                               BizBroadcastInsightsContact{
                                   .status = BizBroadcastInsightsContactStatus::SENT}}}},
         bytes({0x62, 0x0E, 0x0A, 0x01, 0x63, 0x1A, 0x05, 0x0A, 0x01, 0x61, 0x10, 0x02, 0x1A, 0x02,
                0x10, 0x00})},
        {"covered request ids, one field each",
         {.contact_refresh_response =
              ContactRefreshResponse{.covered_request_ids = {"a", ""}, .unique_contact_count = 0}},
         bytes({0x6A, 0x07, 0x0A, 0x01, 0x61, 0x0A, 0x00, 0x20, 0x00})},
        {"chunk retry response",
         {.history_sync_chunk_retry_response =
              HistorySyncChunkRetryResponse{
                  .response_code = HistorySyncChunkRetryResponseCode::DUPLICATED_REQUEST,
                  .can_recover = true}},
         bytes({0x52, 0x04, 0x20, 0x06, 0x28, 0x01})},
    });
    // A negative width takes ten bytes.
    expect_golden(LinkPreviewHqThumbnail{.thumb_width = -1, .thumb_height = 2},
                  bytes({0x30}) + minus_one + bytes({0x38, 0x02}));
}

TEST(PeerDataResult, WellFilledRoundTrip) {
    const PeerDataOperationResult result{
        .media_upload_result = MediaUploadResult::DECRYPTION_ERROR,
        .sticker_message = StickerMessage{.url = "s", .context_info = ContextInfo{}, .premium = -3},
        .link_preview_response =
            LinkPreviewResponse{.url = "u",
                                .title = "t",
                                .description = "d",
                                .thumb_data = Bytes{0xFF},
                                .match_text = "m",
                                .preview_type = "p",
                                .hq_thumbnail = LinkPreviewHqThumbnail{.direct_path = "p",
                                                                       .thumb_hash = "h",
                                                                       .enc_thumb_hash = "e",
                                                                       .media_key = Bytes{0x01},
                                                                       .media_key_timestamp_ms = 7,
                                                                       .thumb_width = -1,
                                                                       .thumb_height = 2},
                                .preview_metadata = PreviewMetadata{.is_business_verified = true,
                                                                    .provider_name = "n",
                                                                    .amount = "1",
                                                                    .offset = "0",
                                                                    .currency = "EUR"}},
        .placeholder_message_resend_response =
            PlaceholderMessageResendResponse{.web_message_info_bytes = Bytes{0x0A, 0x00}},
        .waffle_nonce_fetch_request_response =
            WaffleNonceFetchRequestResponse{.nonce = "a", .rv_ent_mxid = "b"},
        .full_history_sync_on_demand_request_response =
            FullHistorySyncOnDemandRequestResponse{
                .request_metadata = RequestMetadata{},
                .response_code =
                    FullHistorySyncOnDemandResponseCode::ERROR_MULTI_PROVIDER_NOT_CONFIGURED},
        .companion_meta_nonce_fetch_request_response =
            CompanionMetaNonceFetchRequestResponse{.nonce = "c"},
        .syncd_snapshot_fatal_recovery_response =
            SyncdSnapshotFatalRecoveryResponse{.collection_snapshot = Bytes{0x01, 0x02},
                                               .is_compressed = true},
        .companion_canonical_user_nonce_fetch_request_response =
            CompanionCanonicalUserNonceFetchRequestResponse{
                .nonce = "d", .rv_mxid = "e", .force_refresh = false},
        .history_sync_chunk_retry_response =
            HistorySyncChunkRetryResponse{
                .sync_type = HistorySyncType::INITIAL_BOOTSTRAP,
                .chunk_order = 1,
                .request_id = "r",
                .response_code = HistorySyncChunkRetryResponseCode::GENERATION_ERROR,
                .can_recover = false},
        .flow_responses_csv_bundle = FlowResponsesCsvBundle{.flow_id = "f",
                                                            .galaxy_flow_download_request_id = "g",
                                                            .file_name = "responses.csv",
                                                            .mimetype = "text/csv",
                                                            .file_sha256 = Bytes{0x01},
                                                            .media_key = Bytes{0x02},
                                                            .file_enc_sha256 = Bytes{0x03},
                                                            .direct_path = "/d",
                                                            .media_key_timestamp = -5,
                                                            .file_length = 1u << 20},
        .biz_broadcast_insights_contact_list_response =
            BizBroadcastInsightsContactListResponse{
                .campaign_id = "c",
                .timestamp_ms = 3,
                .contacts = {BizBroadcastInsightsContact{
                                 .contact_jid = "j",
                                 .status = BizBroadcastInsightsContactStatus::QUICK_REPLIED},
                             BizBroadcastInsightsContact{}}},
        .contact_refresh_response = ContactRefreshResponse{.covered_request_ids = {"a", ""},
                                                           .collection_version = 1,
                                                           .primary_duration_ms = 2,
                                                           .unique_contact_count = 3},
    };
    EXPECT_EQ(decode_record<PeerDataOperationResult>(encode_record(result)), result);
}

TEST(PeerDataResult, UndeclaredEnumValuesAreDropped) {
    // The upload result takes 0 to 3; the rest of the result still decodes.
    const PeerDataOperationResult four =
        decode_record<PeerDataOperationResult>(bytes({0x08, 0x04, 0x12, 0x00}));
    EXPECT_FALSE(four.media_upload_result);
    EXPECT_EQ(four.sticker_message, Box<StickerMessage>(StickerMessage{}));
    EXPECT_FALSE(
        decode_record<PeerDataOperationResult>(bytes({0x08}) + minus_one).media_upload_result);
    EXPECT_EQ(
        decode_record<PeerDataOperationResult>(bytes({0x08, 0x02, 0x08, 0x04})).media_upload_result,
        MediaUploadResult::NOT_FOUND);

    // The chunk retry response code has no 0.
    EXPECT_FALSE(decode_record<HistorySyncChunkRetryResponse>(bytes({0x20, 0x00})).response_code);
    EXPECT_FALSE(decode_record<HistorySyncChunkRetryResponse>(bytes({0x20, 0x07})).response_code);
    for (int code = 1; code <= 6; ++code) {
        EXPECT_EQ(decode_record<HistorySyncChunkRetryResponse>(bytes({0x20, code})).response_code,
                  static_cast<HistorySyncChunkRetryResponseCode>(code));
    }

    // The history type takes exactly 0 to 8.
    for (int type = 0; type <= 8; ++type) {
        EXPECT_EQ(decode_record<HistorySyncChunkRetryResponse>(bytes({0x08, type})).sync_type,
                  static_cast<HistorySyncType>(type));
    }
    EXPECT_FALSE(decode_record<HistorySyncChunkRetryResponse>(bytes({0x08, 0x09})).sync_type);

    EXPECT_FALSE(
        decode_record<FullHistorySyncOnDemandRequestResponse>(bytes({0x10, 0x08})).response_code);
    EXPECT_FALSE(decode_record<BizBroadcastInsightsContact>(bytes({0x10, 0x05})).status);
}

TEST(PeerDataResult, Decoding) {
    // Field 5 of a link preview is no field: skipped, whatever its wire type.
    const LinkPreviewResponse preview = decode_record<LinkPreviewResponse>(
        bytes({0x0A, 0x01, 0x75, 0x2A, 0x01, 0x7A, 0x28, 0x01, 0x32, 0x01, 0x6D}));
    EXPECT_EQ(preview, (LinkPreviewResponse{.url = "u", .match_text = "m"}));

    // Decoded contacts go after those the record held.
    BizBroadcastInsightsContactListResponse list{
        .contacts = {BizBroadcastInsightsContact{.contact_jid = "old"}}};
    EXPECT_EQ(merge_into(list, bytes({0x1A, 0x03, 0x0A, 0x01, 0x61, 0x1A, 0x02, 0x10, 0x01})),
              "merged");
    EXPECT_EQ(list.contacts, (std::vector<BizBroadcastInsightsContact>{
                                 {.contact_jid = "old"},
                                 {.contact_jid = "a"},
                                 {.status = BizBroadcastInsightsContactStatus::DELIVERED}}));

    // Byte fields are not checked as text.
    EXPECT_EQ(decode_record<LinkPreviewResponse>(bytes({0x22, 0x01, 0xFF})).thumb_data,
              Bytes{0xFF});
    EXPECT_EQ(decode_record<PlaceholderMessageResendResponse>(bytes({0x0A, 0x01, 0x80}))
                  .web_message_info_bytes,
              Bytes{0x80});
}

// ---------------------------------------------------------------------------------------------
// Response

TEST(PeerDataResponse, ResultsInListOrder) {
    const Golden<PeerDataOperationRequestResponseMessage> cases[] = {
        {"type, stanza and three results",
         {.peer_data_operation_request_type = RequestType::UPLOAD_STICKER,
          .stanza_id = "s",
          .peer_data_operation_result =
              {PeerDataOperationResult{.media_upload_result = MediaUploadResult::SUCCESS},
               PeerDataOperationResult{},
               PeerDataOperationResult{.companion_meta_nonce_fetch_request_response =
                                           CompanionMetaNonceFetchRequestResponse{}}}},
         bytes({0x08, 0x00, 0x12, 0x01, 0x73, 0x1A, 0x02, 0x08, 0x01, 0x1A, 0x00, 0x1A, 0x02, 0x3A,
                0x00})},
        {"results alone",
         {.peer_data_operation_result = {PeerDataOperationResult{}}},
         bytes({0x1A, 0x00})},
    };
    expect_golden(cases);

    // One slot per result, each followed by those of its records.
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{2, 0, 2, 0}));

    // Type 15 is dropped; 14 is the last type.
    using Response = PeerDataOperationRequestResponseMessage;
    EXPECT_FALSE(decode_record<Response>(bytes({0x08, 0x0F})).peer_data_operation_request_type);
    EXPECT_EQ(decode_record<Response>(bytes({0x08, 0x0E})).peer_data_operation_request_type,
              RequestType::CONTACT_REFRESH_REQUEST);
    EXPECT_EQ(
        decode_record<Response>(bytes({0x08, 0x07, 0x08, 0x0F})).peer_data_operation_request_type,
        RequestType::COMPANION_META_NONCE_FETCH);
}

TEST(PeerDataResponse, DecodeErrors) {
    using Response = PeerDataOperationRequestResponseMessage;
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"stanza id not UTF-8", record_error<Response>(bytes({0x12, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"link preview url not UTF-8, two levels down",
         record_error<Response>(bytes({0x1A, 0x05, 0x1A, 0x03, 0x0A, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"covered request id not UTF-8",
         record_error<ContactRefreshResponse>(bytes({0x0A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"result cut short", record_error<Response>(bytes({0x1A, 0x03, 0x08, 0x01})),
         "unexpected end of buffer"},
        {"result as a varint", record_error<Response>(bytes({0x18, 0x01})),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"request type as a length-delimited field",
         record_error<PeerDataOperationRequestMessage>(bytes({0x0A, 0x00})),
         "wire type mismatch on field 1: expected 0, got 2"},
        {"url preview flag as a length-delimited field",
         record_error<PeerDataOperationRequestMessage>(bytes({0x1A, 0x02, 0x12, 0x00})),
         "wire type mismatch on field 2: expected 0, got 2"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Notices and requests beside the operations

TEST(PeerDataNotices, GoldenEncodings) {
    expect_golden<RequestWelcomeMessageMetadata>({
        {"state EMPTY is written",
         {.local_chat_state = LocalChatState::EMPTY},
         bytes({0x08, 0x00})},
        {"absent state writes nothing", {}, Bytes{}},
        {"bot agent without a deep link",
         {.welcome_trigger = WelcomeTrigger::COMPANION_PAIRING,
          .bot_agent_metadata = WelcomeBotAgentMetadata{}},
         bytes({0x10, 0x01, 0x1A, 0x00})},
        {"every field",
         {.local_chat_state = LocalChatState::NON_EMPTY,
          .welcome_trigger = WelcomeTrigger::CHAT_OPEN,
          .bot_agent_metadata =
              WelcomeBotAgentMetadata{
                  .deep_link_metadata =
                      WelcomeDeepLinkMetadata{.token = "t", .client_public_key = Bytes{0xAB}}}},
         bytes(
             {0x08, 0x01, 0x10, 0x00, 0x1A, 0x08, 0x0A, 0x06, 0x0A, 0x01, 0x74, 0x12, 0x01, 0xAB})},
    });
    expect_golden<CloudApiThreadControlNotification>({
        {"status 0, content and flag",
         {.status = CloudApiThreadControlStatus::CLOUD_API_THREAD_CONTROL_STATUS_UNKNOWN,
          .notification_content = CloudApiNotificationContent{.extra_json = "{}"},
          .should_suppress_notification = true},
         bytes({0x08, 0x00, 0x2A, 0x04, 0x12, 0x02, 0x7B, 0x7D, 0x30, 0x01})},
        {"timestamps and numbers",
         {.sender_notification_timestamp_ms = -1, .consumer_lid = "l", .consumer_phone_number = ""},
         bytes({0x10}) + minus_one + bytes({0x1A, 0x01, 0x6C, 0x22, 0x00})},
    });
    expect_golden<AiMetadataOperation>({
        {"empty sync record", {.hatch_metadata_sync = HatchMetadataSync{}}, bytes({0x0A, 0x00})},
        {"sync record",
         {.hatch_metadata_sync =
              HatchMetadataSync{.data = Bytes{0x00}, .timestamp_ms = 1, .request_id = "r"}},
         bytes({0x0A, 0x08, 0x0A, 0x01, 0x00, 0x10, 0x01, 0x1A, 0x01, 0x72})},
    });
    expect_golden(
        MediaNotifyMessage{.express_path_url = "e", .file_enc_sha256 = Bytes{}, .file_length = 300},
        bytes({0x0A, 0x01, 0x65, 0x12, 0x00, 0x18, 0xAC, 0x02}));
    // The payload is kept as bytes.
    expect_golden(LidMigrationMappingSyncMessage{.encoded_mapping_payload = Bytes{0x0A, 0x00}},
                  bytes({0x0A, 0x02, 0x0A, 0x00}));
    // Zero and false are written.
    expect_golden(
        AiMediaCollectionMessage{
            .collection_id = "c", .expected_media_count = 0, .has_global_caption = false},
        bytes({0x0A, 0x01, 0x63, 0x10, 0x00, 0x18, 0x00}));
    expect_golden(MarkAsVerifiedAction{.user_jid_string = "u",
                                       .verified = true,
                                       .verified_identity_key = Bytes{0x05},
                                       .action_seq = 1},
                  bytes({0x0A, 0x01, 0x75, 0x10, 0x01, 0x1A, 0x01, 0x05, 0x20, 0x01}));
}

TEST(PeerDataNotices, Decoding) {
    // A present bot agent with no deep link stays present.
    const auto welcome = decode_record<RequestWelcomeMessageMetadata>(bytes({0x1A, 0x00}));
    ASSERT_TRUE(welcome.bot_agent_metadata);
    EXPECT_FALSE(welcome.bot_agent_metadata->deep_link_metadata);
    EXPECT_FALSE(welcome.local_chat_state);

    // Welcome enums take 0 and 1 only.
    EXPECT_FALSE(
        decode_record<RequestWelcomeMessageMetadata>(bytes({0x08, 0x02})).local_chat_state);
    EXPECT_EQ(decode_record<RequestWelcomeMessageMetadata>(bytes({0x10, 0x01, 0x10, 0x02}))
                  .welcome_trigger,
              WelcomeTrigger::COMPANION_PAIRING);

    // Status 4 keeps the earlier one; 3 is the last status.
    using Notification = CloudApiThreadControlNotification;
    EXPECT_EQ(decode_record<Notification>(bytes({0x08, 0x02, 0x08, 0x04})).status,
              CloudApiThreadControlStatus::CONTROL_TAKEN);
    EXPECT_FALSE(decode_record<Notification>(bytes({0x08, 0x04})).status);
    EXPECT_EQ(decode_record<Notification>(bytes({0x08, 0x03})).status,
              CloudApiThreadControlStatus::INFO);
}

TEST(AiQueryFanoutRecord, HoldsAWholeMessage) {
    const AiQueryFanout fanout{
        .message_key = MessageKey{}, .message = Message{.conversation = "hi"}, .timestamp = -1};
    expect_golden(fanout,
                  bytes({0x0A, 0x00, 0x12, 0x04, 0x0A, 0x02, 0x68, 0x69, 0x18}) + minus_one);
    EXPECT_EQ(slot_sizes(fanout), (std::vector<std::uint32_t>{0, 4}));

    // A message inside a wrapper inside the fanout's message comes back whole.
    Message inner;
    inner.conversation = "deep";
    Message outer;
    outer.ephemeral_message = FutureProofMessage{.message = inner};
    const AiQueryFanout wrapped{.message = outer};
    EXPECT_EQ(decode_record<AiQueryFanout>(encode_record(wrapped)), wrapped);
}

TEST(AiQueryFanoutRecord, DecodeIsBoundedByTheRecursionBudget) {
    // The fanout's message, then wrapper and message in turn: `levels` nested records in all.
    const auto chain = [](int levels) {
        Bytes body;
        for (int level = levels; level >= 2; --level) {
            // Even levels are wrappers (field 40 of a message), odd ones messages (field 1).
            body = nested(level % 2 == 0 ? bytes({0xC2, 0x02}) : bytes({0x0A}), body);
        }
        return nested(bytes({0x12}), body);
    };
    EXPECT_EQ(record_error<AiQueryFanout>(chain(100)), "decoded");
    EXPECT_EQ(record_error<AiQueryFanout>(chain(101)), "recursion limit exceeded");
}

}  // namespace
}  // namespace corvana_proto
