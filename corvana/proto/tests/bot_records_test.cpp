// A bot's progress, capability, memory, metrics, survey and feedback records.

#include <cstdint>
#include <limits>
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
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

// The other names the records and enums go by.
static_assert(std::is_same_v<ProgressStep, ProgressStepMetadata>);
static_assert(std::is_same_v<ProgressIndicatorStep, ProgressStepMetadata>);
static_assert(std::is_same_v<ProgressStepSource, ProgressStepSourceMetadata>);
static_assert(std::is_same_v<ProgressIndicatorStepSource, ProgressStepSourceMetadata>);
static_assert(std::is_same_v<ProgressSection, ProgressStepSection>);
static_assert(std::is_same_v<ProgressIndicatorSection, ProgressStepSection>);
static_assert(std::is_same_v<ProgressSectionSource, ProgressSectionSourceMetadata>);
static_assert(std::is_same_v<ProgressIndicatorSectionSource, ProgressSectionSourceMetadata>);
static_assert(std::is_same_v<ProgressIndicatorStepStatus, ProgressStepStatus>);
static_assert(std::is_same_v<ProgressIndicatorStepSourceProvider, ProgressSourceProvider>);
static_assert(
    std::is_same_v<ProgressIndicatorSectionSourceProvider, ProgressSectionSourceProvider>);
static_assert(std::is_same_v<BotCapability, BotCapabilityType>);
static_assert(std::is_same_v<SurveyQuestion, InThreadSurveyQuestion>);
static_assert(std::is_same_v<SurveyQuestionOption, InThreadSurveyQuestionOption>);
static_assert(std::is_same_v<PrivacyStatementPart, InThreadSurveyPrivacyStatementPart>);
static_assert(std::is_same_v<BotFeedbackReportKind, BotFeedbackKindReport>);
static_assert(std::is_same_v<SideBySideSurveyAiAnalyticsData, SideBySideSurveyBotAiAnalyticsData>);
static_assert(std::is_same_v<SurveyCtaImpressionEvent, SideBySideSurveyCtaImpressionEvent>);
static_assert(std::is_same_v<SurveyCtaClickEvent, SideBySideSurveyCtaClickEvent>);
static_assert(std::is_same_v<SurveyCardImpressionEvent, SideBySideSurveyCardImpressionEvent>);
static_assert(std::is_same_v<SurveyResponseEvent, SideBySideSurveyResponseEvent>);
static_assert(std::is_same_v<SurveyAbandonEvent, SideBySideSurveyAbandonEvent>);
static_assert(std::is_same_v<MediaOrientationType, MediaBlobRef::OrientationType>);
// The two progress providers number alike but stay apart.
static_assert(!std::is_same_v<ProgressSourceProvider, ProgressSectionSourceProvider>);

// ---------------------------------------------------------------------------------------------
// Progress indicator

TEST(ProgressIndicatorRecords, GoldenEncodingAndSlots) {
    const Golden<ProgressIndicatorMetadata> cases[] = {
        {"a step with a source and a section with a source",
         {.steps_metadata = {ProgressStepMetadata{
              .status_title = "t",
              .sources_metadata = {ProgressStepSourceMetadata{
                  .provider = ProgressSourceProvider::PROGRESS_SOURCE_PROVIDER_GOOGLE,
                  .source_url = "u"}},
              .status = ProgressStepStatus::PLANNED,
              // False is present and written; the absent search flag is not.
              .is_reasoning = false,
              .sections = {ProgressStepSection{
                  .section_title = "s",
                  .section_body = "b",
                  .sources_metadata = {ProgressSectionSourceMetadata{
                      .title = "x", .provider = ProgressSectionSourceProvider::OTHER}}}}}},
          .estimated_completion_time = 5},
         bytes({0x12, 0x1D,                                      // step
                0x0A, 0x01, 0x74,                                // status title
                0x1A, 0x05, 0x10, 0x02, 0x1A, 0x01, 0x75,        // step source
                0x20, 0x01, 0x28, 0x00,                          // status, reasoning
                0x3A, 0x0D, 0x0A, 0x01, 0x73, 0x12, 0x01, 0x62,  // section title, body
                0x1A, 0x05, 0x0A, 0x01, 0x78, 0x10, 0x01,        // section source
                0x18, 0x05})},
        {"unknown values are written",
         {.steps_metadata = {ProgressStepMetadata{
              .status = ProgressStepStatus::PROGRESS_STEP_STATUS_UNKNOWN,
              .sections = {ProgressStepSection{
                  .sources_metadata = {ProgressSectionSourceMetadata{
                      .provider = ProgressSectionSourceProvider::UNKNOWN_PROVIDER}}}}}}},
         bytes({0x12, 0x08, 0x20, 0x00, 0x3A, 0x04, 0x1A, 0x02, 0x10, 0x00})},
    };
    expect_golden(cases);

    // The step, then inside it its source before its section and the section's source.
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{29, 5, 13, 5}));
}

TEST(ProgressIndicatorRecords, UndeclaredNumbersKeepThePreviousValue) {
    EXPECT_FALSE(decode_record<ProgressStepMetadata>(bytes({0x20, 0x04})).status);
    EXPECT_EQ(decode_record<ProgressStepMetadata>(bytes({0x20, 0x02, 0x20, 0x04})).status,
              ProgressStepStatus::EXECUTING);
    EXPECT_EQ(decode_record<ProgressStepMetadata>(bytes({0x20, 0x04, 0x20, 0x03})).status,
              ProgressStepStatus::FINISHED);

    EXPECT_FALSE(decode_record<ProgressStepSourceMetadata>(bytes({0x10, 0x04})).provider);
    EXPECT_EQ(decode_record<ProgressStepSourceMetadata>(bytes({0x10, 0x03, 0x10, 0x04})).provider,
              ProgressSourceProvider::PROGRESS_SOURCE_PROVIDER_BING);

    EXPECT_FALSE(decode_record<ProgressSectionSourceMetadata>(bytes({0x10, 0x04})).provider);
    EXPECT_EQ(
        decode_record<ProgressSectionSourceMetadata>(bytes({0x10, 0x03, 0x10, 0x04})).provider,
        ProgressSectionSourceProvider::PROGRESS_SECTION_SOURCE_PROVIDER_BING);
}

TEST(ProgressIndicatorRecords, WellFilledRoundTripKeepsOrder) {
    const ProgressIndicatorMetadata progress{
        .progress_description = "Searching",
        .steps_metadata =
            {ProgressStepMetadata{
                 .status_title = "Looking up",
                 .status_body = "two sources",
                 .sources_metadata = {ProgressStepSourceMetadata{
                                          .source_title = "first",
                                          .provider =
                                              ProgressSourceProvider::PROGRESS_SOURCE_PROVIDER_BING,
                                          .source_url = "https://a.example/"},
                                      ProgressStepSourceMetadata{.source_title = "second"}},
                 .status = ProgressStepStatus::FINISHED,
                 .is_reasoning = true,
                 .is_enhanced_search = false,
                 .sections = {ProgressStepSection{
                                  .section_title = "one",
                                  .sources_metadata =
                                      {ProgressSectionSourceMetadata{
                                           .title = "s1", .source_url = "u1", .fav_icon_url = "f1"},
                                       ProgressSectionSourceMetadata{
                                           .provider = ProgressSectionSourceProvider::
                                               PROGRESS_SECTION_SOURCE_PROVIDER_GOOGLE}}},
                              ProgressStepSection{.section_body = "two"}}},
             ProgressStepMetadata{.status = ProgressStepStatus::EXECUTING}},
        .estimated_completion_time = 1'700'000'000'000};
    EXPECT_EQ(decode_record<ProgressIndicatorMetadata>(encode_record(progress)), progress);
}

// ---------------------------------------------------------------------------------------------
// Capabilities, imagine, memory and rendering

TEST(CapabilityMetadataRecord, GoldenEncodings) {
    expect_golden<CapabilityMetadata>({
        {"none", {}, {}},
        {"one tag per element, also for 0",
         {.capabilities = {BotCapabilityType::PROGRESS_INDICATOR,
                           BotCapabilityType::BOT_CAPABILITY_TYPE_UNKNOWN,
                           BotCapabilityType::AI_RICH_RESPONSE_REMINDERS_ENABLED}},
         bytes({0x08, 0x01, 0x08, 0x00, 0x08, 0x45})},
    });
}

TEST(CapabilityMetadataRecord, DecodesPackedSingleAndMixed) {
    const std::vector<BotCapabilityType> expected{
        BotCapabilityType::PROGRESS_INDICATOR, BotCapabilityType::AI_MEMORY,
        BotCapabilityType::AI_RICH_RESPONSE_REMINDERS_ENABLED};
    const Bytes single = bytes({0x08, 0x01, 0x08, 0x04, 0x08, 0x45});
    struct Case {
        std::string_view name;
        Bytes input;
    };
    const Case cases[] = {
        {"packed", bytes({0x0A, 0x03, 0x01, 0x04, 0x45})},
        {"single", single},
        {"mixed", bytes({0x08, 0x01, 0x0A, 0x02, 0x04, 0x45})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const CapabilityMetadata decoded = decode_record<CapabilityMetadata>(c.input);
        EXPECT_EQ(decoded.capabilities, expected);
        // Always written back one tag per element.
        EXPECT_EQ(encode_record(decoded), single);
    }
}

TEST(CapabilityMetadataRecord, DropsUndeclaredElementsOneByOne) {
    const std::vector<BotCapabilityType> expected{
        BotCapabilityType::PROGRESS_INDICATOR,
        BotCapabilityType::AI_RICH_RESPONSE_REMINDERS_ENABLED};
    EXPECT_EQ(
        decode_record<CapabilityMetadata>(bytes({0x08, 0x01, 0x08, 0x46, 0x08, 0x45})).capabilities,
        expected);
    EXPECT_EQ(decode_record<CapabilityMetadata>(bytes({0x0A, 0x03, 0x01, 0x46, 0x45})).capabilities,
              expected);
}

TEST(ImagineMetadataRecord, GoldenAndUndeclaredType) {
    // Type 0 is written. (One call per case: a table of these trips a false GCC 12 warning.)
    expect_golden(ImagineMetadata{.imagine_type = ImagineType::IMAGINE_TYPE_UNKNOWN,
                                  .short_prompt = "p"},
                  bytes({0x08, 0x00, 0x12, 0x01, 0x70}));
    expect_golden(ImagineMetadata{.imagine_type = ImagineType::EDIT}, bytes({0x08, 0x04}));
    EXPECT_FALSE(decode_record<ImagineMetadata>(bytes({0x08, 0x05})).imagine_type);
    EXPECT_EQ(decode_record<ImagineMetadata>(bytes({0x08, 0x04, 0x08, 0x05})).imagine_type,
              ImagineType::EDIT);
}

TEST(MemoryMetadataRecord, GoldenEncodings) {
    expect_golden<MemoryMetadata>({
        {"one removed fact and a disclaimer",
         {.removed_facts = {MemoryFact{.fact = "f", .fact_id = "1"}}, .disclaimer = "d"},
         bytes({0x12, 0x06, 0x0A, 0x01, 0x66, 0x12, 0x01, 0x31, 0x1A, 0x01, 0x64})},
        {"empty facts on both lists",
         {.added_facts = {MemoryFact{}, MemoryFact{.fact_id = ""}},
          .removed_facts = {MemoryFact{}}},
         bytes({0x0A, 0x00, 0x0A, 0x02, 0x12, 0x00, 0x12, 0x00})},
    });

    // Interleaved occurrences land in their own lists, each in order.
    const MemoryMetadata decoded =
        decode_record<MemoryMetadata>(bytes({0x0A, 0x03, 0x0A, 0x01, 0x61, 0x12, 0x03, 0x0A, 0x01,
                                             0x62, 0x0A, 0x03, 0x0A, 0x01, 0x63}));
    EXPECT_EQ(decoded.added_facts,
              (std::vector<MemoryFact>{MemoryFact{.fact = "a"}, MemoryFact{.fact = "c"}}));
    EXPECT_EQ(decoded.removed_facts, (std::vector<MemoryFact>{MemoryFact{.fact = "b"}}));
}

TEST(RenderingMetadataRecord, GoldenEncodings) {
    expect_golden<RenderingMetadata>({
        {"a value, then its prompts in order",
         {.keywords = {RenderingKeyword{.value = "k", .associated_prompts = {"a", "b", ""}},
                       RenderingKeyword{}}},
         bytes({0x0A, 0x0B, 0x0A, 0x01, 0x6B, 0x12, 0x01, 0x61, 0x12, 0x01, 0x62, 0x12, 0x00, 0x0A,
                0x00})},
    });
}

// ---------------------------------------------------------------------------------------------
// Metrics, linked accounts, sources and promotions

TEST(BotMetricsMetadataRecord, GoldenAndUndeclaredNumbers) {
    // Every field; entry point 0 is written. (One call per case, as above.)
    expect_golden(
        BotMetricsMetadata{.destination_id = "d",
                           .destination_entry_point =
                               BotEntryPointOrigin::ASK_ZODA_ZO_NO_SEARCH_RESULTS,
                           .thread_origin = BotMetricsThreadOrigin::AI_TAB_THREAD},
        bytes({0x0A, 0x01, 0x64, 0x10, 0x29, 0x18, 0x01}));
    expect_golden(
        BotMetricsMetadata{.destination_entry_point = BotEntryPointOrigin::UNDEFINED_ENTRY_POINT},
        bytes({0x10, 0x00}));

    // The entry points have gaps: 42 to 44 and 48 to 53 are undeclared, as is 58.
    EXPECT_EQ(
        decode_record<BotMetricsMetadata>(bytes({0x10, 0x29, 0x10, 0x2A})).destination_entry_point,
        BotEntryPointOrigin::ASK_ZODA_ZO_NO_SEARCH_RESULTS);
    EXPECT_EQ(decode_record<BotMetricsMetadata>(bytes({0x10, 0x2D})).destination_entry_point,
              BotEntryPointOrigin::ZODA_ZO_SETTINGS);
    EXPECT_FALSE(decode_record<BotMetricsMetadata>(bytes({0x10, 0x3A})).destination_entry_point);

    // The thread origin has no 0.
    EXPECT_FALSE(decode_record<BotMetricsMetadata>(bytes({0x18, 0x00})).thread_origin);
    EXPECT_EQ(decode_record<BotMetricsMetadata>(bytes({0x18, 0x05, 0x18, 0x06})).thread_origin,
              BotMetricsThreadOrigin::ASK_ZODA_ZO_CONTEXT_MENU_THREAD);
}

TEST(BotLinkedAccountsMetadataRecord, GoldenEncodings) {
    expect_golden<BotLinkedAccountsMetadata>({
        {"an account with no type, raw tokens, a negative code",
         {.accounts = {BotLinkedAccount{},
                       BotLinkedAccount{.type = BotLinkedAccountType::BOT_LINKED_ACCOUNT_TYPE_1P}},
          .ac_auth_tokens = Bytes{0xFF, 0x00},
          .ac_error_code = -1},
         bytes({0x0A, 0x00, 0x0A, 0x02, 0x08, 0x00, 0x12, 0x02, 0xFF, 0x00, 0x18}) + minus_one},
        {"a positive code takes one byte", {.ac_error_code = 5}, bytes({0x18, 0x05})},
    });

    EXPECT_FALSE(decode_record<BotLinkedAccount>(bytes({0x08, 0x01})).type);
    EXPECT_EQ(decode_record<BotLinkedAccount>(bytes({0x08, 0x00, 0x08, 0x01})).type,
              BotLinkedAccountType::BOT_LINKED_ACCOUNT_TYPE_1P);
}

TEST(RichResponseSourcesRecords, GoldenAndUndeclaredProvider) {
    expect_golden<RichResponseSourcesMetadata>({
        {"two sources in order; citation 0 is written",
         {.sources = {RichResponseSource{
                          .provider =
                              RichResponseSourceProvider::RICH_RESPONSE_SOURCE_PROVIDER_OTHER,
                          .source_provider_url = "u",
                          .citation_number = 0,
                          .source_title = "t"},
                      RichResponseSource{
                          .thumbnail_cdn_url = "i", .source_query = "q", .favicon_cdn_url = ""}}},
         bytes({0x0A, 0x0A, 0x08, 0x04, 0x1A, 0x01, 0x75, 0x30, 0x00, 0x3A, 0x01,
                0x74, 0x0A, 0x08, 0x12, 0x01, 0x69, 0x22, 0x01, 0x71, 0x2A, 0x00})},
    });

    EXPECT_FALSE(decode_record<RichResponseSource>(bytes({0x08, 0x05})).provider);
    EXPECT_EQ(decode_record<RichResponseSource>(bytes({0x08, 0x01, 0x08, 0x05})).provider,
              RichResponseSourceProvider::RICH_RESPONSE_SOURCE_PROVIDER_BING);
}

TEST(BotPromotionMessageMetadataRecord, GoldenAndUndeclaredType) {
    expect_golden(
        BotPromotionMessageMetadata{.promotion_type = BotPromotionType::C50, .button_title = "b"},
        bytes({0x08, 0x01, 0x12, 0x01, 0x62}));
    EXPECT_EQ(
        decode_record<BotPromotionMessageMetadata>(bytes({0x08, 0x02, 0x08, 0x03})).promotion_type,
        BotPromotionType::SURVEY_PLATFORM);
}

// ---------------------------------------------------------------------------------------------
// In-thread survey

TEST(InThreadSurveyMetadataRecord, GoldenEncodingAndSlots) {
    const Golden<InThreadSurveyMetadata> cases[] = {
        {"questions with options, then the two-byte keys from 16 on",
         {.survey_title = "s",
          .questions = {InThreadSurveyQuestion{
              .question_text = "q",
              .question_options = {InThreadSurveyQuestionOption{.string_value = "a",
                                                                .numeric_value = 7},
                                   InThreadSurveyQuestionOption{}}}},
          .survey_continue_button_text = "c",
          .privacy_statement_parts = {InThreadSurveyPrivacyStatementPart{.text = "p", .url = ""}},
          .feedback_toast_text = "",
          .start_question_index = -1},
         bytes({0x5A, 0x01, 0x73,                                // title
                0x62, 0x0C, 0x0A, 0x01, 0x71,                    // question
                0x1A, 0x05, 0x0A, 0x01, 0x61, 0x10, 0x07,        // first option
                0x1A, 0x00,                                      // empty option
                0x6A, 0x01, 0x63,                                // continue button
                0x82, 0x01, 0x05, 0x0A, 0x01, 0x70, 0x12, 0x00,  // privacy part
                0x8A, 0x01, 0x00,                                // toast
                0x90, 0x01}) +
             minus_one},
    };
    expect_golden(cases);

    // The question, its two options, then the privacy part.
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{12, 5, 0, 5}));
}

TEST(InThreadSurveyMetadataRecord, WellFilledRoundTrip) {
    const InThreadSurveyMetadata survey{
        .tessa_session_id = "ts",
        .simon_session_id = "ss",
        .simon_survey_id = "sv",
        .tessa_root_id = "tr",
        .request_id = "r",
        .tessa_event = "e",
        .invitation_header_text = "Help us",
        .invitation_body_text = "Two questions",
        .invitation_cta_text = "Start",
        .invitation_cta_url = "https://survey.example/",
        .survey_title = "About this answer",
        .questions = {InThreadSurveyQuestion{
                          .question_text = "Was it useful?",
                          .question_id = "q1",
                          .question_options = {InThreadSurveyQuestionOption{
                                                   .string_value = "yes",
                                                   .numeric_value = 1,
                                                   .text_translated = "ja"},
                                               InThreadSurveyQuestionOption{.string_value = "no",
                                                                            .numeric_value = 0}}},
                      InThreadSurveyQuestion{.question_id = "q2"}},
        .survey_continue_button_text = "Next",
        .survey_submit_button_text = "Send",
        .privacy_statement_full = "Read the policy",
        .privacy_statement_parts = {InThreadSurveyPrivacyStatementPart{.text = "Read the "},
                                    InThreadSurveyPrivacyStatementPart{
                                        .text = "policy", .url = "https://policy.example/"}},
        .feedback_toast_text = "Thanks",
        .start_question_index = 1};
    EXPECT_EQ(decode_record<InThreadSurveyMetadata>(encode_record(survey)), survey);
}

// ---------------------------------------------------------------------------------------------
// Bot feedback

TEST(BotFeedbackMessageRecord, GoldenEncodings) {
    expect_golden<BotFeedbackMessage>({
        {"positive kind is written as 0",
         {.kind = BotFeedbackKind::BOT_FEEDBACK_POSITIVE},
         bytes({0x10, 0x00})},
        {"no kind writes no field 2", {.text = ""}, bytes({0x1A, 0x00})},
        {"largest negative kind takes ten bytes",
         {.kind_negative = std::numeric_limits<std::uint64_t>::max()},
         bytes({0x20}) + repeat(0xFF, 9) + bytes({0x01})},
        {"positive kind value and report kind",
         {.kind_positive = 1, .kind_report = BotFeedbackKindReport::GENERIC},
         bytes({0x28, 0x01, 0x30, 0x01})},
        {"the last kind",
         {.kind = BotFeedbackKind::BOT_FEEDBACK_NEGATIVE,
          .kind_report = BotFeedbackKindReport::BOT_FEEDBACK_KIND_REPORT_NONE},
         bytes({0x10, 0x0E, 0x30, 0x00})},
    });
}

TEST(BotFeedbackMessageRecord, SurveyEventsAndSlots) {
    const BotFeedbackMessage feedback{
        .message_key = MessageKey{.id = "m"},
        .side_by_side_survey_metadata = SideBySideSurveyMetadata{
            .survey_id = 2,
            .analytics_data = SideBySideSurveyAnalyticsData{.tessa_event = "e"},
            .zoda_zo_analytics_data = SideBySideSurveyBotAiAnalyticsData{
                .survey_id = 1,
                .cta_impression_event =
                    SideBySideSurveyCtaImpressionEvent{.is_survey_expired = true},
                .card_impression_event = SideBySideSurveyCardImpressionEvent{},
                .abandon_event =
                    SideBySideSurveyAbandonEvent{.abandon_dwell_time_ms_string = "9"}}}};
    expect_golden(feedback, bytes({0x0A, 0x03, 0x1A, 0x01, 0x6D,     // key
                                   0x3A, 0x16, 0x10, 0x02,           // survey
                                   0x42, 0x03, 0x0A, 0x01, 0x65,     // analytics
                                   0x4A, 0x0D, 0x08, 0x01,           // bot analytics
                                   0x2A, 0x02, 0x08, 0x01,           // cta impression
                                   0x3A, 0x00,                       // card impression
                                   0x4A, 0x03, 0x0A, 0x01, 0x39}));  // abandon
    // Key, survey, its analytics, its bot analytics, then the present events in field order.
    EXPECT_EQ(slot_sizes(feedback), (std::vector<std::uint32_t>{3, 22, 3, 13, 2, 0, 3}));
}

TEST(BotFeedbackMessageRecord, CardImpressionIsOnlyPresence) {
    // Alone in the bot analytics: field 9 of the survey, holding field 7 with length 0.
    const SideBySideSurveyMetadata only_card{
        .zoda_zo_analytics_data = SideBySideSurveyBotAiAnalyticsData{
            .card_impression_event = SideBySideSurveyCardImpressionEvent{}}};
    expect_golden(only_card, bytes({0x4A, 0x02, 0x3A, 0x00}));

    // Content inside it is skipped; it is still present, and written back empty.
    const SideBySideSurveyBotAiAnalyticsData with_content =
        decode_record<SideBySideSurveyBotAiAnalyticsData>(
            bytes({0x3A, 0x05, 0x08, 0x01, 0x12, 0x01, 0x78}));
    EXPECT_EQ(with_content, (SideBySideSurveyBotAiAnalyticsData{
                                .card_impression_event = SideBySideSurveyCardImpressionEvent{}}));
    EXPECT_EQ(encode_record(with_content), bytes({0x3A, 0x00}));
}

TEST(BotFeedbackMessageRecord, Decoding) {
    // Kind 15 and report kind 2 are undeclared and leave the earlier values.
    const BotFeedbackMessage kinds =
        decode_record<BotFeedbackMessage>(bytes({0x10, 0x01, 0x10, 0x0F, 0x30, 0x01, 0x30, 0x02}));
    EXPECT_EQ(kinds.kind, BotFeedbackKind::BOT_FEEDBACK_NEGATIVE_GENERIC);
    EXPECT_EQ(kinds.kind_report, BotFeedbackKindReport::GENERIC);
    const BotFeedbackMessage none =
        decode_record<BotFeedbackMessage>(bytes({0x10, 0x0F, 0x30, 0x02}));
    EXPECT_FALSE(none.kind);
    EXPECT_FALSE(none.kind_report);

    // A survey id wider than 32 bits keeps its low 32 bits.
    const Bytes wide_five = bytes({0x85, 0x80, 0x80, 0x80, 0x10});  // 2^32 + 5
    EXPECT_EQ(decode_record<SideBySideSurveyMetadata>(bytes({0x10}) + wide_five).survey_id, 5u);
    EXPECT_EQ(
        decode_record<SideBySideSurveyBotAiAnalyticsData>(bytes({0x08}) + wide_five).survey_id, 5u);

    // A second survey occurrence merges into the first.
    const BotFeedbackMessage merged = decode_record<BotFeedbackMessage>(
        bytes({0x3A, 0x02, 0x10, 0x03, 0x3A, 0x05, 0x42, 0x03, 0x12, 0x01, 0x66}));
    ASSERT_TRUE(merged.side_by_side_survey_metadata);
    EXPECT_EQ(*merged.side_by_side_survey_metadata,
              (SideBySideSurveyMetadata{
                  .survey_id = 3,
                  .analytics_data = SideBySideSurveyAnalyticsData{.tessa_session_fbid = "f"}}));
}

TEST(BotFeedbackMessageRecord, WellFilledRoundTrip) {
    const BotFeedbackMessage feedback{
        .message_key = MessageKey{.remote_jid = "bot@example", .from_me = false, .id = "3EB0"},
        .kind = BotFeedbackKind::BOT_FEEDBACK_NEGATIVE_HALLUCINATION_INTERNAL_ONLY,
        .text = "Not what I asked",
        .kind_negative = 1ull << 13,
        .kind_positive = 0,
        .kind_report = BotFeedbackKindReport::GENERIC,
        .side_by_side_survey_metadata = SideBySideSurveyMetadata{
            .selected_request_id = "req",
            .survey_id = 4'000'000'000u,
            .simon_session_fbid = "ss",
            .response_otid = "otid",
            .response_timestamp_ms_string = "1700000000000",
            .is_selected_response_primary = false,
            .message_id_to_edit = "edit",
            .analytics_data =
                SideBySideSurveyAnalyticsData{
                    .tessa_event = "e", .tessa_session_fbid = "ts", .simon_session_fbid = "ss"},
            .zoda_zo_analytics_data = SideBySideSurveyBotAiAnalyticsData{
                .survey_id = 9,
                .primary_response_id = "p",
                .test_arm_name = "arm",
                .timestamp_ms_string = "1700000000001",
                .cta_impression_event =
                    SideBySideSurveyCtaImpressionEvent{.is_survey_expired = false},
                .cta_click_event =
                    SideBySideSurveyCtaClickEvent{.is_survey_expired = true,
                                                  .click_dwell_time_ms_string = "250"},
                .card_impression_event = SideBySideSurveyCardImpressionEvent{},
                .response_event =
                    SideBySideSurveyResponseEvent{.response_dwell_time_ms_string = "1200",
                                                  .selected_response_id = "r2"},
                .abandon_event = SideBySideSurveyAbandonEvent{}}}};
    EXPECT_EQ(decode_record<BotFeedbackMessage>(encode_record(feedback)), feedback);
}

// ---------------------------------------------------------------------------------------------
// Media blob reference

TEST(MediaBlobRefRecord, GoldenAndOrientation) {
    expect_golden<MediaBlobRef>({
        {"every field",
         {.file_sha256 = "a",
          .media_key = "b",
          .file_enc_sha256 = "c",
          .direct_path = "/d",
          .media_key_timestamp = 5,
          .mimetype = "m",
          .orientation_type = MediaBlobRef::OrientationType::RIGHT},
         bytes({0x0A, 0x01, 0x61, 0x12, 0x01, 0x62, 0x1A, 0x01, 0x63, 0x22,
                0x02, 0x2F, 0x64, 0x28, 0x05, 0x32, 0x01, 0x6D, 0x38, 0x03})},
    });

    // No orientation 0.
    EXPECT_FALSE(decode_record<MediaBlobRef>(bytes({0x38, 0x00})).orientation_type);
    EXPECT_EQ(decode_record<MediaBlobRef>(bytes({0x38, 0x02, 0x38, 0x00})).orientation_type,
              MediaBlobRef::OrientationType::LEFT);
}

// ---------------------------------------------------------------------------------------------
// Decode errors

TEST(BotRecords, DecodeErrors) {
    struct Case {
        std::string_view name;
        std::string error;
        std::string_view expected;
    };
    const Case cases[] = {
        {"blob hash not UTF-8", record_error<MediaBlobRef>(bytes({0x0A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"prompt not UTF-8", record_error<RenderingKeyword>(bytes({0x12, 0x01, 0xC3})),
         "invalid UTF-8 in string field"},
        {"step as a varint", record_error<ProgressIndicatorMetadata>(bytes({0x10, 0x01})),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"feedback kind as a length-delimited field",
         record_error<BotFeedbackMessage>(bytes({0x12, 0x00})),
         "wire type mismatch on field 2: expected 0, got 2"},
        {"packed capabilities cut short",
         record_error<CapabilityMetadata>(bytes({0x0A, 0x03, 0x01})), "unexpected end of buffer"},
        {"survey question cut short",
         record_error<InThreadSurveyMetadata>(bytes({0x62, 0x03, 0x0A, 0x01})),
         "unexpected end of buffer"},
        {"card impression content cut short",
         record_error<SideBySideSurveyBotAiAnalyticsData>(bytes({0x3A, 0x02, 0x12, 0x05})),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;

    // Tokens are bytes and are not checked.
    EXPECT_EQ(decode_record<BotLinkedAccountsMetadata>(bytes({0x12, 0x01, 0xFF})).ac_auth_tokens,
              Bytes{0xFF});
}

}  // namespace
}  // namespace corvana_proto
