// A bot's rich response records.

#include <bit>
#include <cstdint>
#include <limits>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::Golden;
using test_support::merge_into;
using test_support::operator+;
using test_support::record_error;
using test_support::slot_sizes;

using Part = RichResponseSubmessage;
using Type = RichResponseMessage::MessageType;
using Slots = std::vector<std::uint32_t>;

// The records also go by the names other code knows them under.
static_assert(std::is_same_v<RichResponseMessagePart, Part>);
static_assert(std::is_same_v<RichResponseSubMessage, Part>);
static_assert(std::is_same_v<RichResponseMessagePartType, RichResponseSubmessageType>);
static_assert(std::is_same_v<RichResponseMessageType, Type>);
static_assert(std::is_same_v<UnifiedResponse, RichResponseUnifiedResponse>);
static_assert(std::is_same_v<ImageUrl, RichResponseImageUrl>);
static_assert(std::is_same_v<Annotations, RichResponseMapAnnotation>);
static_assert(std::is_same_v<RichResponseContentItemMetadata, RichResponseContentItem>);
static_assert(std::is_same_v<ReelItem, RichResponseReelItem>);

Bytes le_double(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    Bytes out;
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
    return out;
}

RichResponseContentItem reel(RichResponseReelItem item) {
    RichResponseContentItem out;
    out.ai_rich_response_content_item
        .emplace<RichResponseContentItem::ai_rich_response_content_item_reel_item>(std::move(item));
    return out;
}

// ---------------------------------------------------------------------------------------------
// The response and its blob

TEST(RichResponseMessageRecord, GoldenEncodings) {
    const Golden<RichResponseMessage> cases[] = {
        {"nothing set", {}, {}},
        {"standard with no parts",
         {.message_type = Type::AI_RICH_RESPONSE_TYPE_STANDARD},
         bytes({0x08, 0x01})},
        {"blob without data",
         {.unified_response = RichResponseUnifiedResponse{}},
         bytes({0x1A, 0x00})},
        {"blob with empty data",
         {.unified_response = RichResponseUnifiedResponse{.data = Bytes{}}},
         bytes({0x1A, 0x02, 0x0A, 0x00})},
        {"empty part", {.submessages = {Part{}}}, bytes({0x12, 0x00})},
        {"field order",
         {.message_type = Type::AI_RICH_RESPONSE_TYPE_UNKNOWN,
          .submessages = {Part{}, Part{.message_text = "a"}},
          .unified_response = RichResponseUnifiedResponse{},
          .context_info = ContextInfo{}},
         bytes({0x08, 0x00, 0x12, 0x00, 0x12, 0x03, 0x1A, 0x01, 'a', 0x1A, 0x00, 0x22, 0x00})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[5].record), (Slots{0, 3, 0, 0}));
}

TEST(RichResponseMessageRecord, TravelsInMessageField97) {
    Message m;
    m.rich_response_message.emplace().message_type = Type::AI_RICH_RESPONSE_TYPE_STANDARD;
    const Bytes encoded = bytes({0x8A, 0x06, 0x02, 0x08, 0x01});
    EXPECT_EQ(encode(m), encoded);
    EXPECT_EQ(decode<Message>(encoded), m);
}

TEST(RichResponseMessageRecord, RepeatedOccurrences) {
    // The blob's data: the last occurrence wins; an empty occurrence changes nothing.
    EXPECT_EQ(
        decode_record<RichResponseMessage>(
            bytes({0x1A, 0x03, 0x0A, 0x01, 'a', 0x1A, 0x03, 0x0A, 0x01, 'b'})),
        (RichResponseMessage{.unified_response = RichResponseUnifiedResponse{.data = Bytes{'b'}}}));
    EXPECT_EQ(
        decode_record<RichResponseMessage>(bytes({0x1A, 0x03, 0x0A, 0x01, 'a', 0x1A, 0x00})),
        (RichResponseMessage{.unified_response = RichResponseUnifiedResponse{.data = Bytes{'a'}}}));

    // Two contexts merge into one.
    EXPECT_EQ(
        decode_record<RichResponseMessage>(
            bytes({0x22, 0x03, 0x0A, 0x01, 's', 0x22, 0x03, 0x12, 0x01, 'p'})),
        (RichResponseMessage{.context_info = ContextInfo{.stanza_id = "s", .participant = "p"}}));

    // Each part occurrence is an element of its own; a metadata record sent twice in one part
    // merges.
    const auto two = decode_record<RichResponseMessage>(
        bytes({0x12, 0x08, 0x12, 0x02, 0x0A, 0x00, 0x12, 0x02, 0x12, 0x00, 0x12, 0x00}));
    ASSERT_EQ(two.submessages.size(), 2u);
    EXPECT_EQ(two.submessages[0],
              (Part{.grid_image_metadata = RichResponseGridImageMetadata{
                        .grid_image_url = RichResponseImageUrl{}, .image_urls = {{}}}}));
    EXPECT_EQ(two.submessages[1], Part{});
}

// ---------------------------------------------------------------------------------------------
// Parts

TEST(RichResponseSubmessageRecord, GoldenEncodings) {
    const Golden<Part> cases[] = {
        {"text kind",
         {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_TEXT},
         bytes({0x08, 0x02})},
        {"empty text is written", {.message_text = ""}, bytes({0x1A, 0x00})},
        {"every field, metadata empty, in number order",
         {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_CONTENT_ITEMS,
          .grid_image_metadata = RichResponseGridImageMetadata{},
          .message_text = "t",
          .image_metadata = RichResponseImageMetadata{},
          .code_metadata = RichResponseCodeMetadata{},
          .table_metadata = RichResponseTableMetadata{},
          .dynamic_metadata = RichResponseDynamicMetadata{},
          .latex_metadata = RichResponseLatexMetadata{},
          .map_metadata = RichResponseMapMetadata{},
          .content_items_metadata = RichResponseContentItemsMetadata{}},
         bytes({0x08, 0x09, 0x12, 0x00, 0x1A, 0x01, 't',  0x22, 0x00, 0x2A, 0x00,
                0x32, 0x00, 0x3A, 0x00, 0x42, 0x00, 0x4A, 0x00, 0x52, 0x00})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[2].record), Slots(8, 0));
}

TEST(RichResponseSubmessageRecord, ImageRecords) {
    expect_golden(
        RichResponseImageUrl{.image_preview_url = "p", .image_high_res_url = "", .source_url = "s"},
        bytes({0x0A, 0x01, 'p', 0x12, 0x00, 0x1A, 0x01, 's'}));

    const RichResponseGridImageMetadata grid{.grid_image_url = RichResponseImageUrl{},
                                             .image_urls = {{.source_url = "a"}, {}}};
    expect_golden(grid, bytes({0x0A, 0x00, 0x12, 0x03, 0x1A, 0x01, 'a', 0x12, 0x00}));
    EXPECT_EQ(slot_sizes(grid), (Slots{0, 3, 0}));

    const RichResponseImageMetadata image{
        .image_url = RichResponseImageUrl{.image_preview_url = "p"},
        .image_text = "",
        .alignment = RichResponseImageLayout::AI_RICH_RESPONSE_IMAGE_LAYOUT_CENTER_ALIGNED,
        .tap_link_url = "t"};
    expect_golden(image,
                  bytes({0x0A, 0x03, 0x0A, 0x01, 'p', 0x12, 0x00, 0x18, 0x02, 0x22, 0x01, 't'}));
    expect_golden(
        RichResponseImageMetadata{
            .alignment = RichResponseImageLayout::AI_RICH_RESPONSE_IMAGE_LAYOUT_LEADING_ALIGNED},
        bytes({0x18, 0x00}));
}

TEST(RichResponseSubmessageRecord, CodeAndTableRecords) {
    const RichResponseCodeMetadata code{
        .code_language = "py",
        .code_blocks = {{.highlight_type =
                             RichResponseCodeHighlightType::AI_RICH_RESPONSE_CODE_HIGHLIGHT_KEYWORD,
                         .code_content = "def"},
                        {}}};
    expect_golden(code, bytes({0x0A, 0x02, 'p', 'y', 0x12, 0x07, 0x08, 0x01, 0x12, 0x03, 'd', 'e',
                               'f', 0x12, 0x00}));
    EXPECT_EQ(slot_sizes(code), (Slots{7, 0}));
    expect_golden(
        RichResponseCodeBlock{
            .highlight_type =
                RichResponseCodeHighlightType::AI_RICH_RESPONSE_CODE_HIGHLIGHT_COMMENT},
        bytes({0x08, 0x05}));

    // An empty cell is written as its tag and length 0 and read back, so the row keeps its
    // cell count.
    expect_golden(RichResponseTableRow{.items = {"", "b"}}, bytes({0x0A, 0x00, 0x0A, 0x01, 'b'}));
    expect_golden(RichResponseTableRow{.is_heading = false}, bytes({0x10, 0x00}));
    const RichResponseTableMetadata table{.rows = {{.items = {""}, .is_heading = true}, {}},
                                          .title = "T"};
    expect_golden(table, bytes({0x0A, 0x04, 0x0A, 0x00, 0x10, 0x01, 0x0A, 0x00, 0x12, 0x01, 'T'}));
    EXPECT_EQ(slot_sizes(table), (Slots{4, 0}));
}

TEST(RichResponseSubmessageRecord, DynamicLatexAndMapRecords) {
    expect_golden(
        RichResponseDynamicMetadata{
            .type = RichResponseDynamicMetadataType::AI_RICH_RESPONSE_DYNAMIC_METADATA_TYPE_GIF,
            .version = std::numeric_limits<std::uint64_t>::max(),
            .url = "",
            .loop_count = 0},
        bytes({0x08, 0x02, 0x10, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01, 0x1A,
               0x00, 0x20, 0x00}));

    expect_golden(
        RichResponseLatexExpression{
            .latex_expression = "x", .width = 1.0, .image_trailing_padding = 0.0},
        bytes({0x0A, 0x01, 'x', 0x19}) + le_double(1.0) + bytes({0x49}) + le_double(0.0));
    const RichResponseLatexMetadata latex{.text = "", .expressions = {{}, {.url = "u"}}};
    expect_golden(latex, bytes({0x0A, 0x00, 0x12, 0x00, 0x12, 0x03, 0x12, 0x01, 'u'}));
    EXPECT_EQ(slot_sizes(latex), (Slots{0, 3}));

    expect_golden(RichResponseMapAnnotation{.annotation_number = 1, .latitude = 0.5, .title = "A"},
                  bytes({0x08, 0x01, 0x11}) + le_double(0.5) + bytes({0x22, 0x01, 'A'}));
    const RichResponseMapMetadata map{.center_latitude = 52.5,
                                      .longitude_delta = 0.25,
                                      .annotations = {{.body = ""}},
                                      .show_info_list = false};
    expect_golden(map, bytes({0x09}) + le_double(52.5) + bytes({0x21}) + le_double(0.25) +
                           bytes({0x2A, 0x02, 0x2A, 0x00, 0x30, 0x00}));
    EXPECT_EQ(slot_sizes(map), (Slots{2}));
}

TEST(RichResponseSubmessageRecord, ContentItems) {
    // An item with no member is still written, with length 0, and read back as one.
    const RichResponseContentItemsMetadata empty_item{
        .items_metadata = {RichResponseContentItem{}}};
    expect_golden(empty_item, bytes({0x0A, 0x00}));
    EXPECT_EQ(slot_sizes(empty_item), (Slots{0}));

    // A reel item is field 1 inside field 1, each with its own length and slot.
    const RichResponseContentItemsMetadata one_reel{
        .items_metadata = {reel({.title = "t"})},
        .content_type = RichResponseContentType::RICH_RESPONSE_CONTENT_TYPE_CAROUSEL};
    expect_golden(one_reel, bytes({0x0A, 0x05, 0x0A, 0x03, 0x0A, 0x01, 't', 0x10, 0x01}));
    EXPECT_EQ(slot_sizes(one_reel), (Slots{5, 3}));

    expect_golden(reel({}), bytes({0x0A, 0x00}));
    expect_golden(
        RichResponseReelItem{
            .title = "t", .profile_icon_url = "p", .thumbnail_url = "n", .video_url = "v"},
        bytes({0x0A, 0x01, 't', 0x12, 0x01, 'p', 0x1A, 0x01, 'n', 0x22, 0x01, 'v'}));

    // The reel item sent twice in one item merges.
    EXPECT_EQ(decode_record<RichResponseContentItem>(
                  bytes({0x0A, 0x03, 0x0A, 0x01, 'a', 0x0A, 0x03, 0x22, 0x01, 'v'})),
              reel({.title = "a", .video_url = "v"}));
}

// ---------------------------------------------------------------------------------------------
// Decoding

TEST(RichResponseRecords, UndeclaredEnumNumbersAreIgnored) {
    const Bytes minus_one = bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01});
    EXPECT_FALSE(decode_record<RichResponseMessage>(bytes({0x08, 0x02})).message_type);
    EXPECT_EQ(decode_record<RichResponseMessage>(bytes({0x08, 0x01, 0x08, 0x02})).message_type,
              Type::AI_RICH_RESPONSE_TYPE_STANDARD);

    EXPECT_FALSE(decode_record<Part>(bytes({0x08, 0x0A})).message_type);
    EXPECT_FALSE(decode_record<Part>(bytes({0x08}) + minus_one).message_type);
    EXPECT_EQ(decode_record<Part>(bytes({0x08, 0x02, 0x08, 0x0A})).message_type,
              RichResponseSubmessageType::AI_RICH_RESPONSE_TEXT);

    EXPECT_FALSE(decode_record<RichResponseImageMetadata>(bytes({0x18, 0x03})).alignment);
    EXPECT_FALSE(decode_record<RichResponseCodeBlock>(bytes({0x08, 0x06})).highlight_type);
    EXPECT_FALSE(decode_record<RichResponseDynamicMetadata>(bytes({0x08, 0x03})).type);
    EXPECT_EQ(decode_record<RichResponseContentItemsMetadata>(bytes({0x10, 0x01, 0x10, 0x02}))
                  .content_type,
              RichResponseContentType::RICH_RESPONSE_CONTENT_TYPE_CAROUSEL);
}

TEST(RichResponseRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        Bytes input;
        std::string_view error;
    } cases[] = {
        {"message type with a length", bytes({0x0A, 0x00}),
         "wire type mismatch on field 1: expected 0, got 2"},
        {"part as a varint", bytes({0x10, 0x01}),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"blob data as a varint", bytes({0x1A, 0x02, 0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"part text not UTF-8", bytes({0x12, 0x03, 0x1A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"image url as a varint", bytes({0x12, 0x06, 0x22, 0x04, 0x0A, 0x02, 0x08, 0x01}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"table cell not UTF-8", bytes({0x12, 0x07, 0x32, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0xC0}),
         "invalid UTF-8 in string field"},
        {"formula width as fixed32",
         bytes({0x12, 0x09, 0x42, 0x07, 0x12, 0x05, 0x1D, 0x00, 0x00, 0x00, 0x00}),
         "wire type mismatch on field 3: expected 1, got 5"},
        {"reel title not UTF-8",
         bytes({0x12, 0x09, 0x52, 0x07, 0x0A, 0x05, 0x0A, 0x03, 0x0A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"part cut short", bytes({0x12, 0x05, 0x1A, 0x01}), "unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(record_error<RichResponseMessage>(c.input), c.error);
    }
}

TEST(RichResponseRecords, PartsAreChargedAndNested) {
    RichResponseMessage r;
    std::size_t memory = 0;
    EXPECT_EQ(merge_into(r, bytes({0x12, 0x00}),
                         DecodeContext{.recursion_budget = 1, .element_memory = &memory}),
              "element memory limit exceeded");
    EXPECT_TRUE(r.submessages.empty());

    // A part's metadata is one level below the part.
    EXPECT_EQ(merge_into(r, bytes({0x12, 0x02, 0x12, 0x00}), DecodeContext{.recursion_budget = 1}),
              "recursion limit exceeded");
}

TEST(RichResponseRecords, UndeclaredFieldsAreSkipped) {
    // Field 5 of the response, 11 of a part, 5 of a reel item.
    const auto r = decode_record<RichResponseMessage>(bytes(
        {0x28, 0x01, 0x12, 0x0A, 0x58, 0x01, 0x52, 0x06, 0x0A, 0x04, 0x0A, 0x02, 0x2A, 0x00}));
    EXPECT_EQ(r,
              (RichResponseMessage{
                  .submessages = {Part{.content_items_metadata = RichResponseContentItemsMetadata{
                                           .items_metadata = {reel({})}}}}}));
    EXPECT_EQ(encode_record(r), bytes({0x12, 0x06, 0x52, 0x04, 0x0A, 0x02, 0x0A, 0x00}));
}

// ---------------------------------------------------------------------------------------------
// Whole responses

TEST(RichResponseRecords, SlotsInPreOrder) {
    const RichResponseMessage r{
        .submessages = {Part{.grid_image_metadata =
                                 RichResponseGridImageMetadata{
                                     .grid_image_url = RichResponseImageUrl{.source_url = "a"},
                                     .image_urls = {{}}}},
                        Part{.content_items_metadata =
                                 RichResponseContentItemsMetadata{.items_metadata = {reel({})}}}},
        .unified_response = RichResponseUnifiedResponse{},
        .context_info = ContextInfo{}};
    // Part, grid, its url, its list element; part, items, item, reel; blob; context.
    EXPECT_EQ(slot_sizes(r), (Slots{9, 7, 3, 0, 6, 4, 2, 0, 0, 0}));
    expect_golden(r, bytes({0x12, 0x09, 0x12, 0x07, 0x0A, 0x03, 0x1A, 0x01, 'a',  0x12, 0x00, 0x12,
                            0x06, 0x52, 0x04, 0x0A, 0x02, 0x0A, 0x00, 0x1A, 0x00, 0x22, 0x00}));
}

TEST(RichResponseRecords, WellFilledRoundTrip) {
    RichResponseMessage r{.message_type = Type::AI_RICH_RESPONSE_TYPE_STANDARD};
    r.submessages.push_back({.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_TEXT,
                             .message_text = "Here is what I found:"});
    r.submessages.push_back(
        {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_GRID_IMAGE,
         .grid_image_metadata = RichResponseGridImageMetadata{
             .grid_image_url = RichResponseImageUrl{.image_preview_url = "https://i/p",
                                                    .image_high_res_url = "https://i/h",
                                                    .source_url = "https://s"},
             .image_urls = {{.image_preview_url = "https://i/1"}, {.source_url = "https://s/2"}}}});
    r.submessages.push_back(
        {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_INLINE_IMAGE,
         .image_metadata = RichResponseImageMetadata{
             .image_url = RichResponseImageUrl{.image_high_res_url = "https://i/h"},
             .image_text = "A bridge",
             .alignment = RichResponseImageLayout::AI_RICH_RESPONSE_IMAGE_LAYOUT_TRAILING_ALIGNED,
             .tap_link_url = "https://t"}});
    r.submessages.push_back(
        {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_CODE,
         .code_metadata = RichResponseCodeMetadata{
             .code_language = "cpp",
             .code_blocks = {
                 {.highlight_type =
                      RichResponseCodeHighlightType::AI_RICH_RESPONSE_CODE_HIGHLIGHT_KEYWORD,
                  .code_content = "int"},
                 {.highlight_type =
                      RichResponseCodeHighlightType::AI_RICH_RESPONSE_CODE_HIGHLIGHT_NUMBER,
                  .code_content = "42"}}}});
    r.submessages.push_back({.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_TABLE,
                             .table_metadata = RichResponseTableMetadata{
                                 .rows = {{.items = {"City", "Population"}, .is_heading = true},
                                          {.items = {"Ghent", ""}, .is_heading = false}},
                                 .title = "Cities"}});
    r.submessages.push_back(
        {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_DYNAMIC,
         .dynamic_metadata = RichResponseDynamicMetadata{
             .type = RichResponseDynamicMetadataType::AI_RICH_RESPONSE_DYNAMIC_METADATA_TYPE_IMAGE,
             .version = 3,
             .url = "https://d",
             .loop_count = 2}});
    r.submessages.push_back({.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_LATEX,
                             .latex_metadata = RichResponseLatexMetadata{
                                 .text = "Euler",
                                 .expressions = {{.latex_expression = "e^{i\\pi}+1=0",
                                                  .url = "https://l",
                                                  .width = 120.5,
                                                  .height = 24.0,
                                                  .font_height = 16.0,
                                                  .image_top_padding = 1.5,
                                                  .image_leading_padding = 2.0,
                                                  .image_bottom_padding = -1.0,
                                                  .image_trailing_padding = 0.0}}}});
    r.submessages.push_back(
        {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_MAP,
         .map_metadata = RichResponseMapMetadata{.center_latitude = 51.05,
                                                 .center_longitude = 3.72,
                                                 .latitude_delta = 0.1,
                                                 .longitude_delta = 0.2,
                                                 .annotations = {{.annotation_number = 1,
                                                                  .latitude = 51.05,
                                                                  .longitude = 3.72,
                                                                  .title = "Belfry",
                                                                  .body = "Tower"},
                                                                 {.annotation_number = 2}},
                                                 .show_info_list = true}});
    r.submessages.push_back(
        {.message_type = RichResponseSubmessageType::AI_RICH_RESPONSE_CONTENT_ITEMS,
         .content_items_metadata = RichResponseContentItemsMetadata{
             .items_metadata = {reel({.title = "Reel",
                                      .profile_icon_url = "https://p",
                                      .thumbnail_url = "https://t",
                                      .video_url = "https://v"}),
                                RichResponseContentItem{}},
             .content_type = RichResponseContentType::RICH_RESPONSE_CONTENT_TYPE_CAROUSEL}});
    r.unified_response = RichResponseUnifiedResponse{.data = Bytes{0x00, 0xFF, 0x7B}};
    r.context_info = ContextInfo{.stanza_id = "3EB0", .participant = "bot@s"};

    const Bytes body = encode_record(r);
    EXPECT_EQ(decode_record<RichResponseMessage>(body), r);

    Message m;
    m.rich_response_message = r;
    Bytes expected = bytes({0x8A, 0x06});
    wire::write_varint(expected, body.size());
    EXPECT_EQ(encode(m), expected + body);
    EXPECT_EQ(decode<Message>(expected + body), m);
}

}  // namespace
}  // namespace corvana_proto
