// Status attributions, AI provenance and the small records a forwarded or quoted message carries.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::Golden;
using test_support::merge_at_depth;
using test_support::operator+;
using test_support::slot_sizes;
using test_support::try_decode_record;

// The slots a record's size pass reserves for the records inside it; the record's own slot
// belongs to whoever holds it.
template <class T>
std::size_t slots(const T& record) {
    return test_support::slot_sizes(record).size();
}

constexpr std::size_t reshare = StatusAttribution::attribution_data_status_reshare;
constexpr std::size_t external_share = StatusAttribution::attribution_data_external_share;
constexpr std::size_t music = StatusAttribution::attribution_data_music;
constexpr std::size_t group_status = StatusAttribution::attribution_data_group_status;
constexpr std::size_t rl_attribution = StatusAttribution::attribution_data_rl_attribution;
constexpr std::size_t ai_created = StatusAttribution::attribution_data_ai_created_attribution;

// An attribution with only the member `I` of its detail choice set.
template <std::size_t I, class T>
StatusAttribution with(T detail, StatusAttribution attribution = {}) {
    attribution.attribution_data.emplace<I>(std::move(detail));
    return attribution;
}

// ---------------------------------------------------------------------------------------------
// Status attributions

TEST(StatusAttributionRecord, GoldenEncodings) {
    const struct {
        std::string_view name;
        StatusAttribution record;
        Bytes encoded;
        std::uint32_t slots;
    } cases[] = {
        {"nothing set", {}, {}, 0},
        {"type alone takes no slot", {.type = AttributionType::MUSIC}, bytes({0x08, 0x03}), 0},
        {"an empty member still takes its slot", with<group_status>(GroupStatus{}),
         bytes({0x32, 0x00}), 1},
        {"reshare with empty metadata: the member's slot, then the metadata's",
         with<reshare>(
             StatusReshare{.source = ReshareSource::FORWARD, .metadata = StatusReshareMetadata{}}),
         bytes({0x1A, 0x04, 0x08, 0x04, 0x12, 0x00}), 2},
        {"negative duration takes ten bytes", with<external_share>(ExternalShare{.duration = -1}),
         bytes({0x22, 0x0B, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), 1},
        {"the member comes after type and link",
         with<rl_attribution>(RlAttribution{.source = RlAttributionSource::HYPERNOVA_GLASSES},
                              {.type = AttributionType::RL_ATTRIBUTION, .action_url = ""}),
         bytes({0x08, 0x06, 0x12, 0x00, 0x3A, 0x02, 0x08, 0x03}), 1},
        {"last member",
         with<ai_created>(AiCreatedAttribution{.source = AiCreatedSource::STATUS_MIMICRY}),
         bytes({0x42, 0x02, 0x08, 0x01}), 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_record(c.record), c.encoded);
        EXPECT_EQ(slots(c.record), c.slots);
        EXPECT_EQ(decode_record<StatusAttribution>(c.encoded), c.record);
    }
}

TEST(StatusAttributionRecord, WellFilledRoundTrip) {
    const StatusAttribution record = with<reshare>(
        StatusReshare{.source = ReshareSource::CHANNEL_RESHARE,
                      .metadata = StatusReshareMetadata{.duration = 15,
                                                        .channel_jid = "123@newsletter",
                                                        .channel_message_id = -2,
                                                        .has_multiple_reshares = true}},
        {.type = AttributionType::RESHARE, .action_url = "https://example.org/s/1"});
    EXPECT_EQ(slots(record), 2u);
    EXPECT_EQ(decode_record<StatusAttribution>(encode_record(record)), record);

    const StatusAttribution with_music = with<music>(Music{.author_name = "A",
                                                           .song_id = "s1",
                                                           .title = "T\xC3\xADtulo",
                                                           .author = "B",
                                                           .artist_attribution = "",
                                                           .is_explicit = false},
                                                     {.type = AttributionType::MUSIC});
    EXPECT_EQ(decode_record<StatusAttribution>(encode_record(with_music)), with_music);
}

TEST(StatusAttributionRecord, ChoiceOnDecode) {
    // External share, then music: only the music is held.
    const StatusAttribution switched = decode_record<StatusAttribution>(
        bytes({0x22, 0x02, 0x18, 0x05, 0x2A, 0x03, 0x12, 0x01, 's'}));
    ASSERT_EQ(switched.attribution_data.index(), music);
    EXPECT_EQ(*std::get<music>(switched.attribution_data), Music{.song_id = "s"});

    // The same member twice merges into one record.
    const StatusAttribution merged = decode_record<StatusAttribution>(
        bytes({0x22, 0x03, 0x0A, 0x01, 'u', 0x22, 0x02, 0x18, 0x07}));
    ASSERT_EQ(merged.attribution_data.index(), external_share);
    EXPECT_EQ(*std::get<external_share>(merged.attribution_data),
              (ExternalShare{.action_url = "u", .duration = 7}));

    // The kind does not have to match the member.
    const StatusAttribution unmatched =
        decode_record<StatusAttribution>(bytes({0x08, 0x03, 0x32, 0x00}));
    EXPECT_EQ(unmatched.type, AttributionType::MUSIC);
    EXPECT_EQ(unmatched.attribution_data.index(), group_status);

    // A member cut short fails the whole decode.
    EXPECT_EQ(try_decode_record<StatusAttribution>(bytes({0x1A, 0x00, 0x2A, 0x04, 0x0A, 0x01}))
                  .error()
                  .to_string(),
              "unexpected end of buffer");
}

// ---------------------------------------------------------------------------------------------
// Enumerations

TEST(AttributionEnums, UndeclaredNumbersAreDropped) {
    // The value read from `input`, as a number, or none.
    using Read = std::function<std::optional<int>(const Bytes&)>;
    const auto number = [](const auto& value) -> std::optional<int> {
        if (!value) return std::nullopt;
        return static_cast<int>(*value);
    };
    const Read attribution_type = [&](const Bytes& in) {
        return number(decode_record<StatusAttribution>(in).type);
    };
    const Read reshare_source = [&](const Bytes& in) {
        return number(decode_record<StatusReshare>(in).source);
    };
    const Read external_source = [&](const Bytes& in) {
        return number(decode_record<ExternalShare>(bytes({0x10}) + in).source);
    };
    const Read rl_source = [&](const Bytes& in) {
        return number(decode_record<RlAttribution>(in).source);
    };
    const Read ai_source = [&](const Bytes& in) {
        return number(decode_record<AiCreatedAttribution>(in).source);
    };
    const Read audience = [&](const Bytes& in) {
        return number(decode_record<StatusAudienceMetadata>(in).audience_type);
    };
    const Read style = [&](const Bytes& in) {
        return number(decode_record<StatusLinkPreviewMetadata>(in).style);
    };
    const Read key_domain = [&](const Bytes& in) {
        return number(decode_record<MediaDomainInfo>(in).media_key_domain);
    };
    const struct {
        std::string_view name;
        Read read;
        Bytes input;
        std::optional<int> value;
    } cases[] = {
        {"type 12", attribution_type, bytes({0x08, 0x0C}), 12},
        {"type 13", attribution_type, bytes({0x08, 0x0D}), std::nullopt},
        {"type 13 keeps the earlier 2", attribution_type, bytes({0x08, 0x02, 0x08, 0x0D}), 2},
        {"reshare source 4", reshare_source, bytes({0x08, 0x04}), 4},
        {"reshare source 5", reshare_source, bytes({0x08, 0x05}), std::nullopt},
        {"external share source 13", external_source, bytes({0x0D}), 13},
        {"external share source 14", external_source, bytes({0x0E}), std::nullopt},
        {"rl source 3", rl_source, bytes({0x08, 0x03}), 3},
        {"rl source 4", rl_source, bytes({0x08, 0x04}), std::nullopt},
        {"ai source 1", ai_source, bytes({0x08, 0x01}), 1},
        {"ai source 2", ai_source, bytes({0x08, 0x02}), std::nullopt},
        {"close friends", audience, bytes({0x08, 0x01}), 1},
        {"audience 2", audience, bytes({0x08, 0x02}), std::nullopt},
        {"style 0", style, bytes({0x08, 0x00}), 0},
        {"style 4", style, bytes({0x08, 0x04}), std::nullopt},
        {"key domain 2", key_domain, bytes({0x08, 0x02}), 2},
        {"key domain 3", key_domain, bytes({0x08, 0x03}), std::nullopt},
        {"negative", rl_source,
         bytes({0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.input), c.value);
    }
    EXPECT_EQ(decode_record<StatusAudienceMetadata>(bytes({0x08, 0x01})).audience_type,
              StatusAudienceMetadata::AudienceType::CLOSE_FRIENDS);
}

TEST(BotMessageSharingInfoRecord, EntryPointOriginsWithGaps) {
    EXPECT_EQ(encode_record(BotMessageSharingInfo{.bot_entry_point_origin =
                                                      BotEntryPointOrigin::CONTACTS_TAB}),
              bytes({0x08, 0x39}));

    const struct {
        int wire;
        std::optional<BotEntryPointOrigin> read;
    } cases[] = {
        {0, BotEntryPointOrigin::UNDEFINED_ENTRY_POINT},
        {41, BotEntryPointOrigin::ASK_ZODA_ZO_NO_SEARCH_RESULTS},
        {42, std::nullopt},
        {43, std::nullopt},
        {45, BotEntryPointOrigin::ZODA_ZO_SETTINGS},
        {47, BotEntryPointOrigin::WEB_NAVIGATION_BAR},
        {50, std::nullopt},
        {53, std::nullopt},
        {54, BotEntryPointOrigin::GROUP_MEMBER},
        {57, BotEntryPointOrigin::CONTACTS_TAB},
        {58, std::nullopt},
        {127, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.wire);
        EXPECT_EQ(
            decode_record<BotMessageSharingInfo>(bytes({0x08, c.wire})).bot_entry_point_origin,
            c.read);
    }
    // A gap leaves what an earlier occurrence set.
    EXPECT_EQ(decode_record<BotMessageSharingInfo>(bytes({0x08, 0x0F, 0x08, 0x2B}))
                  .bot_entry_point_origin,
              BotEntryPointOrigin::FORWARD);

    // A ten-byte score keeps its low 32 bits.
    const BotMessageSharingInfo score = decode_record<BotMessageSharingInfo>(
        bytes({0x10, 0x85, 0x80, 0x80, 0x80, 0xF0, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));
    EXPECT_EQ(score.forward_score, 5u);
    EXPECT_EQ(encode_record(score), bytes({0x10, 0x05}));
}

// ---------------------------------------------------------------------------------------------
// Quoted question replies

TEST(QuestionReplyQuotedMessageRecord, Encoding) {
    EXPECT_EQ(encode_record(QuestionReplyQuotedMessage{.server_question_id = -5}),
              bytes({0x08, 0xFB, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}));

    // The empty question's slot, holding 0, comes before the answer's.
    Message answer;
    answer.conversation = "hi";
    const QuestionReplyQuotedMessage reply{.quoted_question = Message{}, .quoted_response = answer};
    SizeCache cache;
    EXPECT_EQ(QuestionReplyQuotedMessage::compute_size(reply, cache), 8u);
    ASSERT_EQ(cache.reserved(), 2u);
    EXPECT_EQ(cache.next(), 0u);
    EXPECT_EQ(cache.next(), 4u);
    EXPECT_EQ(encode_record(reply), bytes({0x12, 0x00, 0x1A, 0x04, 0x0A, 0x02, 'h', 'i'}));
}

TEST(QuestionReplyQuotedMessageRecord, WellFilledRoundTrip) {
    Message question;
    question.conversation = "What did you see?";
    Message response;
    response.conversation = "A comet";
    response.view_once_message.emplace().message.emplace().conversation = "inner";
    const QuestionReplyQuotedMessage record{.server_question_id = 2'000'000'000,
                                            .quoted_question = question,
                                            .quoted_response = response};
    const Bytes encoded = encode_record(record);
    EXPECT_EQ(decode_record<QuestionReplyQuotedMessage>(encoded), record);

    // Two occurrences of a quoted message merge into one.
    const QuestionReplyQuotedMessage merged = decode_record<QuestionReplyQuotedMessage>(
        bytes({0x12, 0x03, 0x0A, 0x01, 'q', 0x12, 0x02, 0x32, 0x00}));
    ASSERT_TRUE(merged.quoted_question);
    EXPECT_EQ(merged.quoted_question->conversation, "q");
    EXPECT_TRUE(merged.quoted_question->extended_text_message);
}

TEST(AttributionRecords, NestedRecordsTakeOneLevelEach) {
    const struct {
        std::string_view name;
        std::function<std::string(std::uint32_t)> merge;
        std::uint32_t enough;
    } cases[] = {
        {"reshare metadata",
         [](std::uint32_t d) {
             return merge_at_depth<StatusReshare>(bytes({0x12, 0x00}), d);
         },
         2},
        {"attribution member",
         [](std::uint32_t d) {
             return merge_at_depth<StatusAttribution>(bytes({0x32, 0x00}), d);
         },
         2},
        {"quoted message and its content",
         [](std::uint32_t d) {
             return merge_at_depth<QuestionReplyQuotedMessage>(bytes({0x12, 0x02, 0x1A, 0x00}), d);
         },
         3},
        {"provenance metadata",
         [](std::uint32_t d) {
             return merge_at_depth<AiProvenance>(bytes({0x12, 0x00}), d);
         },
         2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.merge(c.enough), "");
        EXPECT_EQ(c.merge(c.enough - 1), "recursion limit exceeded");
    }
}

// ---------------------------------------------------------------------------------------------
// Provenance, media domain and the one-text records

TEST(AiProvenanceRecord, OneMetadataTypeForBothStandards) {
    static_assert(std::is_same_v<C2paMetadata, AiProvenance::Metadata>);
    static_assert(std::is_same_v<IptcMetadata, AiProvenance::Metadata>);
    static_assert(std::is_same_v<StatusReshareMetadata, StatusReshare::Metadata>);

    const AiProvenance both_empty{.c2_pa_metadata = C2paMetadata{},
                                  .iptc_metadata = IptcMetadata{}};
    EXPECT_EQ(encode_record(both_empty), bytes({0x0A, 0x00, 0x12, 0x00}));
    EXPECT_EQ(slots(both_empty), 2u);

    const AiProvenance iptc_only = decode_record<AiProvenance>(bytes({0x12, 0x02, 0x08, 0x01}));
    EXPECT_FALSE(iptc_only.c2_pa_metadata);
    ASSERT_TRUE(iptc_only.iptc_metadata);
    EXPECT_EQ(*iptc_only.iptc_metadata, IptcMetadata{.created_with_gen_ai = true});

    const AiProvenance filled{
        .c2_pa_metadata = C2paMetadata{.created_with_gen_ai = false, .edited_with_gen_ai = true},
        .iptc_metadata = IptcMetadata{.created_with_gen_ai = true}};
    const Bytes encoded = encode_record(filled);
    EXPECT_EQ(encoded, bytes({0x0A, 0x04, 0x08, 0x00, 0x10, 0x01, 0x12, 0x02, 0x08, 0x01}));
    EXPECT_EQ(decode_record<AiProvenance>(encoded), filled);
}

TEST(MediaDomainInfoRecord, Golden) {
    const MediaDomainInfo record{
        .media_key_domain = MediaDomainInfo::MediaKeyDomain::MEDIA_KEY_DOMAIN_E2EE,
        .e2_ee_media_key = Bytes{0xAB, 0xCD}};
    const Bytes encoded = bytes({0x08, 0x01, 0x12, 0x02, 0xAB, 0xCD});
    EXPECT_EQ(encode_record(record), encoded);
    EXPECT_EQ(decode_record<MediaDomainInfo>(encoded), record);
}

TEST(AttributionRecords, OneTextRecords) {
    EXPECT_EQ(
        decode_record<PartiallySelectedContent>(bytes({0x0A, 0x02, 'h', 'i', 0x12, 0x01, 'x'})),
        PartiallySelectedContent{.text = "hi"});
    EXPECT_EQ(
        try_decode_record<PartiallySelectedContent>(bytes({0x0A, 0x01, 0xFF})).error().to_string(),
        "invalid UTF-8 in string field");
    EXPECT_EQ(try_decode_record<GroupStatus>(bytes({0x08, 0x01})).error().to_string(),
              "wire type mismatch on field 1: expected 2, got 0");
    EXPECT_EQ(encode_record(RaveveredThreadLink{.url = ""}), bytes({0x0A, 0x00}));

    const ForwardedAiBotMessageInfo bot{
        .bot_name = "Helper", .bot_jid = "1@bot", .creator_name = "C"};
    EXPECT_EQ(decode_record<ForwardedAiBotMessageInfo>(encode_record(bot)), bot);
    const StatusAudienceMetadata audience{
        .audience_type = StatusAudienceMetadata::AudienceType::CLOSE_FRIENDS,
        .list_name = "Close",
        .list_emoji = "\xE2\xAD\x90"};
    EXPECT_EQ(decode_record<StatusAudienceMetadata>(encode_record(audience)), audience);
}

// ---------------------------------------------------------------------------------------------
// Link preview style, held by the message itself

TEST(StatusLinkPreviewMetadataRecord, InsideMessage) {
    Message absent_style;
    absent_style.status_link_preview_metadata.emplace();
    Message auto_style;
    auto_style.status_link_preview_metadata.emplace().style = StatusLinkPreviewStyle::AUTO;
    const struct {
        std::string_view name;
        const Message& message;
        Bytes encoded;
    } cases[] = {
        {"style absent", absent_style, bytes({0x92, 0x08, 0x00})},
        {"style zero is still written", auto_style, bytes({0x92, 0x08, 0x02, 0x08, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.message), c.encoded);
        EXPECT_EQ(decode<Message>(c.encoded), c.message);
    }
    EXPECT_EQ(decode_error<Message>(bytes({0x92, 0x08, 0x02, 0x08})), "unexpected end of buffer");
}

}  // namespace
}  // namespace corvana_proto
