// The bot metadata a message carries.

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
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

// The short names the records also go by.
static_assert(std::is_same_v<PluginMetadata, BotPluginMetadata>);
static_assert(std::is_same_v<SuggestedPromptMetadata, BotSuggestedPromptMetadata>);
static_assert(std::is_same_v<PromptSuggestions, BotPromptSuggestions>);
static_assert(std::is_same_v<PromptSuggestion, BotPromptSuggestion>);
static_assert(std::is_same_v<SessionMetadata, BotSessionMetadata>);
static_assert(std::is_same_v<MemuMetadata, BotMemuMetadata>);
static_assert(std::is_same_v<ReminderMetadata, BotReminderMetadata>);
static_assert(std::is_same_v<ModelMetadata, BotModelMetadata>);
static_assert(std::is_same_v<BotFeatureQuota, BotFeatureQuotaMetadata>);
static_assert(std::is_same_v<SbsMetadata, UnifiedResponseSbsMetadata>);
// One layout, two types.
static_assert(!std::is_same_v<BotGroupMetadata, BotHistoryShareMetadata>);

// Every field of the record and of the records it holds here; those of other families empty.
BotMetadata filled_bot_metadata() {
    return BotMetadata{
        .persona_id = "persona",
        .plugin_metadata =
            BotPluginMetadata{.provider = BotPluginSearchProvider::SUPPORT,
                              .plugin_type = BotPluginType::SEARCH,
                              .thumbnail_cdn_url = "https://t",
                              .profile_photo_cdn_url = "https://p",
                              .search_provider_url = "https://s",
                              .reference_index = 3,
                              .expected_links_count = 4,
                              .search_query = "weather",
                              .parent_plugin_message_key = MessageKey{.remote_jid = "r", .id = "i"},
                              .deprecated_field = BotPluginType::REELS,
                              .parent_plugin_type = BotPluginType::UNKNOWN_PLUGIN,
                              .favicon_cdn_url = "https://f"},
        .suggested_prompt_metadata =
            BotSuggestedPromptMetadata{
                .suggested_prompts = {"one", "two"},
                .selected_prompt_index = 1,
                .prompt_suggestions =
                    BotPromptSuggestions{
                        .suggestions = {BotPromptSuggestion{.prompt = "p", .prompt_id = "1"},
                                        BotPromptSuggestion{}}},
                .selected_prompt_id = "1"},
        .invoker_jid = "invoker",
        .session_metadata =
            BotSessionMetadata{.session_id = "s", .session_source = BotSessionSource::VOICE},
        .memu_metadata = BotMemuMetadata{.face_images = {MediaBlobRef{}, MediaBlobRef{}}},
        .timezone = "Europe/Lisbon",
        .reminder_metadata = BotReminderMetadata{.request_message_key = MessageKey{.from_me = true},
                                                 .action = BotReminderAction::UPDATE,
                                                 .name = "call",
                                                 .next_trigger_timestamp = UINT64_MAX,
                                                 .frequency = BotReminderFrequency::BIWEEKLY},
        .model_metadata = BotModelMetadata{.model_type = BotModelType::RIVID_OZAR,
                                           .premium_model_status = BotPremiumModelStatus::AVAILABLE,
                                           .model_name_override = "m"},
        .message_disclaimer_text = "disclaimer",
        .progress_indicator_metadata = ProgressIndicatorMetadata{},
        .capability_metadata = CapabilityMetadata{},
        .imagine_metadata = ImagineMetadata{},
        .memory_metadata = MemoryMetadata{},
        .rendering_metadata = RenderingMetadata{},
        .bot_metrics_metadata = BotMetricsMetadata{},
        .bot_linked_accounts_metadata = BotLinkedAccountsMetadata{},
        .rich_response_sources_metadata = RichResponseSourcesMetadata{},
        .ai_conversation_context = Bytes{0x00, 0xFF},
        .bot_promotion_message_metadata = BotPromotionMessageMetadata{},
        .bot_mode_selection_metadata =
            BotModeSelectionMetadata{.mode = {BotSelectionMode::THINK_HARD_MODE},
                                     .override_mode = {7, 0}},
        .bot_quota_metadata =
            BotQuotaMetadata{.bot_feature_quota_metadata = {BotFeatureQuotaMetadata{
                                 .feature_type = BotFeatureType::REASONING_FEATURE,
                                 .remaining_quota = 5,
                                 .expiration_timestamp = 1700000000000}}},
        .bot_age_collection_metadata =
            BotAgeCollectionMetadata{.age_collection_eligible = true,
                                     .should_trigger_age_collection_on_client = false,
                                     .age_collection_type = AgeCollectionType::O18_BINARY},
        .conversation_starter_prompt_id = "starter",
        .bot_response_id = "response",
        .verification_metadata = SignatureEnvelope{},
        .unified_response_mutation =
            UnifiedResponseMutation{
                .sbs_metadata = UnifiedResponseSbsMetadata{.primary_response_id = "r",
                                                           .survey_cta_has_rendered = false},
                .media_details_metadata_list = {MediaDetailsMetadata{
                    .id = "m", .high_res_media = MediaBlobRef{}, .preview_media = MediaBlobRef{}}}},
        .bot_message_origin_metadata =
            BotMessageOriginMetadata{
                .origins = {BotMessageOrigin{
                    .type = BotMessageOriginType::BOT_MESSAGE_ORIGIN_TYPE_AI_INITIATED}}},
        .in_thread_survey_metadata = InThreadSurveyMetadata{},
        .bot_thread_info =
            BotThreadInfo{.server_info = BotThreadServerInfo{.title = "thread"},
                          .client_info = BotThreadClientInfo{.type = BotThreadType::SIDE_CHAT,
                                                             .source_chat_jid = "chat"}},
        .regenerate_metadata =
            RegenerateMetadata{.message_key = MessageKey{.id = "x"}, .response_timestamp_ms = -1},
        .session_transparency_metadata =
            SessionTransparencyMetadata{
                .disclaimer_text = "d",
                .hca_id = "h",
                .session_transparency_type = SessionTransparencyType::NY_AI_SAFETY_DISCLAIMER},
        .bot_document_message_metadata =
            BotDocumentMessageMetadata{.plugin_type = DocumentPluginType::OCR_AND_IMAGES},
        .bot_group_metadata =
            BotGroupMetadata{.participants_metadata = {ParticipantsMetadata{.bot_fbid = "1"}}},
        .bot_rendering_config_metadata =
            BotRenderingConfigMetadata{.bloks_versioning_id = "b", .pixel_density = 1.5},
        .bot_infrastructure_diagnostics =
            BotInfrastructureDiagnostics{.bot_backend = BotBackend::CLIPPY,
                                         .tools_used = {"search", "image"},
                                         .is_thinking = true},
        .ai_media_collection_metadata =
            AiMediaCollectionMetadata{.collection_id = "c", .upload_order_index = 2},
        .command_metadata = CommandMetadata{.command_name = "/imagine",
                                            .command_description = "Draw",
                                            .command_prompt = "a cat"},
        .resolved_tool_call_metadata =
            ResolvedToolCallMetadata{.tool_call_id = "t", .resolution_data_serialized = "{}"},
        .subscription_upsell_metadata =
            SubscriptionUpsellMetadata{.request_type = SubscriptionUpsellRequestType::IMAGE_GEN},
        .ptt_prompt_metadata = PttPromptMetadata{.transcript = "hello"},
        .bot_history_share_metadata =
            BotHistoryShareMetadata{.participants_metadata = {ParticipantsMetadata{}}},
        .internal_metadata = Bytes{0x09},
    };
}

// ---------------------------------------------------------------------------------------------
// The bot metadata record

TEST(BotMetadataRecord, GoldenEncodings) {
    expect_golden<BotMetadata>({
        {"only the internal metadata, under its two-byte tag",
         {.internal_metadata = Bytes{0x01, 0x02, 0x03}},
         bytes({0xBA, 0x3E, 0x03, 0x01, 0x02, 0x03})},
        {"empty internal metadata is written",
         {.internal_metadata = Bytes{}},
         bytes({0xBA, 0x3E, 0x00})},
        {"only the persona", {.persona_id = "abc"}, bytes({0x12, 0x03, 0x61, 0x62, 0x63})},
        {"internal metadata after everything else",
         {.persona_id = "p",
          .ptt_prompt_metadata = PttPromptMetadata{.transcript = "t"},
          .internal_metadata = Bytes{}},
         bytes({0x12, 0x01, 0x70, 0xD2, 0x02, 0x03, 0x0A, 0x01, 0x74, 0xBA, 0x3E, 0x00})},
        {"empty nested records, one- and two-byte tags",
         {.session_metadata = BotSessionMetadata{},
          .bot_mode_selection_metadata = BotModeSelectionMetadata{}},
         bytes({0x32, 0x00, 0xB2, 0x01, 0x00})},
        {"conversation context is bytes, not text",
         {.ai_conversation_context = Bytes{0xFF}},
         bytes({0xA2, 0x01, 0x01, 0xFF})},
        // The same body under two tags, into two record types.
        {"group participants, field 35",
         {.bot_group_metadata =
              BotGroupMetadata{.participants_metadata = {ParticipantsMetadata{}}}},
         bytes({0x9A, 0x02, 0x02, 0x0A, 0x00})},
        {"history share participants, field 43",
         {.bot_history_share_metadata =
              BotHistoryShareMetadata{.participants_metadata = {ParticipantsMetadata{}}}},
         bytes({0xDA, 0x02, 0x02, 0x0A, 0x00})},
    });
}

TEST(BotMetadataRecord, FilledRecordRoundTrips) {
    const BotMetadata filled = filled_bot_metadata();
    const Bytes encoded = encode_record(filled);
    EXPECT_EQ(decode_record<BotMetadata>(encoded), filled);

    // The persona comes first and the internal metadata last.
    ASSERT_GE(encoded.size(), 4u);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 2), bytes({0x12, 0x07}));
    EXPECT_EQ(Bytes(encoded.end() - 4, encoded.end()), bytes({0xBA, 0x3E, 0x01, 0x09}));
}

TEST(BotMetadataRecord, SlotsFollowTheWriteOrder) {
    // Each present record takes a slot, an empty one too, its own before those it holds.
    const BotMetadata record{.session_metadata = BotSessionMetadata{},
                             .bot_thread_info = BotThreadInfo{.client_info = BotThreadClientInfo{}},
                             .bot_history_share_metadata = BotHistoryShareMetadata{
                                 .participants_metadata = {ParticipantsMetadata{.bot_fbid = "b"}}}};
    EXPECT_EQ(slot_sizes(record), (std::vector<std::uint32_t>{0, 2, 0, 5, 3}));
}

TEST(BotMetadataRecord, Decoding) {
    // Field 1 is not declared: skipped in either wire type, and not written back.
    const BotMetadata with_field_one =
        decode_record<BotMetadata>(bytes({0x08, 0x05, 0x12, 0x01, 0x61, 0x0A, 0x02, 0x00, 0x00}));
    EXPECT_EQ(with_field_one, (BotMetadata{.persona_id = "a"}));
    EXPECT_EQ(encode_record(with_field_one), bytes({0x12, 0x01, 0x61}));

    // A nested record sent twice merges into one.
    const BotMetadata merged =
        decode_record<BotMetadata>(bytes({0x1A, 0x02, 0x08, 0x01, 0x1A, 0x02, 0x10, 0x02}));
    ASSERT_TRUE(merged.plugin_metadata);
    EXPECT_EQ(*merged.plugin_metadata, (BotPluginMetadata{.provider = BotPluginSearchProvider::BING,
                                                          .plugin_type = BotPluginType::SEARCH}));

    // The last internal metadata wins.
    EXPECT_EQ(decode_record<BotMetadata>(bytes({0xBA, 0x3E, 0x01, 0x01, 0xBA, 0x3E, 0x00}))
                  .internal_metadata,
              Bytes{});
}

TEST(BotMetadataRecord, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"persona not UTF-8", record_error<BotMetadata>(bytes({0x12, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"serialised tool data is text",
         record_error<ResolvedToolCallMetadata>(bytes({0x12, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"deep text not UTF-8",
         record_error<BotMetadata>(bytes({0xFA, 0x01, 0x05, 0x12, 0x03, 0x12, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"internal metadata as a varint", record_error<BotMetadata>(bytes({0xB8, 0x3E, 0x00})),
         "wire type mismatch on field 999: expected 2, got 0"},
        {"pixel density as a varint", record_error<BotRenderingConfigMetadata>(bytes({0x10, 0x00})),
         "wire type mismatch on field 2: expected 1, got 0"},
        {"override mode as a fixed32",
         record_error<BotModeSelectionMetadata>(bytes({0x15, 0x00, 0x00, 0x00, 0x00})),
         "wire type mismatch on field 2: expected 2, got 5"},
        {"plugin record cut short", record_error<BotMetadata>(bytes({0x1A, 0x01, 0x08})),
         "unexpected end of buffer"},
        {"pixel density cut short",
         record_error<BotRenderingConfigMetadata>(bytes({0x11, 0x00, 0x00, 0x00, 0x40})),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;

    // Bytes are not checked.
    EXPECT_EQ(decode_record<BotMetadata>(bytes({0xA2, 0x01, 0x01, 0xFF})).ai_conversation_context,
              Bytes{0xFF});
}

// ---------------------------------------------------------------------------------------------
// Plugins, prompts, sessions, reminders and models

TEST(BotPluginRecords, GoldenEncodings) {
    expect_golden<BotPluginMetadata>({
        {"every field; zero index and unknown type are written",
         {.provider = BotPluginSearchProvider::GOOGLE,
          .plugin_type = BotPluginType::REELS,
          .thumbnail_cdn_url = "t",
          .profile_photo_cdn_url = "p",
          .search_provider_url = "s",
          .reference_index = 0,
          .expected_links_count = 300,
          .search_query = "q",
          .parent_plugin_message_key = MessageKey{.from_me = true},
          .deprecated_field = BotPluginType::UNKNOWN_PLUGIN,
          .parent_plugin_type = BotPluginType::SEARCH,
          .favicon_cdn_url = "f"},
         bytes({0x08, 0x02, 0x10, 0x01, 0x1A, 0x01, 0x74, 0x22, 0x01, 0x70, 0x2A,
                0x01, 0x73, 0x30, 0x00, 0x38, 0xAC, 0x02, 0x4A, 0x01, 0x71, 0x52,
                0x02, 0x10, 0x01, 0x58, 0x00, 0x60, 0x02, 0x6A, 0x01, 0x66})},
    });
    expect_golden<BotSuggestedPromptMetadata>({
        {"prompts in order, one tag each; zero index written",
         {.suggested_prompts = {"a", "b"},
          .selected_prompt_index = 0,
          .prompt_suggestions =
              BotPromptSuggestions{
                  .suggestions = {BotPromptSuggestion{.prompt = "x", .prompt_id = "1"},
                                  BotPromptSuggestion{}}},
          .selected_prompt_id = ""},
         bytes({0x0A, 0x01, 0x61, 0x0A, 0x01, 0x62, 0x10, 0x00, 0x1A, 0x0A, 0x0A,
                0x06, 0x0A, 0x01, 0x78, 0x12, 0x01, 0x31, 0x0A, 0x00, 0x22, 0x00})},
    });
    expect_golden(
        BotSessionMetadata{.session_id = "s", .session_source = BotSessionSource::AI_HOME_SESSION},
        bytes({0x0A, 0x01, 0x73, 0x10, 0x07}));
    // Source none is written.
    expect_golden(BotSessionMetadata{.session_source = BotSessionSource::BOT_SESSION_SOURCE_NONE},
                  bytes({0x10, 0x00}));
    expect_golden<BotMemuMetadata>({
        {"two face images",
         {.face_images = {MediaBlobRef{}, MediaBlobRef{}}},
         bytes({0x0A, 0x00, 0x0A, 0x00})},
    });
    expect_golden<BotReminderMetadata>({
        {"every field",
         {.request_message_key = MessageKey{.id = "k"},
          .action = BotReminderAction::DELETE,
          .name = "n",
          .next_trigger_timestamp = std::uint64_t{1} << 40,
          .frequency = BotReminderFrequency::MONTHLY},
         bytes({0x0A, 0x03, 0x1A, 0x01, 0x6B, 0x10, 0x03, 0x1A, 0x01, 0x6E, 0x20, 0x80, 0x80, 0x80,
                0x80, 0x80, 0x20, 0x28, 0x05})},
    });
    expect_golden(
        BotModelMetadata{.model_type = BotModelType::RIVID_OZAR_PREMIUM,
                         .premium_model_status = BotPremiumModelStatus::QUOTA_EXCEED_LIMIT,
                         .model_name_override = "m"},
        bytes({0x08, 0x02, 0x10, 0x02, 0x1A, 0x01, 0x6D}));

    // The suggestions record, then one slot per suggestion.
    const BotSuggestedPromptMetadata prompts{
        .prompt_suggestions = BotPromptSuggestions{
            .suggestions = {BotPromptSuggestion{.prompt = "x"}, BotPromptSuggestion{}}}};
    EXPECT_EQ(slot_sizes(prompts), (std::vector<std::uint32_t>{7, 3, 0}));
}

TEST(BotPluginRecords, Decoding) {
    // Field 8 is not declared: skipped in either wire type.
    EXPECT_EQ(decode_record<BotPluginMetadata>(bytes({0x40, 0x05, 0x08, 0x01, 0x42, 0x01, 0x00})),
              (BotPluginMetadata{.provider = BotPluginSearchProvider::BING}));

    // Provider 4 is undeclared, and the three plugin-type fields take 0 to 2 only.
    EXPECT_EQ(
        decode_record<BotPluginMetadata>(bytes({0x08, 0x04, 0x10, 0x03, 0x58, 0x03, 0x60, 0x03})),
        BotPluginMetadata{});
    EXPECT_EQ(decode_record<BotPluginMetadata>(
                  bytes({0x08, 0x03, 0x08, 0x04, 0x10, 0x00, 0x58, 0x01, 0x60, 0x02, 0x60, 0x05})),
              (BotPluginMetadata{.provider = BotPluginSearchProvider::SUPPORT,
                                 .plugin_type = BotPluginType::UNKNOWN_PLUGIN,
                                 .deprecated_field = BotPluginType::REELS,
                                 .parent_plugin_type = BotPluginType::SEARCH}));

    // Suggestions from two occurrences of the record append, in order.
    const BotSuggestedPromptMetadata prompts = decode_record<BotSuggestedPromptMetadata>(
        bytes({0x1A, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0x61, 0x1A, 0x02, 0x0A, 0x00}));
    ASSERT_TRUE(prompts.prompt_suggestions);
    EXPECT_EQ(prompts.prompt_suggestions->suggestions,
              (std::vector<BotPromptSuggestion>{BotPromptSuggestion{.prompt = "a"},
                                                BotPromptSuggestion{}}));

    EXPECT_FALSE(decode_record<BotSessionMetadata>(bytes({0x10, 0x08})).session_source);
    EXPECT_FALSE(decode_record<BotModelMetadata>(bytes({0x08, 0x03})).model_type);
    EXPECT_FALSE(decode_record<BotModelMetadata>(bytes({0x10, 0x03})).premium_model_status);
}

TEST(BotPluginRecords, ReminderEnumsHaveNoZero) {
    struct Case {
        int value;
        bool action_declared;
        bool frequency_declared;
    };
    const Case cases[] = {{0, false, false}, {1, true, true},   {4, true, true},
                          {5, false, true},  {6, false, false}, {-1, false, false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        Bytes varint;
        wire::write_varint(varint, static_cast<std::uint64_t>(static_cast<std::int64_t>(c.value)));
        const BotReminderMetadata alone =
            decode_record<BotReminderMetadata>(bytes({0x10}) + varint + bytes({0x28}) + varint);
        EXPECT_EQ(alone.action, c.action_declared
                                    ? std::optional(static_cast<BotReminderAction>(c.value))
                                    : std::nullopt);
        EXPECT_EQ(alone.frequency, c.frequency_declared
                                       ? std::optional(static_cast<BotReminderFrequency>(c.value))
                                       : std::nullopt);

        // An undeclared value leaves the earlier one.
        const BotReminderMetadata after = decode_record<BotReminderMetadata>(
            bytes({0x10, 0x02, 0x28, 0x02, 0x10}) + varint + bytes({0x28}) + varint);
        if (!c.action_declared) {
            EXPECT_EQ(after.action, BotReminderAction::CREATE);
        }
        if (!c.frequency_declared) {
            EXPECT_EQ(after.frequency, BotReminderFrequency::DAILY);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Modes, quotas and age collection

TEST(BotModeRecords, GoldenEncodings) {
    expect_golden<BotModeSelectionMetadata>({
        {"modes and override, a tag per element",
         {.mode = {BotSelectionMode::THINK_HARD_MODE, BotSelectionMode::DEFAULT_MODE},
          .override_mode = {300}},
         bytes({0x08, 0x01, 0x08, 0x00, 0x10, 0xAC, 0x02})},
        // Not an enum: any number comes back as it was.
        {"largest override",
         {.override_mode = {4294967295u}},
         bytes({0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
    });
    expect_golden<BotQuotaMetadata>({
        {"a filled and an empty quota",
         {.bot_feature_quota_metadata = {BotFeatureQuotaMetadata{
                                             .feature_type = BotFeatureType::REASONING_FEATURE,
                                             .remaining_quota = 0,
                                             .expiration_timestamp = std::uint64_t{1} << 32},
                                         BotFeatureQuotaMetadata{}}},
         bytes(
             {0x0A, 0x0A, 0x08, 0x01, 0x10, 0x00, 0x18, 0x80, 0x80, 0x80, 0x80, 0x10, 0x0A, 0x00})},
    });
    expect_golden<BotAgeCollectionMetadata>({
        {"a present false is written",
         {.age_collection_eligible = false, .age_collection_type = AgeCollectionType::RVFFLE},
         bytes({0x08, 0x00, 0x18, 0x01})},
        {"every field",
         {.age_collection_eligible = true,
          .should_trigger_age_collection_on_client = true,
          .age_collection_type = AgeCollectionType::O18_BINARY},
         bytes({0x08, 0x01, 0x10, 0x01, 0x18, 0x00})},
    });
}

TEST(BotModeRecords, Decoding) {
    const BotModeSelectionMetadata expected{
        .mode = {BotSelectionMode::THINK_HARD_MODE, BotSelectionMode::DEFAULT_MODE},
        .override_mode = {300}};
    // Either field may also arrive packed.
    EXPECT_EQ(
        decode_record<BotModeSelectionMetadata>(bytes({0x0A, 0x02, 0x01, 0x00, 0x10, 0xAC, 0x02})),
        expected);
    EXPECT_EQ(decode_record<BotModeSelectionMetadata>(
                  bytes({0x08, 0x01, 0x08, 0x00, 0x12, 0x02, 0xAC, 0x02})),
              expected);

    // An undeclared mode is dropped, the others stay, whether packed or not.
    EXPECT_EQ(
        decode_record<BotModeSelectionMetadata>(bytes({0x08, 0x01, 0x08, 0x02, 0x08, 0x00})).mode,
        expected.mode);
    EXPECT_EQ(decode_record<BotModeSelectionMetadata>(bytes({0x0A, 0x03, 0x01, 0x02, 0x00})).mode,
              expected.mode);

    // An override keeps the low 32 bits of what it receives.
    EXPECT_EQ(decode_record<BotModeSelectionMetadata>(bytes({0x10, 0x85, 0x80, 0x80, 0x80, 0x10}))
                  .override_mode,
              (std::vector<std::uint32_t>{5}));

    EXPECT_FALSE(decode_record<BotAgeCollectionMetadata>(bytes({0x18, 0x02})).age_collection_type);
    EXPECT_FALSE(decode_record<BotFeatureQuotaMetadata>(bytes({0x08, 0x02})).feature_type);
}

// ---------------------------------------------------------------------------------------------
// Response mutations, origins, threads and the rest

TEST(BotResponseRecords, GoldenEncodings) {
    expect_golden<UnifiedResponseMutation>({
        {"survey and two media details",
         {.sbs_metadata = UnifiedResponseSbsMetadata{.primary_response_id = "r",
                                                     .survey_cta_has_rendered = true},
          .media_details_metadata_list = {MediaDetailsMetadata{.id = "a",
                                                               .high_res_media = MediaBlobRef{},
                                                               .preview_media = MediaBlobRef{}},
                                          MediaDetailsMetadata{.preview_media = MediaBlobRef{}}}},
         bytes({0x0A, 0x05, 0x0A, 0x01, 0x72, 0x10, 0x01, 0x12, 0x07, 0x0A,
                0x01, 0x61, 0x12, 0x00, 0x1A, 0x00, 0x12, 0x02, 0x1A, 0x00})},
    });
    expect_golden<BotMessageOriginMetadata>({
        {"a typed and an empty origin",
         {.origins = {BotMessageOrigin{
                          .type = BotMessageOriginType::BOT_MESSAGE_ORIGIN_TYPE_AI_INITIATED},
                      BotMessageOrigin{}}},
         bytes({0x0A, 0x02, 0x08, 0x00, 0x0A, 0x00})},
    });
    expect_golden<BotThreadInfo>({
        {"only the client info",
         {.client_info = BotThreadClientInfo{.type = BotThreadType::SIDE_CHAT}},
         bytes({0x12, 0x02, 0x08, 0x03})},
        {"both infos",
         {.server_info = BotThreadServerInfo{.title = "t"},
          .client_info =
              BotThreadClientInfo{.type = BotThreadType::INCOGNITO, .source_chat_jid = "j"}},
         bytes({0x0A, 0x03, 0x0A, 0x01, 0x74, 0x12, 0x05, 0x08, 0x02, 0x12, 0x01, 0x6A})},
    });
    expect_golden<RegenerateMetadata>({
        {"negative timestamp takes ten bytes",
         {.response_timestamp_ms = -1},
         bytes({0x10}) + minus_one},
        {"empty key",
         {.message_key = MessageKey{}, .response_timestamp_ms = 0},
         bytes({0x0A, 0x00, 0x10, 0x00})},
    });
    expect_golden<SessionTransparencyMetadata>({
        {"every field",
         {.disclaimer_text = "d",
          .hca_id = "",
          .session_transparency_type = SessionTransparencyType::NY_AI_SAFETY_DISCLAIMER},
         bytes({0x0A, 0x01, 0x64, 0x12, 0x00, 0x18, 0x01})},
    });
    expect_golden<BotDocumentMessageMetadata>({
        {"plugin type", {.plugin_type = DocumentPluginType::OCR_AND_IMAGES}, bytes({0x08, 0x01})},
    });
    expect_golden<BotGroupMetadata>({
        {"a named and an empty participant",
         {.participants_metadata = {ParticipantsMetadata{.bot_fbid = "1"}, ParticipantsMetadata{}}},
         bytes({0x0A, 0x03, 0x0A, 0x01, 0x31, 0x0A, 0x00})},
    });
    // The density is a fixed 64-bit value.
    expect_golden(BotRenderingConfigMetadata{.pixel_density = 2.0},
                  bytes({0x11, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x40}));
    expect_golden(BotRenderingConfigMetadata{.bloks_versioning_id = "b"},
                  bytes({0x0A, 0x01, 0x62}));
    expect_golden<BotInfrastructureDiagnostics>({
        {"every field, a present false included",
         {.bot_backend = BotBackend::CLIPPY, .tools_used = {"x", ""}, .is_thinking = false},
         bytes({0x08, 0x01, 0x12, 0x01, 0x78, 0x12, 0x00, 0x18, 0x00})},
    });
    // A zero index is written.
    expect_golden(AiMediaCollectionMetadata{.collection_id = "c", .upload_order_index = 0},
                  bytes({0x0A, 0x01, 0x63, 0x10, 0x00}));
    expect_golden<CommandMetadata>({
        {"every field",
         {.command_name = "n", .command_description = "d", .command_prompt = "p"},
         bytes({0x0A, 0x01, 0x6E, 0x12, 0x01, 0x64, 0x1A, 0x01, 0x70})},
    });
    expect_golden<ResolvedToolCallMetadata>({
        {"every field",
         {.tool_call_id = "i", .resolution_data_serialized = "{}"},
         bytes({0x0A, 0x01, 0x69, 0x12, 0x02, 0x7B, 0x7D})},
    });
    expect_golden<SubscriptionUpsellMetadata>({
        {"request type",
         {.request_type = SubscriptionUpsellRequestType::VIDEO_GEN},
         bytes({0x08, 0x03})},
    });
    expect_golden<PttPromptMetadata>({
        {"transcript", {.transcript = "hi"}, bytes({0x0A, 0x02, 0x68, 0x69})},
    });
}

TEST(BotResponseRecords, MediaDetailsSlots) {
    // Each element, then its own media references, high resolution before preview.
    const UnifiedResponseMutation mutation{
        .media_details_metadata_list = {
            MediaDetailsMetadata{
                .id = "a", .high_res_media = MediaBlobRef{}, .preview_media = MediaBlobRef{}},
            MediaDetailsMetadata{.preview_media = MediaBlobRef{}}}};
    EXPECT_EQ(slot_sizes(mutation), (std::vector<std::uint32_t>{7, 0, 0, 2, 0}));
}

TEST(BotResponseRecords, UndeclaredEnumValuesAreDropped) {
    // The client info stays, without a type.
    const BotThreadInfo thread = decode_record<BotThreadInfo>(bytes({0x12, 0x02, 0x08, 0x04}));
    ASSERT_TRUE(thread.client_info);
    EXPECT_EQ(*thread.client_info, BotThreadClientInfo{});

    // The origin enum has only 0.
    const BotMessageOriginMetadata origins =
        decode_record<BotMessageOriginMetadata>(bytes({0x0A, 0x02, 0x08, 0x01}));
    EXPECT_EQ(origins.origins, (std::vector<BotMessageOrigin>{BotMessageOrigin{}}));

    EXPECT_FALSE(
        decode_record<SessionTransparencyMetadata>(bytes({0x18, 0x02})).session_transparency_type);
    EXPECT_FALSE(decode_record<BotDocumentMessageMetadata>(bytes({0x08, 0x02})).plugin_type);
    EXPECT_FALSE(decode_record<BotInfrastructureDiagnostics>(bytes({0x08, 0x02})).bot_backend);
    EXPECT_EQ(
        decode_record<SubscriptionUpsellMetadata>(bytes({0x08, 0x02, 0x08, 0x04})).request_type,
        SubscriptionUpsellRequestType::IMAGE_GEN);
}

TEST(BotResponseRecords, GroupAndHistoryShareReadTheSameBytes) {
    const Bytes body = bytes({0x0A, 0x03, 0x0A, 0x01, 0x31});
    EXPECT_EQ(decode_record<BotGroupMetadata>(body).participants_metadata,
              decode_record<BotHistoryShareMetadata>(body).participants_metadata);
}

}  // namespace
}  // namespace corvana_proto
