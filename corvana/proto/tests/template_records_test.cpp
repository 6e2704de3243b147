// Template and highly structured messages and their buttons.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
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
using test_support::Golden;
using test_support::operator+;
using test_support::record_error;
using test_support::slot_sizes;

using Hsm = HighlyStructuredMessage;

// The flat names of the nested types are the same types.
static_assert(std::is_same_v<LocalizableParameter, Hsm::LocalizableParam>);
static_assert(std::is_same_v<ParamCurrency, Hsm::Currency>);
static_assert(std::is_same_v<ParamDateTime, Hsm::DateTime>);
static_assert(std::is_same_v<DateTimeComponent, Hsm::Component>);
static_assert(std::is_same_v<DateTimeUnixEpoch, Hsm::UnixEpoch>);
static_assert(std::is_same_v<Weekday, Hsm::DayOfWeek>);
static_assert(std::is_same_v<CalendarKind, Hsm::Calendar>);
static_assert(std::is_same_v<WebviewPresentationType, HydratedUrlButton::WebviewPresentation>);

Bytes varint(std::uint64_t value) {
    Bytes out;
    wire::write_varint(out, value);
    return out;
}

// ---------------------------------------------------------------------------------------------
// Highly structured messages

TEST(HighlyStructuredMessageRecord, GoldenEncodings) {
    expect_golden<Hsm>({
        {"nothing set", {}, {}},
        {"params in order, the empty one as tag and length 0",
         {.params = {"a", "", "c"}},
         bytes({0x1A, 0x01, 'a', 0x1A, 0x00, 0x1A, 0x01, 'c'})},
        {"a parameter with only its default",
         {.localizable_params = {LocalizableParameter{.default_ = "d"}}},
         bytes({0x32, 0x03, 0x0A, 0x01, 'd'})},
        {"a currency without default starts with field 2; -1 takes ten bytes",
         {.localizable_params = {LocalizableParameter{
              .param_oneof = ParamCurrency{.currency_code = "USD", .amount1000 = -1}}}},
         bytes({0x32, 0x12, 0x12, 0x10, 0x0A, 0x03, 'U', 'S', 'D', 0x10}) + varint(~0ull)},
        {"an empty date and time is still written",
         {.localizable_params = {LocalizableParameter{.param_oneof = ParamDateTime{}}}},
         bytes({0x32, 0x02, 0x1A, 0x00})},
        {"date by its components",
         {.localizable_params = {LocalizableParameter{
              .param_oneof =
                  ParamDateTime{.datetime_oneof =
                                    DateTimeComponent{.day_of_week = Weekday::FRIDAY,
                                                      .year = 2024,
                                                      .calendar = CalendarKind::GREGORIAN}}}}},
         bytes({0x32, 0x0B, 0x1A, 0x09, 0x0A, 0x07, 0x08, 0x05, 0x10, 0xE8, 0x0F, 0x38, 0x01})},
        {"empty default, then the epoch 0",
         {.localizable_params = {LocalizableParameter{
              .default_ = "",
              .param_oneof = ParamDateTime{.datetime_oneof = DateTimeUnixEpoch{.timestamp = 0}}}}},
         bytes({0x32, 0x08, 0x0A, 0x00, 0x1A, 0x04, 0x12, 0x02, 0x08, 0x00})},
        {"an empty nested template",
         {.namespace_ = "n", .hydrated_hsm = TemplateMessage{}},
         bytes({0x0A, 0x01, 'n', 0x4A, 0x00})},
    });
}

TEST(HighlyStructuredMessageRecord, SlotsInPreOrder) {
    // Each parameter's slot, then its member's, then the component's; the template last.
    const Hsm record{
        .localizable_params =
            {
                LocalizableParameter{.default_ = "x"},
                LocalizableParameter{
                    .param_oneof = ParamDateTime{.datetime_oneof = DateTimeComponent{.hour = 1}}},
                LocalizableParameter{.default_ = "y"},
            },
        .hydrated_hsm = TemplateMessage{.template_id = "t"},
    };
    EXPECT_EQ(slot_sizes(record), (std::vector<std::uint32_t>{3, 6, 4, 2, 3, 3}));
}

TEST(HighlyStructuredMessageRecord, ChoicesOnDecode) {
    constexpr std::size_t currency = LocalizableParameter::param_oneof_currency;
    constexpr std::size_t date_time = LocalizableParameter::param_oneof_date_time;
    constexpr std::size_t component = ParamDateTime::datetime_oneof_component;

    // The later member wins, in either order.
    EXPECT_EQ(
        decode_record<LocalizableParameter>(bytes({0x12, 0x00, 0x1A, 0x00})).param_oneof.index(),
        date_time);
    EXPECT_EQ(
        decode_record<LocalizableParameter>(bytes({0x1A, 0x00, 0x12, 0x00})).param_oneof.index(),
        currency);

    // The same member twice merges into one record.
    const auto merged = decode_record<LocalizableParameter>(
        bytes({0x12, 0x05, 0x0A, 0x03, 'E', 'U', 'R', 0x12, 0x02, 0x10, 0x07}));
    ASSERT_EQ(merged.param_oneof.index(), currency);
    EXPECT_EQ(*std::get<currency>(merged.param_oneof),
              (ParamCurrency{.currency_code = "EUR", .amount1000 = 7}));

    // Epoch, then components: only the components are held.
    const auto when =
        decode_record<ParamDateTime>(bytes({0x12, 0x02, 0x08, 0x01, 0x0A, 0x02, 0x28, 0x09}));
    ASSERT_EQ(when.datetime_oneof.index(), component);
    EXPECT_EQ(*std::get<component>(when.datetime_oneof), DateTimeComponent{.hour = 9});
}

TEST(HighlyStructuredMessageRecord, TemplatesInsideTextsAsDeepAsTheBudget) {
    // A text whose template's four-row template has a content text with a template again ...:
    // `levels` records below the outermost text, each taking one level of the budget of 100.
    const auto chain = [](int levels) {
        const std::uint8_t tags[] = {0x4A, 0x0A, 0x32};  // hydrated_hsm, four_row, content
        Bytes body;
        for (int i = levels - 1; i >= 0; --i)
            body = bytes({tags[i % 3]}) + varint(body.size()) + body;
        return body;
    };
    const Bytes deepest = chain(100);
    EXPECT_EQ(encode_record(decode_record<Hsm>(deepest)), deepest);
    EXPECT_EQ(record_error<Hsm>(chain(101)), "recursion limit exceeded");
}

// ---------------------------------------------------------------------------------------------
// Template messages and four-row templates

TEST(TemplateMessageRecord, GoldenEncodings) {
    expect_golden<TemplateMessage>({
        {"nothing set", {}, {}},
        {"the interactive member comes before fields 3 and 4",
         {.format = InteractiveMessage{},
          .context_info = ContextInfo{.stanza_id = "s"},
          .hydrated_template = HydratedFourRowTemplate{},
          .template_id = "t"},
         bytes({0x2A, 0x00, 0x1A, 0x03, 0x0A, 0x01, 's', 0x22, 0x00, 0x4A, 0x01, 't'})},
        {"a hydrated format and a hydrated template are both written",
         {.format = HydratedFourRowTemplate{.template_id = "a"},
          .hydrated_template = HydratedFourRowTemplate{.template_id = "b"}},
         bytes({0x12, 0x03, 0x4A, 0x01, 'a', 0x22, 0x03, 0x4A, 0x01, 'b'})},
        {"four-row template with two empty buttons",
         {.format = FourRowTemplate{.buttons = {TemplateButton{}, TemplateButton{}}}},
         bytes({0x0A, 0x04, 0x42, 0x00, 0x42, 0x00})},
        {"four-row template: structured title, content and footer",
         {.format = FourRowTemplate{.title = Hsm{}, .content = Hsm{}, .footer = Hsm{}}},
         bytes({0x0A, 0x06, 0x12, 0x00, 0x32, 0x00, 0x3A, 0x00})},
        {"four-row template: location title",
         {.format = FourRowTemplate{.title = LocationMessage{.name = "p"}}},
         bytes({0x0A, 0x05, 0x2A, 0x03, 0x1A, 0x01, 'p'})},
    });

    // The first slot belongs to the format member, whatever its number.
    const TemplateMessage interactive{.format = InteractiveMessage{},
                                      .context_info = ContextInfo{.stanza_id = "s"}};
    EXPECT_EQ(slot_sizes(interactive), (std::vector<std::uint32_t>{0, 3}));
}

TEST(TemplateButtonRecord, GoldenEncodings) {
    expect_golden<TemplateButton>({
        {"a kind without index", {.button = UrlButton{}}, bytes({0x12, 0x00})},
        {"only index 0", {.index = 0}, bytes({0x20, 0x00})},
        {"quick reply: display text before id",
         {.button = QuickReplyButton{.display_text = Hsm{.element_name = "e"}, .id = "i"}},
         bytes({0x0A, 0x08, 0x0A, 0x03, 0x12, 0x01, 'e', 0x12, 0x01, 'i'})},
        {"link as a structured text",
         {.button = UrlButton{.display_text = Hsm{}, .url = Hsm{.namespace_ = "u"}}},
         bytes({0x12, 0x07, 0x0A, 0x00, 0x12, 0x03, 0x0A, 0x01, 'u'})},
        {"call, then index",
         {.button = CallButton{.phone_number = Hsm{}}, .index = 3},
         bytes({0x1A, 0x02, 0x12, 0x00, 0x20, 0x03})},
    });
}

TEST(TemplateMessageRecord, ChoicesOnDecode) {
    constexpr std::size_t four_row = TemplateMessage::format_four_row_template;
    constexpr std::size_t hydrated = TemplateMessage::format_hydrated_four_row_template;

    // Four-row, then hydrated: only the hydrated template is held.
    EXPECT_EQ(
        decode_record<TemplateMessage>(bytes({0x0A, 0x02, 0x42, 0x00, 0x12, 0x00})).format.index(),
        hydrated);

    // Four-row twice: one template with both buttons in arrival order.
    const auto merged = decode_record<TemplateMessage>(
        bytes({0x0A, 0x04, 0x42, 0x02, 0x20, 0x01, 0x0A, 0x04, 0x42, 0x02, 0x20, 0x02}));
    ASSERT_EQ(merged.format.index(), four_row);
    EXPECT_EQ(
        *std::get<four_row>(merged.format),
        (FourRowTemplate{.buttons = {TemplateButton{.index = 1}, TemplateButton{.index = 2}}}));

    // The field-4 template stands beside the format member.
    const auto both = decode_record<TemplateMessage>(
        bytes({0x22, 0x03, 0x4A, 0x01, 'b', 0x12, 0x03, 0x4A, 0x01, 'a'}));
    ASSERT_EQ(both.format.index(), hydrated);
    EXPECT_EQ(std::get<hydrated>(both.format)->template_id, "a");
    ASSERT_TRUE(both.hydrated_template);
    EXPECT_EQ(both.hydrated_template->template_id, "b");

    // Link, then call: only the call is held; the index survives the change.
    const auto button = decode_record<TemplateButton>(bytes({0x20, 0x05, 0x12, 0x00, 0x1A, 0x00}));
    EXPECT_EQ(button, (TemplateButton{.button = CallButton{}, .index = 5}));

    // A structured title twice merges.
    const auto title = decode_record<FourRowTemplate>(
        bytes({0x12, 0x03, 0x0A, 0x01, 'n', 0x12, 0x03, 0x12, 0x01, 'e'}));
    EXPECT_EQ(title, (FourRowTemplate{.title = Hsm{.namespace_ = "n", .element_name = "e"}}));
}

// ---------------------------------------------------------------------------------------------
// Hydrated four-row templates

TEST(HydratedFourRowTemplateRecord, GoldenEncodings) {
    expect_golden<HydratedFourRowTemplate>({
        {"text title ahead of the content",
         {.title = "T", .hydrated_content_text = "c"},
         bytes({0x12, 0x01, 'T', 0x32, 0x01, 'c'})},
        {"a button with only index 0, and an empty one",
         {.hydrated_buttons = {HydratedTemplateButton{.index = 0}, HydratedTemplateButton{}}},
         bytes({0x42, 0x02, 0x20, 0x00, 0x42, 0x00})},
        {"mask false is written", {.mask_linked_devices = false}, bytes({0x50, 0x00})},
        {"footer, id and mask",
         {.hydrated_footer_text = "f", .template_id = "i", .mask_linked_devices = true},
         bytes({0x3A, 0x01, 'f', 0x4A, 0x01, 'i', 0x50, 0x01})},
        {"image title and two buttons",
         {.title = ImageMessage{.context_info = ContextInfo{}},
          .hydrated_buttons =
              {HydratedTemplateButton{.hydrated_button = HydratedQuickReplyButton{.id = "a"}},
               HydratedTemplateButton{.hydrated_button = HydratedCallButton{}, .index = 2}}},
         bytes({0x1A, 0x03, 0x8A, 0x01, 0x00, 0x42, 0x05, 0x0A, 0x03, 0x12, 0x01, 'a', 0x42, 0x04,
                0x1A, 0x00, 0x20, 0x02})},
    });

    // The text title takes no slot.
    EXPECT_EQ(slot_sizes(HydratedFourRowTemplate{.title = "T"}), std::vector<std::uint32_t>{});
    // The image, its context, then per button the button and its member.
    const HydratedFourRowTemplate with_image{
        .title = ImageMessage{.context_info = ContextInfo{}},
        .hydrated_buttons = {
            HydratedTemplateButton{.hydrated_button = HydratedQuickReplyButton{.id = "a"}},
            HydratedTemplateButton{.hydrated_button = HydratedCallButton{}, .index = 2}}};
    EXPECT_EQ(slot_sizes(with_image), (std::vector<std::uint32_t>{3, 0, 5, 3, 4, 0}));
}

TEST(HydratedTemplateButtonRecord, GoldenEncodings) {
    expect_golden<HydratedTemplateButton>({
        {"link shown tall ends with its presentation",
         {.hydrated_button =
              HydratedUrlButton{.url = "u", .webview_presentation = WebviewPresentationType::TALL}},
         bytes({0x12, 0x05, 0x12, 0x01, 'u', 0x20, 0x02})},
        {"link without presentation",
         {.hydrated_button = HydratedUrlButton{.display_text = "d", .consented_users_url = "c"}},
         bytes({0x12, 0x06, 0x0A, 0x01, 'd', 0x1A, 0x01, 'c'})},
        {"quick reply, then index",
         {.hydrated_button = HydratedQuickReplyButton{.display_text = "d", .id = "i"}, .index = 1},
         bytes({0x0A, 0x06, 0x0A, 0x01, 'd', 0x12, 0x01, 'i', 0x20, 0x01})},
        {"call",
         {.hydrated_button = HydratedCallButton{.phone_number = "1"}},
         bytes({0x1A, 0x03, 0x12, 0x01, '1'})},
    });
}

TEST(HydratedFourRowTemplateRecord, TitleChoiceOnDecode) {
    constexpr std::size_t text = HydratedFourRowTemplate::title_hydrated_title_text;
    constexpr std::size_t image = HydratedFourRowTemplate::title_image_message;

    EXPECT_EQ(
        decode_record<HydratedFourRowTemplate>(bytes({0x12, 0x01, 'T', 0x1A, 0x00})).title.index(),
        image);
    const auto texted =
        decode_record<HydratedFourRowTemplate>(bytes({0x1A, 0x00, 0x12, 0x01, 'T'}));
    ASSERT_EQ(texted.title.index(), text);
    EXPECT_EQ(std::get<text>(texted.title), "T");
}

// ---------------------------------------------------------------------------------------------
// Template button replies

TEST(TemplateButtonReplyMessageRecord, GoldenEncodings) {
    expect_golden<TemplateButtonReplyMessage>({
        {"index 200 takes two bytes", {.selected_index = 200}, bytes({0x20, 0xC8, 0x01})},
        {"every field, empty and zero ones included",
         {.selected_id = "",
          .selected_display_text = "x",
          .context_info = ContextInfo{},
          .selected_index = 0,
          .selected_carousel_card_index = 1},
         bytes({0x0A, 0x00, 0x12, 0x01, 'x', 0x1A, 0x00, 0x20, 0x00, 0x28, 0x01})},
    });

    // Through the message, as field 29.
    Message m;
    m.template_button_reply_message.emplace().selected_index = 200;
    EXPECT_EQ(encode(m), bytes({0xEA, 0x01, 0x03, 0x20, 0xC8, 0x01}));
    EXPECT_EQ(decode<Message>(bytes({0xEA, 0x01, 0x03, 0x20, 0xC8, 0x01})), m);
}

// ---------------------------------------------------------------------------------------------
// Enumerations and errors

TEST(TemplateEnums, UndeclaredNumbersAreDropped) {
    const auto number = [](const auto& value) -> std::optional<int> {
        if (!value) return std::nullopt;
        return static_cast<int>(*value);
    };
    using Read = std::function<std::optional<int>(const Bytes&)>;
    const Read day = [&](const Bytes& in) {
        return number(decode_record<DateTimeComponent>(bytes({0x08}) + in).day_of_week);
    };
    const Read calendar = [&](const Bytes& in) {
        return number(decode_record<DateTimeComponent>(bytes({0x38}) + in).calendar);
    };
    const Read webview = [&](const Bytes& in) {
        return number(decode_record<HydratedUrlButton>(bytes({0x20}) + in).webview_presentation);
    };
    const struct {
        std::string_view name;
        Read read;
        Bytes input;
        std::optional<int> value;
    } cases[] = {
        {"sunday", day, bytes({0x07}), 7},
        {"day 0", day, bytes({0x00}), std::nullopt},
        {"day 8", day, bytes({0x08}), std::nullopt},
        {"day 8 keeps the earlier wednesday", day, bytes({0x03, 0x08, 0x08}), 3},
        {"day -1", day, varint(~0ull), std::nullopt},
        {"solar hijri", calendar, bytes({0x02}), 2},
        {"calendar 0", calendar, bytes({0x00}), std::nullopt},
        {"calendar 3", calendar, bytes({0x03}), std::nullopt},
        {"compact", webview, bytes({0x03}), 3},
        {"presentation 0", webview, bytes({0x00}), std::nullopt},
        {"presentation 4", webview, bytes({0x04}), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.read(c.input), c.value);
    }
}

TEST(TemplateRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        std::function<std::string(const Bytes&)> decode;
        Bytes input;
        std::string error;
    } cases[] = {
        {"params as a varint", record_error<Hsm>, bytes({0x18, 0x01}),
         "wire type mismatch on field 3: expected 2, got 0"},
        {"params not UTF-8", record_error<Hsm>, bytes({0x1A, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"title text not UTF-8", record_error<HydratedFourRowTemplate>, bytes({0x12, 0x01, 0xC3}),
         "invalid UTF-8 in string field"},
        {"format member as a varint", record_error<TemplateMessage>, bytes({0x08, 0x00}),
         "wire type mismatch on field 1: expected 2, got 0"},
        {"index length-delimited", record_error<HydratedTemplateButton>, bytes({0x22, 0x00}),
         "wire type mismatch on field 4: expected 0, got 2"},
        {"a button cut short", record_error<FourRowTemplate>, bytes({0x42, 0x04, 0x20, 0x01}),
         "unexpected end of buffer"},
        {"unknown numbers 6 to 8 are skipped", record_error<TemplateMessage>,
         bytes({0x30, 0x01, 0x3A, 0x00, 0x40, 0x02}), "decoded"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.decode(c.input), c.error);
    }
}

// ---------------------------------------------------------------------------------------------
// A well-filled message

TEST(TemplateRecords, WellFilledRoundTrip) {
    const Hsm text{
        .namespace_ = "ns",
        .element_name = "greeting",
        .params = {"Ana", ""},
        .fallback_lg = "en",
        .fallback_lc = "US",
        .localizable_params =
            {
                LocalizableParameter{
                    .default_ = "$1.50",
                    .param_oneof = ParamCurrency{.currency_code = "USD", .amount1000 = 1500}},
                LocalizableParameter{
                    .default_ = "Monday",
                    .param_oneof = ParamDateTime{.datetime_oneof =
                                                     DateTimeComponent{
                                                         .day_of_week = Weekday::MONDAY,
                                                         .year = 2025,
                                                         .month = 3,
                                                         .day_of_month = 17,
                                                         .hour = 9,
                                                         .minute = 30,
                                                         .calendar = CalendarKind::SOLAR_HIJRI}}},
                LocalizableParameter{
                    .param_oneof =
                        ParamDateTime{.datetime_oneof =
                                          DateTimeUnixEpoch{.timestamp = 1'700'000'000}}},
            },
        .deterministic_lg = "pt",
        .deterministic_lc = "BR",
    };
    const HydratedFourRowTemplate hydrated{
        .title = DocumentMessage{.title = "menu.pdf"},
        .hydrated_content_text = "Pick one",
        .hydrated_footer_text = "Thanks",
        .hydrated_buttons =
            {
                HydratedTemplateButton{
                    .hydrated_button = HydratedQuickReplyButton{.display_text = "Yes", .id = "y"},
                    .index = 0},
                HydratedTemplateButton{
                    .hydrated_button =
                        HydratedUrlButton{.display_text = "Open",
                                          .url = "https://example.org/o",
                                          .consented_users_url = "https://example.org/c",
                                          .webview_presentation = WebviewPresentationType::COMPACT},
                    .index = 1},
                HydratedTemplateButton{
                    .hydrated_button =
                        HydratedCallButton{.display_text = "Call", .phone_number = "+15550100"},
                    .index = 2},
            },
        .template_id = "tpl-1",
        .mask_linked_devices = true,
    };
    Hsm with_template = text;
    with_template.hydrated_hsm = TemplateMessage{
        .format =
            FourRowTemplate{
                .title =
                    ImageMessage{.caption = "pic", .context_info = ContextInfo{.stanza_id = "s"}},
                .content = text,
                .footer = Hsm{.element_name = "footer"},
                .buttons =
                    {
                        TemplateButton{.button = QuickReplyButton{.display_text = text, .id = "q"},
                                       .index = 0},
                        TemplateButton{
                            .button = UrlButton{.display_text = Hsm{.element_name = "go"},
                                                .url = Hsm{.namespace_ = "url"}},
                            .index = 1},
                        TemplateButton{.button = CallButton{.display_text = Hsm{},
                                                            .phone_number = Hsm{.params = {"1"}}}},
                    }},
        .context_info = ContextInfo{.participant = "p"},
        .hydrated_template = hydrated,
        .template_id = "tpl-2",
    };

    Message m;
    m.highly_structured_message = with_template;
    m.template_message = TemplateMessage{.format = hydrated, .template_id = "tpl-3"};
    m.template_button_reply_message = TemplateButtonReplyMessage{
        .selected_id = "y",
        .selected_display_text = "Yes",
        .context_info = ContextInfo{.stanza_id = "orig"},
        .selected_index = 0,
        .selected_carousel_card_index = 4,
    };
    EXPECT_EQ(decode<Message>(encode(m)), m);
}

}  // namespace
}  // namespace corvana_proto
