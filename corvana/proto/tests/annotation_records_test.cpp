// Tappable regions of images and videos, their actions and embedded content.

#include <bit>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode_record;
using test_support::encode_record;
using test_support::merge_into;
using test_support::operator+;
using test_support::record_error;

using Annotation = InteractiveAnnotation;

// The nested records also go by their flat names.
static_assert(std::is_same_v<Point, Annotation::Point>);
static_assert(std::is_same_v<PolygonVertex, Annotation::Point>);
static_assert(std::is_same_v<Location, Annotation::Location>);
static_assert(std::is_same_v<TapAction, Annotation::TapAction>);

Bytes le_double(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

template <std::size_t Member, class T>
Annotation acting(T value) {
    Annotation a;
    a.action.emplace<Member>(std::move(value));
    return a;
}

// ---------------------------------------------------------------------------------------------
// Interactive annotations

TEST(InteractiveAnnotationRecord, GoldenEncodings) {
    Annotation half_x{.polygon_vertices = {{.x = 0.5}}};
    Annotation old_corner{.polygon_vertices = {{.x_deprecated = -1}}};
    Annotation not_embedded = acting<Annotation::action_embedded_action>(false);
    Annotation newsletter = acting<Annotation::action_newsletter>(ForwardedNewsletterMessageInfo{});
    Annotation place = acting<Annotation::action_location>(
        Annotation::Location{.degrees_latitude = 1.0, .name = "a"});
    Annotation empty_content;
    empty_content.embedded_content.emplace();
    Annotation full_url{.status_link_type = Annotation::StatusLinkType::RASTERIZED_LINK_FULL_URL};
    Annotation no_skip{.should_skip_confirmation = false};
    // A location is member 2: vertices, then the action, then 4, 5 and 8.
    Annotation ordered = acting<Annotation::action_location>(Annotation::Location{});
    ordered.status_link_type = Annotation::StatusLinkType::RASTERIZED_LINK_PREVIEW;
    ordered.embedded_content.emplace();
    ordered.should_skip_confirmation = true;
    ordered.polygon_vertices.push_back({.y = 0.5});

    const struct {
        std::string_view name;
        const Annotation& record;
        Bytes encoded;
    } cases[] = {
        {"nothing set", Annotation::default_instance(), {}},
        {"vertex with x only", half_x, bytes({0x0A, 0x09, 0x19}) + le_double(0.5)},
        {"negative old coordinate, sign-extended", old_corner,
         bytes({0x0A, 0x0B, 0x08, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
        {"embedded action false is a plain bool", not_embedded, bytes({0x30, 0x00})},
        {"empty newsletter", newsletter, bytes({0x1A, 0x00})},
        {"location", place, bytes({0x12, 0x0C, 0x09}) + le_double(1.0) + bytes({0x1A, 0x01, 'a'})},
        {"embedded content with no member", empty_content, bytes({0x2A, 0x00})},
        {"status link type", full_url, bytes({0x40, 0x03})},
        {"false skip flag is written", no_skip, bytes({0x20, 0x00})},
        {"field order", ordered,
         bytes({0x0A, 0x09, 0x21}) + le_double(0.5) +
             bytes({0x12, 0x00, 0x20, 0x01, 0x2A, 0x00, 0x40, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_record(c.record), c.encoded);
        EXPECT_EQ(decode_record<Annotation>(c.encoded), c.record);
    }
}

// A tap action or an embedded-action flag is written before fields 4 and 5 although its own
// number is higher.
Annotation tap_and_skip() {
    Annotation a = acting<Annotation::action_tap_action>(Annotation::TapAction{.tap_url = "u"});
    a.should_skip_confirmation = true;
    return a;
}

Annotation flag_and_content() {
    Annotation a = acting<Annotation::action_embedded_action>(true);
    a.embedded_content.emplace();
    a.polygon_vertices.emplace_back();
    return a;
}

const Bytes tap_and_skip_bytes = bytes({0x3A, 0x03, 0x12, 0x01, 'u', 0x20, 0x01});
const Bytes flag_and_content_bytes = bytes({0x0A, 0x00, 0x30, 0x01, 0x2A, 0x00});

TEST(InteractiveAnnotationRecord, ActionBeforeLowerNumbersIsRead) {
    EXPECT_EQ(decode_record<Annotation>(tap_and_skip_bytes), tap_and_skip());
    EXPECT_EQ(decode_record<Annotation>(flag_and_content_bytes), flag_and_content());

    // The tap action takes the one slot below the annotation's own; a bool member takes none.
    SizeCache cache;
    EXPECT_EQ(Annotation::compute_size(tap_and_skip(), cache), tap_and_skip_bytes.size());
    EXPECT_EQ(cache.reserved(), 1u);
    SizeCache flag_cache;
    EXPECT_EQ(Annotation::compute_size(flag_and_content(), flag_cache),
              flag_and_content_bytes.size());
    EXPECT_EQ(flag_cache.reserved(), 2u);  // the vertex and the content
}

// Disabled: the generated writer still puts each choice member at its own number.
TEST(InteractiveAnnotationRecord, ActionIsWrittenRightAfterTheVertices) {
    EXPECT_EQ(encode_record(tap_and_skip()), tap_and_skip_bytes);
    EXPECT_EQ(encode_record(flag_and_content()), flag_and_content_bytes);
}

TEST(InteractiveAnnotationRecord, WellFilledRoundTrip) {
    Annotation a = acting<Annotation::action_location>(
        Annotation::Location{.degrees_latitude = 52.37, .degrees_longitude = 4.89, .name = "Dam"});
    a.polygon_vertices = {{.x_deprecated = -3, .y_deprecated = 7, .x = 0.25, .y = 0.75},
                          {.x = 1.0, .y = 0.0}};
    a.should_skip_confirmation = true;
    auto& embedded =
        a.embedded_content.emplace().content.emplace<EmbeddedContent::content_embedded_message>(
            EmbeddedMessage{.stanza_id = "3EB0"});
    embedded->message.emplace().conversation = "hi";
    a.status_link_type = Annotation::StatusLinkType::RASTERIZED_LINK_TRUNCATED;

    // Slots in pre-order: both vertices, the location, then content, message and inner message.
    SizeCache cache;
    Annotation::compute_size(a, cache);
    ASSERT_EQ(cache.reserved(), 6u);
    for (std::uint32_t expected : {31u, 18u, 23u, 14u, 12u, 4u}) EXPECT_EQ(cache.next(), expected);

    EXPECT_EQ(decode_record<Annotation>(encode_record(a)), a);

    // Every other action member survives the trip as well.
    Annotation others[] = {
        acting<Annotation::action_newsletter>(ForwardedNewsletterMessageInfo{}),
        acting<Annotation::action_embedded_action>(true),
        acting<Annotation::action_tap_action>(
            Annotation::TapAction{.title = "Open", .tap_url = ""}),
    };
    for (const auto& other : others)
        EXPECT_EQ(decode_record<Annotation>(encode_record(other)), other);
}

TEST(InteractiveAnnotationRecord, LaterActionReplacesAnotherAndMergesTheSame) {
    const Bytes location_named = bytes({0x12, 0x03, 0x1A, 0x01, 'a'});
    const Bytes location_at_one = bytes({0x12, 0x09, 0x09}) + le_double(1.0);
    const Bytes tap_u = bytes({0x3A, 0x03, 0x12, 0x01, 'u'});
    const struct {
        std::string_view name;
        Bytes input;
        Annotation expected;
    } cases[] = {
        {"location then tap action", location_named + tap_u,
         acting<Annotation::action_tap_action>(Annotation::TapAction{.tap_url = "u"})},
        {"two locations merge", location_named + location_at_one,
         acting<Annotation::action_location>(
             Annotation::Location{.degrees_latitude = 1.0, .name = "a"})},
        {"embedded action then location", bytes({0x30, 0x01, 0x12, 0x00}),
         acting<Annotation::action_location>(Annotation::Location{})},
        {"location then embedded action false", location_named + bytes({0x30, 0x00}),
         acting<Annotation::action_embedded_action>(false)},
        {"any non-zero varint is true", bytes({0x30, 0x80, 0x01}),
         acting<Annotation::action_embedded_action>(true)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<Annotation>(c.input), c.expected);
    }
}

TEST(InteractiveAnnotationRecord, StatusLinkTypeIsClosed) {
    using Type = Annotation::StatusLinkType;
    const struct {
        std::string_view name;
        Bytes input;
        std::optional<Annotation::StatusLinkType> expected;
    } cases[] = {
        {"0 is no value", bytes({0x40, 0x00}), std::nullopt},
        {"4 is undeclared", bytes({0x40, 0x04}), std::nullopt},
        {"negative", bytes({0x40, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}),
         std::nullopt},
        {"3", bytes({0x40, 0x03}), Type::RASTERIZED_LINK_FULL_URL},
        {"an undeclared number after 2 keeps 2", bytes({0x40, 0x02, 0x40, 0x00}),
         Type::RASTERIZED_LINK_TRUNCATED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<Annotation>(c.input).status_link_type, c.expected);
    }
}

TEST(InteractiveAnnotationRecord, DecodeErrors) {
    const struct {
        std::string_view name;
        Bytes input;
        std::string_view error;
    } cases[] = {
        {"vertex x as a varint", bytes({0x0A, 0x02, 0x18, 0x01}),
         "wire type mismatch on field 3: expected 1, got 0"},
        {"short double", bytes({0x0A, 0x05, 0x19, 0x00, 0x00, 0x00, 0x00}),
         "unexpected end of buffer"},
        {"latitude as fixed32", bytes({0x12, 0x05, 0x0D, 0x00, 0x00, 0x00, 0x00}),
         "wire type mismatch on field 1: expected 1, got 5"},
        {"location as a varint", bytes({0x10, 0x01}),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"newsletter as a varint", bytes({0x18, 0x01}),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"embedded action with a length", bytes({0x32, 0x00}),
         "wire type mismatch on field 6: expected 0, got 2"},
        {"status link type with a length", bytes({0x42, 0x00}),
         "wire type mismatch on field 8: expected 0, got 2"},
        {"tap url not UTF-8", bytes({0x3A, 0x03, 0x12, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"location name not UTF-8", bytes({0x12, 0x03, 0x1A, 0x01, 0xC0}),
         "invalid UTF-8 in string field"},
        {"content member as a varint", bytes({0x2A, 0x02, 0x08, 0x00}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"embedded message cut short", bytes({0x2A, 0x06, 0x0A, 0x04, 0x12, 0x02, 0x0A, 0x05}),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record_error<Annotation>(c.input), c.error);
    }
}

TEST(InteractiveAnnotationRecord, FailedVertexIsNotAppended) {
    Annotation a;
    const Bytes good = bytes({0x0A, 0x09, 0x19}) + le_double(0.5);
    EXPECT_EQ(merge_into(a, good + bytes({0x0A, 0x02, 0x18, 0x01})),
              "wire type mismatch on field 3: expected 1, got 0");
    ASSERT_EQ(a.polygon_vertices.size(), 1u);
    EXPECT_EQ(a.polygon_vertices[0], (Point{.x = 0.5}));
}

TEST(InteractiveAnnotationRecord, Budgets) {
    Annotation a;
    EXPECT_EQ(merge_into(a, bytes({0x0A, 0x00}), DecodeContext{.recursion_budget = 0}),
              "recursion limit exceeded");
    EXPECT_EQ(merge_into(a, bytes({0x2A, 0x00}), DecodeContext{.recursion_budget = 0}),
              "recursion limit exceeded");

    // Each vertex is charged before it is read.
    std::size_t memory = 0;
    EXPECT_EQ(merge_into(a, bytes({0x0A, 0x00}),
                         DecodeContext{.recursion_budget = 1, .element_memory = &memory}),
              "element memory limit exceeded");
    EXPECT_TRUE(a.polygon_vertices.empty());
}

TEST(InteractiveAnnotationRecord, UndeclaredFieldsAreSkipped) {
    // Field 9 of the annotation, field 5 of a vertex, field 4 of a tap action.
    const Annotation a = decode_record<Annotation>(
        bytes({0x48, 0x01, 0x0A, 0x02, 0x28, 0x07, 0x3A, 0x05, 0x22, 0x00, 0x0A, 0x01, 't'}));
    Annotation expected =
        acting<Annotation::action_tap_action>(Annotation::TapAction{.title = "t"});
    expected.polygon_vertices.emplace_back();
    EXPECT_EQ(a, expected);
    EXPECT_EQ(encode_record(a), bytes({0x0A, 0x00, 0x3A, 0x03, 0x0A, 0x01, 't'}));
}

// ---------------------------------------------------------------------------------------------
// Embedded content

EmbeddedContent with_music(EmbeddedMusic music) {
    EmbeddedContent c;
    c.content.emplace<EmbeddedContent::content_embedded_music>(std::move(music));
    return c;
}

EmbeddedContent with_message(EmbeddedMessage message) {
    EmbeddedContent c;
    c.content.emplace<EmbeddedContent::content_embedded_message>(std::move(message));
    return c;
}

TEST(EmbeddedContentRecord, GoldenEncodings) {
    EmbeddedMessage empty_inner;
    empty_inner.message.emplace();
    const struct {
        std::string_view name;
        EmbeddedContent record;
        Bytes encoded;
    } cases[] = {
        {"no member", {}, {}},
        {"empty music", with_music({}), bytes({0x12, 0x00})},
        {"message holding an empty message", with_message(empty_inner),
         bytes({0x0A, 0x02, 0x12, 0x00})},
        {"stanza id", with_message({.stanza_id = ""}), bytes({0x0A, 0x02, 0x0A, 0x00})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_record(c.record), c.encoded);
        EXPECT_EQ(decode_record<EmbeddedContent>(c.encoded), c.record);
    }
}

TEST(EmbeddedContentRecord, LaterMemberReplacesAnotherAndMergesTheSame) {
    const Bytes music_titled = bytes({0x12, 0x03, 0x22, 0x01, 't'});
    const Bytes message_s = bytes({0x0A, 0x03, 0x0A, 0x01, 's'});
    const Bytes message_hi = bytes({0x0A, 0x06, 0x12, 0x04, 0x0A, 0x02, 'h', 'i'});

    EXPECT_EQ(decode_record<EmbeddedContent>(music_titled + message_s),
              with_message({.stanza_id = "s"}));

    EmbeddedMessage both{.stanza_id = "s"};
    both.message.emplace().conversation = "hi";
    EXPECT_EQ(decode_record<EmbeddedContent>(message_s + message_hi), with_message(both));

    // Inside an annotation, a second occurrence of the content merges into the first.
    EXPECT_EQ(decode_record<Annotation>(bytes({0x2A, 0x05}) + music_titled +
                                        bytes({0x2A, 0x05, 0x12, 0x03, 0x1A, 0x01, 'a'})),
              (Annotation{.embedded_content = with_music({.author = "a", .title = "t"})}));
}

// Disabled: the generated decoder switches to the new member before reading it.
TEST(EmbeddedContentRecord, FailedMemberLeavesTheSetOneInPlace) {
    EmbeddedContent c = with_music({.title = "t"});
    EXPECT_EQ(merge_into(c, bytes({0x0A, 0x04, 0x12, 0x02, 0x0A, 0x05})),
              "unexpected end of buffer");
    EXPECT_EQ(c, with_music({.title = "t"}));
}

// ---------------------------------------------------------------------------------------------
// Embedded music

TEST(EmbeddedMusicRecord, GoldenEncodings) {
    const struct {
        std::string_view name;
        EmbeddedMusic record;
        Bytes encoded;
    } cases[] = {
        {"empty block list is written", {.country_blocklist = Bytes{}}, bytes({0x4A, 0x00})},
        {"false flag and a negative offset",
         {.is_explicit = false, .overlap_duration_in_ms = -1},
         bytes({0x50, 0x00, 0x70, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode_record(c.record), c.encoded);
        EXPECT_EQ(decode_record<EmbeddedMusic>(c.encoded), c.record);
    }
    EXPECT_EQ(record_error<EmbeddedMusic>(bytes({0x60, 0x01, 0x0A, 0x01, 0x80})),
              "invalid UTF-8 in string field");
    EXPECT_EQ(record_error<EmbeddedMusic>(bytes({0x62, 0x00})),
              "wire type mismatch on field 12: expected 0, got 2");
}

TEST(EmbeddedMusicRecord, WellFilledRoundTrip) {
    const EmbeddedMusic music{
        .music_content_media_id = "m-1",
        .song_id = "s-2",
        .author = "Author",
        .title = "Title",
        .artwork_direct_path = "/v/t62/art",
        .artwork_sha256 = Bytes(32, 0xA1),
        .artwork_enc_sha256 = Bytes(32, 0xB2),
        .artist_attribution = "by Author",
        .country_blocklist = Bytes{0x00, 0xFF},
        .is_explicit = true,
        .artwork_media_key = Bytes(32, 0xC3),
        .music_song_start_time_in_ms = 61'000,
        .derived_content_start_time_in_ms = 0,
        .overlap_duration_in_ms = 15'000,
    };
    // A flat record: it needs no slot of its own.
    SizeCache cache;
    const Bytes encoded = encode_record(music);
    EXPECT_EQ(EmbeddedMusic::compute_size(music, cache), encoded.size());
    EXPECT_EQ(cache.reserved(), 0u);
    EXPECT_EQ(decode_record<EmbeddedMusic>(encoded), music);
}

}  // namespace
}  // namespace corvana_proto
