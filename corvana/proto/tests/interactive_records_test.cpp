// Interactive messages, their headers, native flows, carousels and shops, and the replies.

#include <cstddef>
#include <cstdint>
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

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::ErrorCase;
using test_support::expect_golden;
using test_support::expect_record_errors;
using test_support::Golden;
using test_support::minus_one;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::slot_sizes;

using Interactive = InteractiveMessage;
using Header = InteractiveMessage::Header;
using Body = InteractiveMessage::Body;
using Footer = InteractiveMessage::Footer;
using Response = InteractiveResponseMessage;
using ResponseFormat = InteractiveResponseMessage::Body::Format;

// The flat names the nested records and enums also go by.
static_assert(std::is_same_v<InteractiveHeader, Header>);
static_assert(std::is_same_v<InteractiveBody, Body>);
static_assert(std::is_same_v<InteractiveFooter, Footer>);
static_assert(std::is_same_v<NativeFlowButton, NativeFlowMessage::Button>);
static_assert(std::is_same_v<ShopSurface, ShopStorefrontMessage::Surface>);
static_assert(std::is_same_v<CarouselCardType, CarouselMessage::CarouselCardType>);
static_assert(std::is_same_v<InteractiveResponseBody, InteractiveResponseMessage::Body>);
static_assert(std::is_same_v<InteractiveResponseBodyFormat, ResponseFormat>);
// The reply's body is a record of its own, not the interactive message's.
static_assert(!std::is_same_v<InteractiveResponseBody, InteractiveBody>);

template <class T>
Box<T> box(T record) {
    return Box<T>(std::move(record));
}

Bytes varint(std::size_t value) {
    Bytes out;
    wire::write_varint(out, value);
    return out;
}

// An interactive message whose carousel holds one card, `levels` deep; the innermost card is
// empty.
Interactive nested_carousels(int levels) {
    Interactive card;
    for (int i = 0; i < levels; ++i) {
        Interactive outer;
        outer.interactive_message = box(CarouselMessage{.cards = {std::move(card)}});
        card = std::move(outer);
    }
    return card;
}

Bytes nested_carousel_bytes(int levels) {
    Bytes card;
    for (int i = 0; i < levels; ++i) {
        const Bytes carousel = bytes({0x0A}) + varint(card.size()) + card;
        card = bytes({0x3A}) + varint(carousel.size()) + carousel;
    }
    return card;
}

// Decodes `input` as an interactive message with `allowance` bytes for list elements.
std::string decode_with_allowance(const Bytes& input, std::size_t allowance) {
    DecodeBudget budget;
    budget.element_memory = allowance;
    Interactive record;
    InputCursor in(input);
    auto merged = merge_fields(in, DecodeContext::top_level(budget),
                               [&record](Tag tag, InputCursor& body, const DecodeContext& ctx) {
                                   return Interactive::merge_field(record, tag, body, ctx);
                               });
    return merged ? "decoded" : merged.error().to_string();
}

// A message with every part and field set; the interactive part is a native flow.
Interactive filled_interactive() {
    return Interactive{
        .header = Header{.title = "Menu",
                         .subtitle = "today",
                         .media = box(DocumentMessage{.title = "card", .page_count = 2}),
                         .has_media_attachment = true,
                         .bloks_widget = BloksWidget{.uuid = "w1", .type = "layout"}},
        .body = Body{.text = "Pick one"},
        .footer = Footer{.text = "thanks",
                         .media = box(AudioMessage{.seconds = 3, .ptt = true}),
                         .has_media_attachment = false},
        .interactive_message = box(NativeFlowMessage{
            .buttons = {{.name = "choose", .button_params_json = R"({"id":"1"})"},
                        {.name = "open_link", .button_params_json = R"({"url":"u"})"}},
            .message_params_json = "{}",
            .message_version = 1}),
        .bloks_widget = BloksWidget{.data = "d", .fallback = "f"},
        .context_info = ContextInfo{.stanza_id = "S1", .participant = "p"},
        .url_tracking_map =
            UrlTrackingMap{.url_tracking_map_elements = {{.original_url = "o", .card_index = 0}}},
    };
}

// ---------------------------------------------------------------------------------------------
// Interactive message

TEST(InteractiveMessageRecord, GoldenEncodings) {
    const Golden<Interactive> cases[] = {
        {"nothing set", {}, {}},
        {"empty parts are written",
         {.header = Header{}, .body = Body{}, .footer = Footer{}},
         bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00})},
        {"shop storefront",
         {.interactive_message = box(
              ShopStorefrontMessage{.id = "s", .surface = ShopSurface::RV, .message_version = 1})},
         bytes({0x22, 0x07, 0x0A, 0x01, 's', 0x10, 0x03, 0x18, 0x01})},
        {"collection with zero values written",
         {.interactive_message =
              box(CollectionMessage{.biz_jid = "b", .id = "", .message_version = 0})},
         bytes({0x2A, 0x07, 0x0A, 0x01, 'b', 0x12, 0x00, 0x18, 0x00})},
        {"native flow buttons in list order",
         {.interactive_message =
              box(NativeFlowMessage{.buttons = {{.name = "a"}, {.button_params_json = "{}"}},
                                    .message_params_json = ""})},
         bytes({0x32, 0x0D, 0x0A, 0x03, 0x0A, 0x01, 'a', 0x0A, 0x04, 0x12, 0x02, '{', '}', 0x12,
                0x00})},
        {"negative message version, sign-extended",
         {.interactive_message = box(NativeFlowMessage{.message_version = -1})},
         bytes({0x32, 0x0B, 0x18}) + minus_one},
        {"carousel cards, then version and card type",
         {.interactive_message =
              box(CarouselMessage{.cards = {Interactive{}, Interactive{.body = Body{.text = "c"}}},
                                  .message_version = 2,
                                  .carousel_card_type = CarouselCardType::UNKNOWN})},
         bytes({0x3A, 0x0D, 0x0A, 0x00, 0x0A, 0x05, 0x12, 0x03, 0x0A, 0x01, 'c', 0x10, 0x02, 0x18,
                0x00})},
        // Each card's fields follow its own tag and length, at every depth.
        {"carousel inside a card", nested_carousels(2),
         bytes({0x3A, 0x06, 0x0A, 0x04, 0x3A, 0x02, 0x0A, 0x00})},
        {"field order",
         {.header = Header{},
          .body = Body{},
          .footer = Footer{},
          .interactive_message = box(CollectionMessage{}),
          .bloks_widget = BloksWidget{},
          .context_info = ContextInfo{},
          .url_tracking_map = UrlTrackingMap{}},
         bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x2A, 0x00, 0x42, 0x00, 0x7A, 0x00, 0x82, 0x01,
                0x00})},
        {"the header's widget and the message's own kept apart",
         {.header = Header{.bloks_widget = BloksWidget{.uuid = "h"}},
          .bloks_widget = BloksWidget{.fallback = "m"}},
         bytes({0x0A, 0x05, 0x52, 0x03, 0x0A, 0x01, 'h', 0x42, 0x03, 0x22, 0x01, 'm'})},
    };
    expect_golden(cases);
}

// The header's media member is written before field 5 although most members number higher.
TEST(InteractiveHeaderRecord, GoldenEncodings) {
    expect_golden<Header>({
        {"video, attachment flag, widget",
         {.title = "t",
          .media = box(VideoMessage{}),
          .has_media_attachment = true,
          .bloks_widget = BloksWidget{}},
         bytes({0x0A, 0x01, 't', 0x3A, 0x00, 0x28, 0x01, 0x52, 0x00})},
        {"image before the flag",
         {.media = box(ImageMessage{}), .has_media_attachment = true},
         bytes({0x22, 0x00, 0x28, 0x01})},
        {"product before a false flag",
         {.media = box(ProductMessage{}), .has_media_attachment = false},
         bytes({0x4A, 0x00, 0x28, 0x00})},
        {"document", {.media = box(DocumentMessage{})}, bytes({0x1A, 0x00})},
        {"location", {.media = box(LocationMessage{})}, bytes({0x42, 0x00})},
        {"empty thumbnail still written", {.media = Bytes{}}, bytes({0x32, 0x00})},
        {"thumbnail after the texts",
         {.subtitle = "", .media = bytes({0xFF, 0xD8})},
         bytes({0x12, 0x00, 0x32, 0x02, 0xFF, 0xD8})},
        // Nothing ties the flag to a media member.
        {"flag without media", {.has_media_attachment = true}, bytes({0x28, 0x01})},
    });
}

TEST(InteractiveFooterAndWidgetRecords, GoldenEncodings) {
    expect_golden<Footer>({
        {"text, audio, false flag",
         {.text = "f", .media = box(AudioMessage{}), .has_media_attachment = false},
         bytes({0x0A, 0x01, 'f', 0x12, 0x00, 0x18, 0x00})},
    });
    expect_golden<BloksWidget>({
        {"present empty texts are written",
         {.uuid = "", .data = "", .type = "", .fallback = ""},
         bytes({0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00})},
    });
}

TEST(InteractiveMessageRecord, SlotsInPreOrder) {
    const Interactive m{
        .header = Header{.media = box(ImageMessage{}), .bloks_widget = BloksWidget{.uuid = "u"}},
        .interactive_message = box(CarouselMessage{
            .cards = {Interactive{.body = Body{.text = "a"}}, Interactive{.header = Header{}}}}),
        .bloks_widget = BloksWidget{},
    };
    // The header, its image and widget; the carousel, each card followed by what it holds; the
    // message's own widget.
    EXPECT_EQ(slot_sizes(m), (std::vector<std::uint32_t>{7, 0, 3, 11, 5, 3, 2, 0, 0}));
    EXPECT_EQ(decode_record<Interactive>(encode_record(m)), m);
}

TEST(InteractiveMessageRecord, Decoding) {
    struct Case {
        std::string_view name;
        Bytes input;
        Interactive expected;
    };
    const Case cases[] = {
        {"a later interactive member replaces the earlier",
         bytes({0x32, 0x00, 0x3A, 0x00}),
         {.interactive_message = box(CarouselMessage{})}},
        {"the same member again merges, buttons in wire order",
         bytes({0x32, 0x05, 0x0A, 0x03, 0x0A, 0x01, 'a', 0x32, 0x07, 0x0A, 0x03, 0x0A, 0x01, 'b',
                0x18, 0x02}),
         {.interactive_message = box(
              NativeFlowMessage{.buttons = {{.name = "a"}, {.name = "b"}}, .message_version = 2})}},
        {"thumbnail then image holds the image",
         bytes({0x0A, 0x04, 0x32, 0x00, 0x22, 0x00}),
         {.header = Header{.media = box(ImageMessage{})}}},
        {"image then thumbnail holds the thumbnail",
         bytes({0x0A, 0x05, 0x22, 0x00, 0x32, 0x01, 'j'}),
         {.header = Header{.media = bytes({'j'})}}},
        {"undeclared surface leaves the earlier one",
         bytes({0x22, 0x04, 0x10, 0x01, 0x10, 0x04}),
         {.interactive_message = box(ShopStorefrontMessage{.surface = ShopSurface::MX})}},
        {"undeclared card type is dropped",
         bytes({0x3A, 0x02, 0x18, 0x03}),
         {.interactive_message = box(CarouselMessage{})}},
        {"five-byte message version reads as -1",
         bytes({0x2A, 0x06, 0x18, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F}),
         {.interactive_message = box(CollectionMessage{.message_version = -1})}},
        {"field 12 skipped whatever its wire type",
         bytes({0x60, 0x01, 0x61}) + repeat(0, 8) + bytes({0x62, 0x01, 'x', 0x65}) + repeat(0, 4) +
             bytes({0x12, 0x00}),
         {.body = Body{}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(decode_record<Interactive>(c.input), c.expected);
    }
}

TEST(InteractiveMessageRecord, DecodeErrors) {
    const ErrorCase cases[] = {
        {"context with a varint", bytes({0x78, 0x00}),
         "wire type mismatch on field 15: expected 2, got 0"},
        {"header flag with a length", bytes({0x0A, 0x02, 0x2A, 0x00}),
         "wire type mismatch on field 5: expected 0, got 2"},
        {"card type with a length", bytes({0x3A, 0x02, 0x1A, 0x00}),
         "wire type mismatch on field 3: expected 0, got 2"},
        {"body text not UTF-8", bytes({0x12, 0x03, 0x0A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"thumbnail past the header's end", bytes({0x0A, 0x02, 0x32, 0x05}),
         "unexpected end of buffer"},
    };
    expect_record_errors<Interactive>(cases);
}

TEST(InteractiveMessageRecord, CarouselsNestAsDeepAsTheRecursionBudget) {
    // Each level takes two: the carousel and its card.
    EXPECT_EQ(decode_record<Interactive>(nested_carousel_bytes(50)), nested_carousels(50));
    EXPECT_EQ(record_error<Interactive>(nested_carousel_bytes(51)), "recursion limit exceeded");

    // Inside a message the interactive record takes one more level, so 49 levels are the most
    // that is encoded.
    Message readable;
    readable.interactive_message = nested_carousels(49);
    EXPECT_EQ(decode<Message>(encode(readable)), readable);
    Message unreadable;
    unreadable.interactive_message = nested_carousels(50);
    EXPECT_EQ(Message::encode_to_vec(unreadable).error(), EncodeError::too_deep());
}

TEST(InteractiveMessageRecord, CardsOfAllCarouselsShareTheElementAllowance) {
    const Bytes two_cards = nested_carousel_bytes(2);
    EXPECT_EQ(decode_with_allowance(two_cards, 2 * sizeof(Interactive)), "decoded");
    EXPECT_EQ(decode_with_allowance(two_cards, 2 * sizeof(Interactive) - 1),
              "element memory limit exceeded");
}

TEST(InteractiveMessageRecord, RoundTripThroughMessage) {
    Message m;
    m.interactive_message = filled_interactive();
    const Bytes encoded = encode(m);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 2), bytes({0xEA, 0x02}));
    EXPECT_EQ(decode<Message>(encoded), m);

    // The same message as the cards of a carousel.
    Message cards;
    cards.interactive_message =
        Interactive{.interactive_message = box(
                        CarouselMessage{.cards = {filled_interactive(), filled_interactive()},
                                        .message_version = 1,
                                        .carousel_card_type = CarouselCardType::HSCROLL_CARDS})};
    EXPECT_EQ(decode<Message>(encode(cards)), cards);
}

// ---------------------------------------------------------------------------------------------
// Collection and native flow response: one layout, two sets of names

TEST(CollectionAndFlowResponseRecords, ShareOneLayout) {
    const Bytes encoded = bytes({0x0A, 0x01, 'a', 0x12, 0x01, 'b', 0x18, 0x05});
    expect_golden(CollectionMessage{.biz_jid = "a", .id = "b", .message_version = 5}, encoded);
    expect_golden(NativeFlowResponseMessage{.name = "a", .params_json = "b", .version = 5},
                  encoded);
}

// ---------------------------------------------------------------------------------------------
// Interactive response

TEST(InteractiveResponseMessageRecord, GoldenEncodings) {
    expect_golden<Response>({
        {"nothing set", {}, {}},
        {"body and context, no flow response",
         {.body = InteractiveResponseBody{}, .context_info = ContextInfo{}},
         bytes({0x0A, 0x00, 0x7A, 0x00})},
        // The choice stands at field 2, between the body and the context.
        {"flow response between body and context",
         {.body = InteractiveResponseBody{.text = "ok", .format = ResponseFormat::EXTENSIONS_1},
          .interactive_response_message =
              box(NativeFlowResponseMessage{.name = "n", .params_json = "{}", .version = -2}),
          .context_info = ContextInfo{}},
         bytes({0x0A, 0x06, 0x0A, 0x02, 'o', 'k', 0x10, 0x01}) +
             bytes({0x12, 0x12, 0x0A, 0x01, 'n', 0x12, 0x02, '{', '}', 0x18, 0xFE}) +
             repeat(0xFF, 8) + bytes({0x01}) + bytes({0x7A, 0x00})},
        {"empty flow response",
         {.interactive_response_message = box(NativeFlowResponseMessage{})},
         bytes({0x12, 0x00})},
        {"default format written",
         {.body = InteractiveResponseBody{.format = ResponseFormat::DEFAULT}},
         bytes({0x0A, 0x02, 0x10, 0x00})},
    });
}

TEST(InteractiveResponseMessageRecord, Decoding) {
    // Format 1 is kept; format 2 is undeclared and leaves it.
    EXPECT_EQ(decode_record<Response>(bytes({0x0A, 0x04, 0x10, 0x01, 0x10, 0x02})),
              (Response{.body = InteractiveResponseBody{.format = ResponseFormat::EXTENSIONS_1}}));
    EXPECT_EQ(decode_record<Response>(bytes({0x0A, 0x02, 0x10, 0x02})),
              (Response{.body = InteractiveResponseBody{}}));
    // Fields 3 to 14 are not the record's.
    EXPECT_EQ(decode_record<Response>(bytes({0x1A, 0x01, 'x', 0x70, 0x01})), Response{});
    EXPECT_EQ(record_error<Response>(bytes({0x12, 0x02, 0x18})), "unexpected end of buffer");
    EXPECT_EQ(record_error<Response>(bytes({0x12, 0x02, 0x12, 0x00, 0x78, 0x00})),
              "wire type mismatch on field 15: expected 2, got 0");
}

TEST(InteractiveResponseMessageRecord, RoundTripThroughMessage) {
    Message m;
    m.interactive_response_message =
        Response{.body = InteractiveResponseBody{.text = "Sent", .format = ResponseFormat::DEFAULT},
                 .interactive_response_message = box(NativeFlowResponseMessage{
                     .name = "address_form", .params_json = R"({"street":"s"})", .version = 3}),
                 .context_info = ContextInfo{.stanza_id = "S1"}};
    const Bytes encoded = encode(m);
    EXPECT_EQ(Bytes(encoded.begin(), encoded.begin() + 2), bytes({0x82, 0x03}));
    EXPECT_EQ(decode<Message>(encoded), m);
}

}  // namespace
}  // namespace corvana_proto
