// The context record of message contents and the ad, business and tracking records it holds.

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
using test_support::decode_record;
using test_support::encode_record;
using test_support::ErrorCase;
using test_support::expect_golden;
using test_support::expect_record_errors;
using test_support::operator+;
using test_support::record_error;
using test_support::slot_sizes;
using test_support::try_decode_record;

Bytes varint(std::uint64_t value) {
    Bytes out;
    wire::write_varint(out, value);
    return out;
}

// The ten-byte varint of a negative 32- or 64-bit number.
Bytes negative(std::int64_t value) {
    return varint(static_cast<std::uint64_t>(value));
}

// ---------------------------------------------------------------------------------------------
// ContextInfo

TEST(ContextInfoRecord, GoldenEncodings) {
    struct Case {
        std::string_view name;
        ContextInfo record;
        Bytes encoded;
    };
    Message hi;
    hi.conversation = "hi";
    ContextInfo in_order;  // set last to first: still written by number
    in_order.forwarding_score = 5;
    in_order.mentioned_jid = {"m"};
    in_order.remote_jid = "r";
    in_order.stanza_id = "s";

    const Case cases[] = {
        {"nothing present", ContextInfo{}, Bytes{}},
        {"empty stanza id is written", ContextInfo{.stanza_id = ""}, bytes({0x0A, 0x00})},
        {"stanza id", ContextInfo{.stanza_id = "abc"}, bytes({0x0A, 0x03, 'a', 'b', 'c'})},
        {"empty quoted message", ContextInfo{.quoted_message = Message{}}, bytes({0x1A, 0x00})},
        {"quoted text", ContextInfo{.quoted_message = hi},
         bytes({0x1A, 0x04, 0x0A, 0x02, 'h', 'i'})},
        {"one field per mention, the empty one too", ContextInfo{.mentioned_jid = {"a", ""}},
         bytes({0x7A, 0x01, 'a', 0x7A, 0x00})},
        {"false flag is written", ContextInfo{.is_forwarded = false}, bytes({0xB0, 0x01, 0x00})},
        {"expiration of a week", ContextInfo{.expiration = 604800},
         bytes({0xC8, 0x01, 0x80, 0xF5, 0x24})},
        {"enum value 0 is written",
         ContextInfo{.forward_origin = ContextInfo::ForwardOrigin::UNKNOWN},
         bytes({0x98, 0x04, 0x00})},
        {"empty status attribution still takes its field",
         ContextInfo{.status_attributions = {StatusAttribution{}}}, bytes({0x8A, 0x04, 0x00})},
        {"last field", ContextInfo{.ai_provenance = AiProvenance{}}, bytes({0x8A, 0x05, 0x00})},
        {"number order", in_order,
         bytes({0x0A, 0x01, 's', 0x22, 0x01, 'r', 0x7A, 0x01, 'm', 0xA8, 0x01, 0x05})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_golden(c.record, c.encoded);
    }
}

TEST(ContextInfoRecord, SizePassReservesSlotsInWriteOrder) {
    // The quoted message's subtree comes before the records of later fields, outermost first.
    Message inner;
    inner.conversation = "q";
    Message quoted;
    quoted.view_once_message.emplace().message = inner;
    ContextInfo context;
    context.quoted_message = quoted;
    context.quoted_ad = QuotedAd{.jpeg_thumbnail = Bytes(10, 0xAB)};
    context.group_mentions = {GroupMentions{.group_jid = "g"}, GroupMentions{}};

    EXPECT_EQ(slot_sizes(context), (std::vector<std::uint32_t>{8, 5, 3, 13, 3, 0}));
    // A thumbnail of ten bytes: a body of 13, and 16 bytes in the context.
    EXPECT_EQ(slot_sizes(ContextInfo{.quoted_ad = context.quoted_ad}), (std::vector<std::uint32_t>{13}));
    EXPECT_EQ(encode_record(ContextInfo{.quoted_ad = context.quoted_ad}).size(), 16u);
    expect_golden(context, encode_record(context));
}

TEST(ContextInfoRecord, Decoding) {
    struct Case {
        std::string_view name;
        Bytes input;
        ContextInfo expected;
    };
    const Case cases[] = {
        {"empty body", Bytes{}, ContextInfo{}},
        {"undeclared enum values are dropped",
         bytes({0x98, 0x04, 0x06, 0xB8, 0x04, 0x02, 0xD8, 0x03, 0x09}), ContextInfo{}},
        {"an undeclared value keeps the earlier one", bytes({0x98, 0x04, 0x01, 0x98, 0x04, 0x06}),
         ContextInfo{.forward_origin = ContextInfo::ForwardOrigin::CHAT}},
        {"any non-zero varint is true", bytes({0xB0, 0x01, 0x02}),
         ContextInfo{.is_forwarded = true}},
        {"uint32 keeps the low 32 bits", bytes({0xA8, 0x01}) + varint(4294967301u),
         ContextInfo{.forwarding_score = 5}},
        {"the later text wins", bytes({0x0A, 0x01, 'a', 0x0A, 0x01, 'b'}),
         ContextInfo{.stanza_id = "b"}},
        {"a nested record occurring twice merges",
         bytes({0xBA, 0x01, 0x03, 0x0A, 0x01, 'a', 0xBA, 0x01, 0x04, 0x8A, 0x01, 0x01, 'x'}),
         ContextInfo{.quoted_ad = QuotedAd{.advertiser_name = "a", .caption = "x"}}},
        {"repeated fields keep wire order",
         bytes({0x7A, 0x01, '1', 0x7A, 0x01, '2', 0x7A, 0x01, '3', 0x8A, 0x04, 0x00, 0x8A, 0x04,
                0x00}),
         ContextInfo{.mentioned_jid = {"1", "2", "3"},
                     .status_attributions = {StatusAttribution{}, StatusAttribution{}}}},
        {"undeclared numbers are skipped", bytes({0x28, 0x07, 0x90, 0x05, 0x01, 0x0A, 0x00}),
         ContextInfo{.stanza_id = ""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<ContextInfo>(c.input), c.expected);
    }
}

TEST(ContextInfoRecord, DecodeErrors) {
    const ErrorCase cases[] = {
        {"text as a varint", bytes({0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"invalid UTF-8", bytes({0x0A, 0x01, 0xFF}), "invalid UTF-8 in string field"},
        {"truncated text", bytes({0x0A, 0x02, 'a'}), "unexpected end of buffer"},
        {"failure inside a nested record", bytes({0xBA, 0x01, 0x03, 0x88, 0x01, 0x01}),
         "wire type mismatch on field 17: expected 2, got 0"},
        {"failure inside the quoted message", bytes({0x1A, 0x02, 0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
    };
    expect_record_errors<ContextInfo>(cases);
}

TEST(ContextInfoRecord, WellFilledRecordRoundTrips) {
    Message quoted;
    quoted.conversation = "original";
    ContextInfo context{
        .stanza_id = "A1B2",
        .participant = "1@pn.ruvevidu.net",
        .quoted_message = quoted,
        .remote_jid = "2@group.ruvevidu.net",
        .mentioned_jid = {"3@pn.ruvevidu.net", "4@pn.ruvevidu.net"},
        .conversion_source = "ad",
        .conversion_data = Bytes{1, 2, 3},
        .conversion_delay_seconds = 30,
        .forwarding_score = 4,
        .is_forwarded = true,
        .quoted_ad = QuotedAd{.advertiser_name = "Shop",
                              .media_type = QuotedAd::MediaType::VIDEO,
                              .jpeg_thumbnail = Bytes{0xFF, 0xD8},
                              .caption = "sale"},
        .placeholder_key =
            MessageKey{.remote_jid = "2@group.ruvevidu.net", .from_me = false, .id = "ID"},
        .expiration = 86400,
        .ephemeral_setting_timestamp = -1,
        .ephemeral_shared_secret = Bytes(32, 0x5A),
        .external_ad_reply = ExternalAdReply{.title = "t",
                                             .media_type = QuotedAd::MediaType::IMAGE,
                                             .thumbnail = Bytes{9},
                                             .ref = "r",
                                             .ad_type = ExternalAdReply::AdType::CAWC,
                                             .agm_header_interaction_strategy = -7},
        .entry_point_conversion_source = "s",
        .entry_point_conversion_app = "a",
        .entry_point_conversion_delay_seconds = 1,
        .disappearing_mode =
            DisappearingMode{.initiator = DisappearingMode::Initiator::INITIATED_BY_OTHER,
                             .trigger = DisappearingMode::Trigger::BULK_CHANGE,
                             .initiator_device_jid = "5:1@pn.ruvevidu.net",
                             .initiated_by_me = false},
        .action_link = ActionLink{.url = "https://example.org", .button_title = "Open"},
        .group_subject = "Friends",
        .parent_group_jid = "6@group.ruvevidu.net",
        .trust_banner_type = "x",
        .trust_banner_action = 2,
        .is_sampled = false,
        .group_mentions = {GroupMentions{.group_jid = "7@group.ruvevidu.net",
                                         .group_subject = "Sub"}},
        .utm = Utm{.utm_source = "src", .utm_campaign = "camp"},
        .forwarded_newsletter_message_info =
            ForwardedNewsletterMessageInfo{
                .newsletter_jid = "8@channel.ruvevidu.net",
                .server_message_id = -3,
                .content_type = ForwardedNewsletterMessageInfo::ContentType::UPDATE_CARD},
        .business_message_forward_info = BusinessMessageForwardInfo{.business_owner_jid = "9"},
        .smb_client_campaign_id = "c",
        .smb_server_campaign_id = "s",
        .data_sharing_context = DataSharingContext{.show_mm_disclosure = true,
                                                   .parameters = {DataSharingContext::Parameters{
                                                       .key = "k", .float_data = -0.25f}},
                                                   .data_sharing_flags = 3},
        .always_show_ad_attribution = true,
        .feature_eligibilities = FeatureEligibilities{.cannot_be_ranked = true},
        .entry_point_conversion_external_source = "es",
        .entry_point_conversion_external_medium = "em",
        .ctrv_signals = "sig",
        .ctrv_payload = Bytes{},
        .status_attribution_type = ContextInfo::StatusAttributionType::FORWARDED_FROM_STATUS,
        .url_tracking_map =
            UrlTrackingMap{.url_tracking_map_elements = {UrlTrackingMap::UrlTrackingMapElement{
                               .original_url = "a", .card_index = 1}}},
        .paired_media_type = ContextInfo::PairedMediaType::HEVC_VIDEO_CHILD,
        .ranking_version = 12,
        .member_label = MemberLabel{.label = "admin", .label_timestamp = 1700000000},
        .is_question = true,
        .status_source_type = ContextInfo::StatusSourceType::MUSIC_STANDALONE,
        .is_group_status = false,
        .forward_origin = ContextInfo::ForwardOrigin::UGC,
        .non_jid_mentions = 0,
        .quoted_type = ContextInfo::QuotedType::AUTO,
        .is_spoiler = true,
        .after_read_duration = 60,
        .cross_app_source = ContextInfo::CrossAppSource::CROSS_APP_SOURCE_REZARERI,
        .business_interaction_pills =
            BusinessInteractionPills{
                .business_jid = "10@pn.ruvevidu.net",
                .pills = {BusinessInteractionPills::Pill{
                    .pill_type = BusinessInteractionPills::PillType::ORDER}},
                .entry_point = BusinessInteractionPills::EntryPoint::IN_THREAD_CONTEXT_CARD},
        .poster_status_id = "p",
    };
    EXPECT_EQ(decode_record<ContextInfo>(encode_record(context)), context);
}

// ---------------------------------------------------------------------------------------------
// Ad records

TEST(AdRecords, GoldenEncodings) {
    // A caption alone: a two-byte tag inside a length of 4.
    expect_golden(ContextInfo{.quoted_ad = QuotedAd{.caption = "x"}},
                  bytes({0xBA, 0x01, 0x04, 0x8A, 0x01, 0x01, 'x'}));
    // Negative int32 takes ten bytes.
    expect_golden(ExternalAdReply{.agm_title_strategy = -1}, bytes({0xF0, 0x01}) + negative(-1));
    expect_golden(ExternalAdReply{.media_type = QuotedAd::MediaType::NONE}, bytes({0x18, 0x00}));
    expect_golden(ContextInfo{.action_link = ActionLink{}}, bytes({0x8A, 0x02, 0x00}));
    expect_golden(ContextInfo{.utm = Utm{.utm_campaign = "c"}},
                  bytes({0xCA, 0x02, 0x03, 0x12, 0x01, 'c'}));
}

TEST(AdRecords, Decoding) {
    // Field 3 is not a field of a quoted ad.
    EXPECT_EQ(decode_record<QuotedAd>(bytes({0x18, 0x05, 0x8A, 0x01, 0x01, 'x'})),
              QuotedAd{.caption = "x"});
    // Out-of-range enums are dropped; the declared one is kept.
    EXPECT_EQ(decode_record<ExternalAdReply>(bytes({0x18, 0x03, 0xC8, 0x01, 0x02})),
              ExternalAdReply{});
    EXPECT_EQ(decode_record<ExternalAdReply>(bytes({0xC8, 0x01, 0x01})),
              ExternalAdReply{.ad_type = ExternalAdReply::AdType::CAWC});
    EXPECT_EQ(decode_record<ExternalAdReply>(bytes({0xF0, 0x01}) + negative(-1)),
              ExternalAdReply{.agm_title_strategy = -1});
    // Two-text records take their fields in any order.
    EXPECT_EQ(decode_record<ActionLink>(bytes({0x12, 0x01, 'b', 0x0A, 0x01, 'u'})),
              (ActionLink{.url = "u", .button_title = "b"}));
}

// ---------------------------------------------------------------------------------------------
// Business records

TEST(DataSharingRecords, ParameterChainTakesOneSlotPerLevel) {
    const DataSharingContext sharing{
        .parameters = {DataSharingContext::Parameters{
            .key = "a", .contents = DataSharingContext::Parameters{.int_data = 1}}}};
    expect_golden(ContextInfo{.data_sharing_context = sharing},
                  bytes({0xFA, 0x02, 0x09, 0x1A, 0x07, 0x0A, 0x01, 'a', 0x2A, 0x02, 0x18, 0x01}));
    EXPECT_EQ(slot_sizes(ContextInfo{.data_sharing_context = sharing}),
              (std::vector<std::uint32_t>{9, 7, 2}));

    expect_golden(DataSharingContext::Parameters{.float_data = 1.5f},
                  bytes({0x25, 0x00, 0x00, 0xC0, 0x3F}));
    expect_golden(DataSharingContext{.data_sharing_flags = -2}, bytes({0x20}) + negative(-2));
}

TEST(DataSharingRecords, Decoding) {
    // Every level is kept; `contents` twice in one node merges into the one nested node.
    const auto tree = decode_record<DataSharingContext::Parameters>(
        bytes({0x2A, 0x04, 0x2A, 0x02, 0x0A, 0x00, 0x2A, 0x02, 0x18, 0x07}));
    ASSERT_TRUE(tree.contents);
    EXPECT_EQ(tree.contents->int_data, 7);
    ASSERT_TRUE(tree.contents->contents);
    EXPECT_EQ(tree.contents->contents->key, "");

    EXPECT_EQ(record_error<DataSharingContext::Parameters>(bytes({0x25, 0x00, 0x00})),
              "unexpected end of buffer");
}

TEST(DataSharingRecords, TreeIsAsDeepAsTheRecursionBudget) {
    // A parameter list element holding `levels` nested contents.
    const auto chain = [](int levels) {
        Bytes node;
        for (int i = 0; i < levels; ++i) node = bytes({0x2A}) + varint(node.size()) + node;
        return bytes({0x1A}) + varint(node.size()) + node;
    };
    // The element takes one level of the top-level budget of 100, each contents one more.
    EXPECT_EQ(record_error<DataSharingContext>(chain(99)), "decoded");
    EXPECT_EQ(record_error<DataSharingContext>(chain(100)), "recursion limit exceeded");
}

TEST(BusinessInteractionPillsRecord, WriteOrderAndSlots) {
    const BusinessInteractionPills pills{
        .business_jid = "b",
        .pills = {BusinessInteractionPills::Pill{},
                  BusinessInteractionPills::Pill{.pill_type =
                                                     BusinessInteractionPills::PillType::CALL}},
        .entry_point = BusinessInteractionPills::EntryPoint::STATUS,
        .signed_payload = Bytes{0x01},
        .signature_envelope = SignatureEnvelope{},
        .unauthenticated_business_metadata =
            BusinessInteractionPills::UnauthenticatedBusinessMetadata{.business_is_open = true}};
    const Bytes body = bytes({0x0A, 0x01, 'b',           // business_jid
                              0x12, 0x00,                // a pill with no field
                              0x12, 0x02, 0x08, 0x03,    // CALL
                              0x18, 0x04,                // STATUS
                              0x22, 0x01, 0x01,          // signed_payload
                              0x2A, 0x00,                // an empty envelope
                              0x32, 0x02, 0x18, 0x01});  // business_is_open
    expect_golden(ContextInfo{.business_interaction_pills = pills},
                  bytes({0xF2, 0x04, 0x14}) + body);
    EXPECT_EQ(slot_sizes(ContextInfo{.business_interaction_pills = pills}),
              (std::vector<std::uint32_t>{20, 0, 2, 0, 2}));
}

TEST(BusinessInteractionPillsRecord, Decoding) {
    // Both pills kept in order; a pill type of 13 is dropped but the pill is still appended.
    const auto pills = decode_record<BusinessInteractionPills>(
        bytes({0x12, 0x02, 0x08, 0x0D, 0x12, 0x02, 0x08, 0x0C, 0x18, 0x06}));
    EXPECT_EQ(pills, (BusinessInteractionPills{
                         .pills = {BusinessInteractionPills::Pill{},
                                   BusinessInteractionPills::Pill{
                                       .pill_type = BusinessInteractionPills::PillType::ORDER}}}));
    EXPECT_EQ(decode_record<BusinessMessageForwardInfo>(bytes({0x0A, 0x01, 'o', 0x10, 0x01})),
              BusinessMessageForwardInfo{.business_owner_jid = "o"});
}

TEST(ContextRecordNames, FlatNamesNameTheNestedTypes) {
    static_assert(std::is_same_v<BusinessInteractionPill, BusinessInteractionPills::Pill>);
    static_assert(std::is_same_v<UnauthenticatedBusinessMetadata,
                                 BusinessInteractionPills::UnauthenticatedBusinessMetadata>);
    static_assert(std::is_same_v<PillsEntryPoint, BusinessInteractionPills::EntryPoint>);
    static_assert(std::is_same_v<DataSharingParameter, DataSharingContext::Parameters>);
    static_assert(std::is_same_v<UrlTrackingMapElement, UrlTrackingMap::UrlTrackingMapElement>);
    static_assert(std::is_same_v<Newsletter, ForwardedNewsletterMessageInfo>);
    static_assert(std::is_same_v<QuotedAdMediaType, QuotedAd::MediaType>);
    static_assert(std::is_same_v<ExternalAdReplyMediaType, QuotedAd::MediaType>);
    SUCCEED();
}

// ---------------------------------------------------------------------------------------------
// URL tracking map

TEST(UrlTrackingMapRecord, GoldenEncodings) {
    using Element = UrlTrackingMap::UrlTrackingMapElement;
    struct Case {
        std::string_view name;
        UrlTrackingMap map;
        Bytes encoded;
    };
    const Case cases[] = {
        {"no elements", UrlTrackingMap{}, Bytes{}},
        {"card index 0 is written",
         UrlTrackingMap{.url_tracking_map_elements = {Element{.card_index = 0}}},
         bytes({0x0A, 0x02, 0x20, 0x00})},
        {"empty element", UrlTrackingMap{.url_tracking_map_elements = {Element{}}},
         bytes({0x0A, 0x00})},
        {"one field per element",
         UrlTrackingMap{.url_tracking_map_elements = {Element{.original_url = "a"},
                                                      Element{.card_index = 300}}},
         bytes({0x0A, 0x03, 0x0A, 0x01, 'a', 0x0A, 0x03, 0x20, 0xAC, 0x02})},
        {"every field",
         UrlTrackingMap{.url_tracking_map_elements = {Element{.original_url = "o",
                                                              .unconsented_users_url = "u",
                                                              .consented_users_url = "c",
                                                              .card_index = 1}}},
         bytes({0x0A, 0x0B, 0x0A, 0x01, 'o', 0x12, 0x01, 'u', 0x1A, 0x01, 'c', 0x20, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_golden(c.map, c.encoded);
    }
    EXPECT_EQ(encode_record(ContextInfo{.url_tracking_map = UrlTrackingMap{}}),
              bytes({0xD2, 0x03, 0x00}));
}

TEST(UrlTrackingMapRecord, Decoding) {
    EXPECT_EQ(decode_record<UrlTrackingMap>(bytes({0x12, 0x01, 'x'})), UrlTrackingMap{});
    EXPECT_EQ(record_error<UrlTrackingMap>(bytes({0x08, 0x00})),
              "wire type mismatch on field 1: expected 2, got 0");
}

TEST(UrlTrackingMapRecord, ElementsSpendTheElementAllowance) {
    const Bytes two = bytes({0x0A, 0x00, 0x0A, 0x02, 0x20, 0x01});
    for (std::size_t fit : {2u, 1u}) {
        SCOPED_TRACE(fit);
        DecodeBudget budget;
        budget.element_memory = fit * sizeof(UrlTrackingMap::UrlTrackingMapElement);
        UrlTrackingMap map;
        InputCursor in(two);
        auto merged = merge_fields(in, DecodeContext::top_level(budget),
                                   [&map](Tag tag, InputCursor& body, const DecodeContext& ctx) {
                                       return UrlTrackingMap::merge_field(map, tag, body, ctx);
                                   });
        if (fit == 2) {
            EXPECT_TRUE(merged);
            EXPECT_EQ(map.url_tracking_map_elements.size(), 2u);
        } else {
            ASSERT_FALSE(merged);
            EXPECT_EQ(merged.error().to_string(), "element memory limit exceeded");
            EXPECT_EQ(map.url_tracking_map_elements.size(), 1u);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Mentions, eligibilities and forwarding

TEST(SmallContextRecords, GoldenEncodings) {
    // Two group mentions, the second empty: two fields 40.
    expect_golden(
        ContextInfo{.group_mentions = {GroupMentions{.group_subject = "s"}, GroupMentions{}}},
        bytes({0xC2, 0x02, 0x03, 0x12, 0x01, 's', 0xC2, 0x02, 0x00}));
    expect_golden(
        ContextInfo{.feature_eligibilities = FeatureEligibilities{.can_be_reshared = true}},
        bytes({0x8A, 0x03, 0x02, 0x20, 0x01}));
    expect_golden(ContextInfo{.business_message_forward_info =
                                  BusinessMessageForwardInfo{.business_owner_jid = ""}},
                  bytes({0xE2, 0x02, 0x02, 0x0A, 0x00}));
    expect_golden(ContextInfo{.forwarded_newsletter_message_info =
                                  ForwardedNewsletterMessageInfo{
                                      .server_message_id = -1,
                                      .content_type =
                                          ForwardedNewsletterMessageInfo::ContentType::LINK_CARD}},
                  bytes({0xDA, 0x02, 0x0D, 0x10}) + negative(-1) + bytes({0x20, 0x03}));
}

TEST(SmallContextRecords, NewsletterContentTypeHasNoZero) {
    struct Case {
        int value;
        std::optional<ForwardedNewsletterMessageInfo::ContentType> kept;
    };
    const Case cases[] = {
        {0, std::nullopt},
        {1, ForwardedNewsletterMessageInfo::ContentType::UPDATE},
        {3, ForwardedNewsletterMessageInfo::ContentType::LINK_CARD},
        {4, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(
            decode_record<ForwardedNewsletterMessageInfo>(bytes({0x20, c.value})).content_type,
            c.kept);
    }
}

// ---------------------------------------------------------------------------------------------
// Disappearing mode and member label

TEST(DisappearingModeAndMemberLabel, GoldenEncodings) {
    expect_golden(
        ContextInfo{.disappearing_mode =
                        DisappearingMode{.initiator = DisappearingMode::Initiator::CHANGED_IN_CHAT,
                                         .trigger = DisappearingMode::Trigger::UNKNOWN_GROUPS,
                                         .initiator_device_jid = "d",
                                         .initiated_by_me = true}},
        bytes({0x82, 0x02, 0x09, 0x08, 0x00, 0x10, 0x05, 0x1A, 0x01, 'd', 0x20, 0x01}));
    expect_golden(ContextInfo{.member_label = MemberLabel{.label = "", .label_timestamp = -1}},
                  bytes({0xF2, 0x03, 0x0D, 0x0A, 0x00, 0x10}) + negative(-1));
}

TEST(DisappearingModeAndMemberLabel, Decoding) {
    // An undeclared trigger is dropped; the rest of the record still decodes.
    EXPECT_EQ(decode_record<DisappearingMode>(bytes({0x10, 0x06, 0x20, 0x01})),
              DisappearingMode{.initiated_by_me = true});
    EXPECT_EQ(decode_record<DisappearingMode>(bytes({0x08, 0x04})), DisappearingMode{});
    EXPECT_EQ(record_error<DisappearingMode>(bytes({0x1A, 0x01, 0xC0})),
              "invalid UTF-8 in string field");
    EXPECT_EQ(record_error<MemberLabel>(bytes({0x12, 0x00})),
              "wire type mismatch on field 2: expected 0, got 2");
}

}  // namespace
}  // namespace corvana_proto
