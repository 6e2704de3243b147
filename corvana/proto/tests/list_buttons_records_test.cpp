// List and button messages and the replies to them.

#include <cstdint>
#include <functional>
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

using test_support::Bytes;
using test_support::bytes;
using test_support::decode;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::operator+;
using test_support::record_error;
using test_support::slot_sizes;

// A golden case that also fixes the slots the size pass leaves, in the order they are taken.
template <class T>
struct SlottedGolden {
    std::string_view name;
    T record;
    Bytes encoded;
    std::vector<std::uint32_t> slots;
};

template <class T>
void expect_slotted_golden(const std::vector<SlottedGolden<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        expect_golden(c.record, c.encoded);
        EXPECT_EQ(slot_sizes(c.record), c.slots);
    }
}

constexpr std::size_t text_header = ButtonsMessage::header_text;
constexpr std::size_t document_header = ButtonsMessage::header_document_message;
constexpr std::size_t image_header = ButtonsMessage::header_image_message;
constexpr std::size_t video_header = ButtonsMessage::header_video_message;
constexpr std::size_t location_header = ButtonsMessage::header_location_message;

// A buttons message with only the member `I` of its header set.
template <std::size_t I, class T>
ButtonsMessage with_header(T header, ButtonsMessage message = {}) {
    message.header.emplace<I>(std::move(header));
    return message;
}

TEST(ListButtonsRecords, FlatNamesAreTheNestedTypes) {
    static_assert(std::is_same_v<ListSection, ListMessage::Section>);
    static_assert(std::is_same_v<ListRow, ListMessage::Row>);
    static_assert(std::is_same_v<ProductListInfo, ListMessage::ProductListInfo>);
    static_assert(std::is_same_v<ProductSection, ListMessage::ProductSection>);
    static_assert(std::is_same_v<ListProduct, ListMessage::Product>);
    static_assert(std::is_same_v<ProductListHeaderImage, ListMessage::HeaderImage>);
    static_assert(std::is_same_v<ListType, ListMessage::ListType>);
    static_assert(std::is_same_v<SingleSelectReply, ListResponseMessage::SingleSelectReply>);
    static_assert(std::is_same_v<ListResponseType, ListResponseMessage::ListType>);
    static_assert(std::is_same_v<ButtonsMessageButton, ButtonsMessage::Button>);
    static_assert(std::is_same_v<ButtonText, ButtonsMessage::Button::ButtonText>);
    static_assert(std::is_same_v<NativeFlowInfo, ButtonsMessage::Button::NativeFlowInfo>);
    static_assert(std::is_same_v<ButtonType, ButtonsMessage::Button::Type>);
    static_assert(std::is_same_v<ButtonsHeaderType, ButtonsMessage::HeaderType>);
    static_assert(std::is_same_v<ButtonsResponseType, ButtonsResponseMessage::Type>);
    static_assert(!std::is_same_v<ListType, ListResponseType>);
}

// ---------------------------------------------------------------------------------------------
// List messages

TEST(ListMessageRecord, GoldenEncodings) {
    expect_slotted_golden<ListMessage>({
        {"nothing set: no sections and no product list", {}, {}, {}},
        {"texts of fields 1 to 3, an empty one included",
         {.title = "T", .description = "", .button_text = "Menu"},
         bytes({0x0A, 0x01, 'T', 0x12, 0x00, 0x1A, 0x04, 'M', 'e', 'n', 'u'}),
         {}},
        {"list type UNKNOWN is still written",
         {.list_type = ListType::UNKNOWN},
         bytes({0x20, 0x00}),
         {}},
        {"a section with nothing set", {.sections = {ListSection{}}}, bytes({0x2A, 0x00}), {0}},
        {"a section's title, then an empty row",
         {.sections = {ListSection{.title = "S", .rows = {ListRow{}}}}},
         bytes({0x2A, 0x05, 0x0A, 0x01, 'S', 0x12, 0x00}),
         {5, 0}},
        {"a row's three texts",
         {.sections = {ListSection{
              .rows = {ListRow{.title = "t", .description = "d", .row_id = "r"}}}}},
         bytes({0x2A, 0x0B, 0x12, 0x09, 0x0A, 0x01, 't', 0x12, 0x01, 'd', 0x1A, 0x01, 'r'}),
         {11, 9}},
        {"product list: the info, its section, each product, then the header image",
         {.list_type = ListType::PRODUCT_LIST,
          .product_list_info =
              ProductListInfo{
                  .product_sections = {ProductSection{
                      .title = "P", .products = {ListProduct{.product_id = "1"}, ListProduct{}}}},
                  .header_image = ProductListHeaderImage{.product_id = "h",
                                                         .jpeg_thumbnail = Bytes{0xFF, 0xD8}},
                  .business_owner_jid = "b@s"}},
         bytes({0x20, 0x02, 0x32, 0x1A,                                    //
                0x0A, 0x0A, 0x0A, 0x01, 'P', 0x12, 0x03, 0x0A, 0x01, '1',  //
                0x12, 0x00,                                                //
                0x12, 0x07, 0x0A, 0x01, 'h', 0x12, 0x02, 0xFF, 0xD8,       //
                0x1A, 0x03, 'b',  '@',  's'}),
         {26, 10, 3, 0, 7}},
        {"footer, then the context record",
         {.footer_text = "", .context_info = ContextInfo{}},
         bytes({0x3A, 0x00, 0x42, 0x00}),
         {0}},
    });
}

TEST(ListResponseMessageRecord, GoldenEncodings) {
    expect_slotted_golden<ListResponseMessage>({
        {"nothing set", {}, {}, {}},
        {"the context record comes before the description",
         {.title = "T",
          .list_type = ListResponseType::SINGLE_SELECT,
          .single_select_reply = SingleSelectReply{.selected_row_id = "r1"},
          .context_info = ContextInfo{.stanza_id = "s"},
          .description = "d"},
         bytes({0x0A, 0x01, 'T', 0x10, 0x01, 0x1A, 0x04, 0x0A, 0x02, 'r', '1', 0x22, 0x03, 0x0A,
                0x01, 's', 0x2A, 0x01, 'd'}),
         {4, 3}},
        {"list type UNKNOWN and an empty reply are written",
         {.list_type = ListResponseType::UNKNOWN, .single_select_reply = SingleSelectReply{}},
         bytes({0x10, 0x00, 0x1A, 0x00}),
         {0}},
    });
}

TEST(ListMessageRecord, RepeatedAndSingularRecordsOnDecode) {
    // Two sections with equal titles stay two sections, in wire order.
    const ListMessage twice = decode_record<ListMessage>(
        bytes({0x2A, 0x03, 0x0A, 0x01, 'S', 0x2A, 0x05, 0x0A, 0x01, 'S', 0x12, 0x00}));
    EXPECT_EQ(twice.sections,
              (std::vector<ListSection>{ListSection{.title = "S"},
                                        ListSection{.title = "S", .rows = {ListRow{}}}}));

    // An unknown field inside a row, and one in the message itself, are skipped.
    const ListMessage skipped = decode_record<ListMessage>(
        bytes({0x2A, 0x07, 0x12, 0x05, 0x0A, 0x01, 't', 0x20, 0x07, 0x4A, 0x01, 'z'}));
    EXPECT_EQ(skipped, (ListMessage{.sections = {ListSection{.rows = {ListRow{.title = "t"}}}}}));
    EXPECT_EQ(encode_record(skipped), bytes({0x2A, 0x05, 0x12, 0x03, 0x0A, 0x01, 't'}));

    // The product list occurring twice is one record with both occurrences' fields.
    const ListMessage merged =
        decode_record<ListMessage>(bytes({0x32, 0x03, 0x1A, 0x01, 'b', 0x32, 0x02, 0x12, 0x00}));
    ASSERT_TRUE(merged.product_list_info);
    EXPECT_EQ(*merged.product_list_info, (ProductListInfo{.header_image = ProductListHeaderImage{},
                                                          .business_owner_jid = "b"}));
}

// ---------------------------------------------------------------------------------------------
// Buttons messages

TEST(ButtonsMessageRecord, GoldenEncodings) {
    expect_slotted_golden<ButtonsMessage>({
        {"nothing set", {}, {}, {}},
        {"a text header comes first and takes no slot",
         with_header<text_header>(std::string("Hi"), {.content_text = "c"}),
         bytes({0x0A, 0x02, 'H', 'i', 0x32, 0x01, 'c'}),
         {}},
        {"document header",
         with_header<document_header>(DocumentMessage{}),
         bytes({0x12, 0x00}),
         {0}},
        {"a picture header's slot comes before the context record's",
         with_header<image_header>(
             ImageMessage{.caption = "x"},
             {.context_info = ContextInfo{}, .header_type = ButtonsHeaderType::IMAGE}),
         bytes({0x1A, 0x03, 0x1A, 0x01, 'x', 0x42, 0x00, 0x50, 0x04}),
         {3, 0}},
        {"video header", with_header<video_header>(VideoMessage{}), bytes({0x22, 0x00}), {0}},
        {"location header",
         with_header<location_header>(LocationMessage{.name = "n"}),
         bytes({0x2A, 0x03, 0x1A, 0x01, 'n'}),
         {3}},
        {"header type IMAGE with a text header: both as held",
         with_header<text_header>(std::string("a"), {.header_type = ButtonsHeaderType::IMAGE}),
         bytes({0x0A, 0x01, 'a', 0x50, 0x04}),
         {}},
        {"header type UNKNOWN is still written",
         {.header_type = ButtonsHeaderType::UNKNOWN},
         bytes({0x50, 0x00}),
         {}},
        {"a button whose text record is empty",
         {.buttons = {ButtonsMessageButton{.button_text = ButtonText{}}}},
         bytes({0x4A, 0x02, 0x12, 0x00}),
         {2, 0}},
        {"button type UNKNOWN is still written",
         {.buttons = {ButtonsMessageButton{.type = ButtonType::UNKNOWN}}},
         bytes({0x4A, 0x02, 0x18, 0x00}),
         {2}},
        {"a full button: its slot, then its text's, then its flow's",
         {.buttons = {ButtonsMessageButton{
              .button_id = "b1",
              .button_text = ButtonText{.display_text = "OK"},
              .type = ButtonType::NATIVE_FLOW,
              .native_flow_info = NativeFlowInfo{.name = "n", .params_json = "{}"}}}},
         bytes({0x4A, 0x15, 0x0A, 0x02, 'b',  '1',  0x12, 0x04, 0x0A, 0x02, 'O', 'K',
                0x18, 0x02, 0x22, 0x07, 0x0A, 0x01, 'n',  0x12, 0x02, '{',  '}'}),
         {21, 4, 7}},
        {"body, footer, context, then the buttons in order",
         {.content_text = "c",
          .footer_text = "f",
          .context_info = ContextInfo{},
          .buttons = {ButtonsMessageButton{}, ButtonsMessageButton{.button_id = "2"}}},
         bytes({0x32, 0x01, 'c', 0x3A, 0x01, 'f', 0x42, 0x00, 0x4A, 0x00, 0x4A, 0x03, 0x0A, 0x01,
                '2'}),
         {0, 0, 3}},
    });
}

TEST(ButtonsMessageRecord, HeaderChoiceOnDecode) {
    // Text, then a picture: only the picture is held.
    const ButtonsMessage switched =
        decode_record<ButtonsMessage>(bytes({0x0A, 0x01, 'a', 0x1A, 0x03, 0x1A, 0x01, 'x'}));
    ASSERT_EQ(switched.header.index(), image_header);
    EXPECT_EQ(*std::get<image_header>(switched.header), ImageMessage{.caption = "x"});

    // The picture twice: one picture, its fields combined, the later value of each winning.
    const ButtonsMessage merged = decode_record<ButtonsMessage>(
        bytes({0x1A, 0x03, 0x1A, 0x01, 'x', 0x1A, 0x06, 0x0A, 0x01, 'u', 0x1A, 0x01, 'y'}));
    ASSERT_EQ(merged.header.index(), image_header);
    EXPECT_EQ(*std::get<image_header>(merged.header), (ImageMessage{.url = "u", .caption = "y"}));

    // Text after a picture leaves only the text.
    const ButtonsMessage back_to_text =
        decode_record<ButtonsMessage>(bytes({0x1A, 0x00, 0x0A, 0x01, 'a'}));
    ASSERT_EQ(back_to_text.header.index(), text_header);
    EXPECT_EQ(std::get<text_header>(back_to_text.header), "a");

    // The response's one member: each occurrence replaces the last.
    const ButtonsResponseMessage response =
        decode_record<ButtonsResponseMessage>(bytes({0x12, 0x01, 'a', 0x12, 0x01, 'b'}));
    ASSERT_EQ(response.response.index(), ButtonsResponseMessage::response_selected_display_text);
    EXPECT_EQ(std::get<ButtonsResponseMessage::response_selected_display_text>(response.response),
              "b");
}

TEST(ButtonsMessageRecord, EmptyBodyAndAbsentType) {
    EXPECT_EQ(decode_record<ButtonsMessage>({}), ButtonsMessage{});

    // A button without a type has none, which is not UNKNOWN.
    const ButtonsMessage message =
        decode_record<ButtonsMessage>(bytes({0x4A, 0x03, 0x0A, 0x01, 'b'}));
    ASSERT_EQ(message.buttons.size(), 1u);
    EXPECT_EQ(message.buttons[0].type, std::nullopt);
    EXPECT_NE(message.buttons[0],
              (ButtonsMessageButton{.button_id = "b", .type = ButtonType::UNKNOWN}));
}

TEST(ButtonsResponseMessageRecord, GoldenEncodings) {
    expect_slotted_golden<ButtonsResponseMessage>({
        {"nothing set", {}, {}, {}},
        {"every field",
         {.selected_button_id = "b",
          .response = std::string("OK"),
          .context_info = ContextInfo{},
          .type = ButtonsResponseType::DISPLAY_TEXT},
         bytes({0x0A, 0x01, 'b', 0x12, 0x02, 'O', 'K', 0x1A, 0x00, 0x20, 0x01}),
         {0}},
        {"an empty display text and type UNKNOWN are written",
         {.response = std::string(), .type = ButtonsResponseType::UNKNOWN},
         bytes({0x12, 0x00, 0x20, 0x00}),
         {}},
    });
}

// ---------------------------------------------------------------------------------------------
// Both families

TEST(ListButtonsRecords, UndeclaredEnumNumbersAreDropped) {
    // The value read from `input`, as a number, or none.
    using Read = std::function<std::optional<int>(const Bytes&)>;
    const auto number = [](const auto& value) -> std::optional<int> {
        if (!value) return std::nullopt;
        return static_cast<int>(*value);
    };
    const Read list_type = [&](const Bytes& in) {
        return number(decode_record<ListMessage>(bytes({0x20}) + in).list_type);
    };
    const Read response_list_type = [&](const Bytes& in) {
        return number(decode_record<ListResponseMessage>(bytes({0x10}) + in).list_type);
    };
    const Read header_type = [&](const Bytes& in) {
        return number(decode_record<ButtonsMessage>(bytes({0x50}) + in).header_type);
    };
    const Read button_type = [&](const Bytes& in) {
        return number(decode_record<ButtonsMessageButton>(bytes({0x18}) + in).type);
    };
    const Read response_type = [&](const Bytes& in) {
        return number(decode_record<ButtonsResponseMessage>(bytes({0x20}) + in).type);
    };
    const struct {
        std::string_view name;
        Read read;
        Bytes input;
        std::optional<int> value;
    } cases[] = {
        {"list: 2 is a product list", list_type, bytes({0x02}), 2},
        {"list: 3", list_type, bytes({0x03}), std::nullopt},
        {"list: 3 keeps the earlier 1", list_type, bytes({0x01, 0x20, 0x03}), 1},
        {"list: 2^32 + 1 is read as 1", list_type, bytes({0x81, 0x80, 0x80, 0x80, 0x10}), 1},
        {"list: negative", list_type,
         bytes({0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x01}), std::nullopt},
        {"list reply: 1", response_list_type, bytes({0x01}), 1},
        {"list reply: 2 has no product list", response_list_type, bytes({0x02}), std::nullopt},
        {"header: 6", header_type, bytes({0x06}), 6},
        {"header: 7", header_type, bytes({0x07}), std::nullopt},
        {"button: 2", button_type, bytes({0x02}), 2},
        {"button: 3", button_type, bytes({0x03}), std::nullopt},
        {"button reply: 1", response_type, bytes({0x01}), 1},
        {"button reply: 2", response_type, bytes({0x02}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.input), c.value);
    }
    EXPECT_EQ(decode_record<ListMessage>(bytes({0x20, 0x02})).list_type, ListType::PRODUCT_LIST);
}

TEST(ListButtonsRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        std::string error;
        std::string expected;
    } cases[] = {
        {"list type length-delimited", record_error<ListMessage>(bytes({0x22, 0x00})),
         "wire type mismatch on field 4: expected 0, got 2"},
        {"sections as a varint", record_error<ListMessage>(bytes({0x28, 0x01})),
         "wire type mismatch on field 5: expected 2, got 0"},
        {"reply list type length-delimited", record_error<ListResponseMessage>(bytes({0x12, 0x00})),
         "wire type mismatch on field 2: expected 0, got 2"},
        {"text header as a varint", record_error<ButtonsMessage>(bytes({0x08, 0x01})),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"header type length-delimited", record_error<ButtonsMessage>(bytes({0x52, 0x00})),
         "wire type mismatch on field 10: expected 0, got 2"},
        {"display text as a varint", record_error<ButtonsResponseMessage>(bytes({0x10, 0x01})),
         "wire type mismatch on field 2: expected 2, got 0"},
        {"row id not UTF-8",
         record_error<ListMessage>(bytes({0x2A, 0x05, 0x12, 0x03, 0x1A, 0x01, 0xFF})),
         "invalid UTF-8 in string field"},
        {"a button cut short", record_error<ButtonsMessage>(bytes({0x4A, 0x04, 0x0A, 0x01})),
         "unexpected end of buffer"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.error, c.expected);
    }
}

TEST(ListButtonsRecords, CarriedByMessage) {
    Message list;
    list.list_message.emplace().title = "L";
    Message list_reply;
    list_reply.list_response_message.emplace().title = "R";
    Message buttons;
    buttons.buttons_message.emplace().header.emplace<text_header>("B");
    Message buttons_reply;
    buttons_reply.buttons_response_message.emplace().selected_button_id = "b";
    const struct {
        std::string_view name;
        const Message& message;
        Bytes encoded;
    } cases[] = {
        {"list, field 36", list, bytes({0xA2, 0x02, 0x03, 0x0A, 0x01, 'L'})},
        {"list reply, field 39", list_reply, bytes({0xBA, 0x02, 0x03, 0x0A, 0x01, 'R'})},
        {"buttons, field 42", buttons, bytes({0xD2, 0x02, 0x03, 0x0A, 0x01, 'B'})},
        {"buttons reply, field 43", buttons_reply, bytes({0xDA, 0x02, 0x03, 0x0A, 0x01, 'b'})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(encode(c.message), c.encoded);
        EXPECT_EQ(decode<Message>(c.encoded), c.message);
    }
}

TEST(ListButtonsRecords, WellFilledRoundTrip) {
    ContextInfo context{.stanza_id = "3EB0C0FFEE", .participant = "1@s.example"};
    context.is_forwarded = true;

    Message message;
    message.list_message = ListMessage{
        .title = "Lunch",
        .description = "Pick one",
        .button_text = "Menu",
        .list_type = ListType::SINGLE_SELECT,
        .sections = {ListSection{
                         .title = "Mains",
                         .rows = {ListRow{
                                      .title = "Soup", .description = "Tomato", .row_id = "soup"},
                                  ListRow{.title = "Pasta", .row_id = "pasta"}}},
                     ListSection{.title = "Drinks", .rows = {ListRow{.row_id = "water"}}}},
        .product_list_info =
            ProductListInfo{
                .product_sections = {ProductSection{
                    .title = "New",
                    .products = {ListProduct{.product_id = "p1"},
                                 ListProduct{.product_id = "p2"}}}},
                .header_image = ProductListHeaderImage{.product_id = "p1",
                                                       .jpeg_thumbnail = Bytes{0xFF, 0xD8, 0x00}},
                .business_owner_jid = "2@s.example"},
        .footer_text = "Until 14:00",
        .context_info = context};
    message.list_response_message =
        ListResponseMessage{.title = "Soup",
                            .list_type = ListResponseType::SINGLE_SELECT,
                            .single_select_reply = SingleSelectReply{.selected_row_id = "soup"},
                            .context_info = context,
                            .description = "Tomato"};
    message.buttons_message = with_header<location_header>(
        LocationMessage{.degrees_latitude = 52.5, .degrees_longitude = 13.4, .name = "Here"},
        {.content_text = "Meet?",
         .footer_text = "Reply below",
         .context_info = context,
         .buttons = {ButtonsMessageButton{.button_id = "yes",
                                          .button_text = ButtonText{.display_text = "Yes"},
                                          .type = ButtonType::RESPONSE},
                     ButtonsMessageButton{
                         .button_id = "flow",
                         .button_text = ButtonText{.display_text = "Book"},
                         .type = ButtonType::NATIVE_FLOW,
                         .native_flow_info =
                             NativeFlowInfo{.name = "booking", .params_json = R"({"slot":3})"}}},
         .header_type = ButtonsHeaderType::LOCATION});
    message.buttons_response_message =
        ButtonsResponseMessage{.selected_button_id = "yes",
                               .response = std::string("Yes"),
                               .context_info = context,
                               .type = ButtonsResponseType::DISPLAY_TEXT};

    EXPECT_EQ(decode<Message>(encode(message)), message);
}

}  // namespace
}  // namespace corvana_proto
