// Text, contact, location, call and chat contents.

#include <cstdint>
#include <iterator>
#include <string>
#include <type_traits>
#include <vector>

#include <gtest/gtest.h>

#include "corvana_proto/schema/message.hpp"
#include "entry_points.hpp"

namespace corvana_proto {
namespace {

using test_support::bytes;
using test_support::Bytes;
using test_support::decode;
using test_support::decode_error;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::operator+;
using test_support::record_error;
using test_support::repeat;
using test_support::try_decode_record;

// The payment link's parts also go by flat names.
static_assert(std::is_same_v<PaymentLinkButton, PaymentLinkMetadata::Button>);
static_assert(std::is_same_v<PaymentLinkHeader, PaymentLinkMetadata::Header>);
static_assert(std::is_same_v<PaymentLinkProvider, PaymentLinkMetadata::Provider>);

template <class T, class Fill>
T make(Fill fill) {
    T record;
    fill(record);
    return record;
}

// ---------------------------------------------------------------------------------------------
// Contacts, locations and calls

TEST(ContactAndLocationRecords, GoldenEncodings) {
    expect_golden<ContactMessage>({
        {"empty name", make<ContactMessage>([](auto& r) { r.display_name.emplace(); }),
         bytes({0x0A, 0x00})},
        {"self contact false is written",
         make<ContactMessage>([](auto& r) { r.is_self_contact = false; }),
         bytes({0x90, 0x01, 0x00})},
        {"card, two-byte tag", make<ContactMessage>([](auto& r) { r.vcard = "v"; }),
         bytes({0x82, 0x01, 0x01, 0x76})},
    });
    expect_golden<LocationMessage>({
        {"zero latitude is written",
         make<LocationMessage>([](auto& r) { r.degrees_latitude = 0.0; }),
         bytes({0x09}) + repeat(0x00, 8)},
        {"speed as a 4-byte float", make<LocationMessage>([](auto& r) { r.speed_in_mps = 1.5f; }),
         bytes({0x45, 0x00, 0x00, 0xC0, 0x3F})},
        {"comment after the gap at 10", make<LocationMessage>([](auto& r) { r.comment = "x"; }),
         bytes({0x5A, 0x01, 0x78})},
    });
    expect_golden<LiveLocationMessage>({
        {"zero latitude", make<LiveLocationMessage>([](auto& r) { r.degrees_latitude = 0.0; }),
         bytes({0x09}) + repeat(0x00, 8)},
        {"speed is field 4 here", make<LiveLocationMessage>([](auto& r) { r.speed_in_mps = 1.0f; }),
         bytes({0x25, 0x00, 0x00, 0x80, 0x3F})},
        {"accuracy", make<LiveLocationMessage>([](auto& r) { r.accuracy_in_meters = 300; }),
         bytes({0x18, 0xAC, 0x02})},
        {"negative sequence number in ten bytes",
         make<LiveLocationMessage>([](auto& r) { r.sequence_number = -1; }),
         bytes({0x38}) + repeat(0xFF, 9) + bytes({0x01})},
    });
    expect_golden<ContactsArrayMessage>({
        {"two empty contacts", make<ContactsArrayMessage>([](auto& r) { r.contacts.resize(2); }),
         bytes({0x12, 0x00, 0x12, 0x00})},
        {"empty context", make<ContactsArrayMessage>([](auto& r) { r.context_info.emplace(); }),
         bytes({0x8A, 0x01, 0x00})},
    });
    expect_golden<Call>({
        {"zero entry point is written", make<Call>([](auto& r) { r.call_entry_point = 0; }),
         bytes({0x58, 0x00})},
        {"delay zero-extended",
         make<Call>([](auto& r) { r.conversion_delay_seconds = 0xFFFFFFFFu; }),
         bytes({0x20, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"empty message context", make<Call>([](auto& r) { r.message_context_info.emplace(); }),
         bytes({0x52, 0x00})},
    });
}

TEST(ContactAndLocationRecords, InsideAMessage) {
    // An empty contact stays present, and a second occurrence merges into the first.
    const Message empty_contact = decode<Message>(bytes({0x22, 0x00}));
    ASSERT_TRUE(empty_contact.contact_message);
    EXPECT_EQ(*empty_contact.contact_message, ContactMessage{});
    EXPECT_EQ(encode(empty_contact), bytes({0x22, 0x00}));

    const Message merged =
        decode<Message>(bytes({0x22, 0x03, 0x0A, 0x01, 0x61, 0x22, 0x04, 0x82, 0x01, 0x01, 0x62}));
    ASSERT_TRUE(merged.contact_message);
    EXPECT_EQ(merged.contact_message->display_name, "a");
    EXPECT_EQ(merged.contact_message->vcard, "b");
    EXPECT_EQ(encode(merged), bytes({0x22, 0x07, 0x0A, 0x01, 0x61, 0x82, 0x01, 0x01, 0x62}));
}

TEST(ContactAndLocationRecords, ContactsKeepTheirOrder) {
    const auto list = decode_record<ContactsArrayMessage>(bytes({
        0x12,
        0x03,
        0x0A,
        0x01,
        0x61,  //
        0x12,
        0x03,
        0x0A,
        0x01,
        0x62,  //
        0x12,
        0x03,
        0x0A,
        0x01,
        0x63,
    }));
    ASSERT_EQ(list.contacts.size(), 3u);
    EXPECT_EQ(list.contacts[0].display_name, "a");
    EXPECT_EQ(list.contacts[1].display_name, "b");
    EXPECT_EQ(list.contacts[2].display_name, "c");
}

TEST(ContactAndLocationRecords, NumbersTakeTheirLow32Bits) {
    // 2^32 + 7 as a uint32 accuracy.
    const auto live =
        decode_record<LiveLocationMessage>(bytes({0x18, 0x87, 0x80, 0x80, 0x80, 0x10}));
    EXPECT_EQ(live.accuracy_in_meters, 7u);
}

// ---------------------------------------------------------------------------------------------
// Extended text

TEST(ExtendedTextRecord, GoldenEncodings) {
    expect_golden<ExtendedTextMessage>({
        {"text", make<ExtendedTextMessage>([](auto& r) { r.text = "hi"; }),
         bytes({0x0A, 0x02, 0x68, 0x69})},
        {"colour, fixed 4 bytes",
         make<ExtendedTextMessage>([](auto& r) { r.text_argb = 0xFF000000u; }),
         bytes({0x3D, 0x00, 0x00, 0x00, 0xFF})},
        {"font", make<ExtendedTextMessage>([](auto& r) { r.font = FontType::COURIERPRIME_BOLD; }),
         bytes({0x48, 0x0A})},
        {"preview type 0 is written",
         make<ExtendedTextMessage>([](auto& r) { r.preview_type = PreviewType::NONE; }),
         bytes({0x50, 0x00})},
        {"false flag is written",
         make<ExtendedTextMessage>([](auto& r) { r.do_not_play_inline = false; }),
         bytes({0x90, 0x01, 0x00})},
        {"negative timestamp in ten bytes",
         make<ExtendedTextMessage>([](auto& r) { r.media_key_timestamp = -1; }),
         bytes({0xB8, 0x01}) + repeat(0xFF, 9) + bytes({0x01})},
        {"both invite link group types", make<ExtendedTextMessage>([](auto& r) {
             r.invite_link_group_type = InviteLinkGroupType::DEFAULT_SUB;
             r.invite_link_group_type_v2 = InviteLinkGroupType::SUB;
         }),
         bytes({0xD0, 0x01, 0x03, 0xE8, 0x01, 0x02})},
        {"end card tile: all four texts written even when empty",
         make<ExtendedTextMessage>([](auto& r) { r.end_card_tiles.resize(1); }),
         bytes({0xA2, 0x02, 0x08, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00})},
        {"link preview holding an empty URL record", make<ExtendedTextMessage>([](auto& r) {
             r.link_preview_metadata.emplace().url_metadata.emplace();
         }),
         bytes({0x92, 0x02, 0x02, 0x12, 0x00})},
        {"payment data",
         make<ExtendedTextMessage>([](auto& r) { r.payment_extended_metadata.emplace().type = 0; }),
         bytes({0xBA, 0x02, 0x02, 0x08, 0x00})},
    });
    expect_golden<PaymentLinkMetadata>({
        {"all three parts", make<PaymentLinkMetadata>([](auto& r) {
             r.button.emplace().display_text = "a";
             r.header.emplace().header_type = PaymentLinkMetadata::HeaderType::ORDER;
             r.provider.emplace().params_json = "{}";
         }),
         bytes({0x0A, 0x03, 0x0A, 0x01, 0x61, 0x12, 0x02, 0x08, 0x01, 0x1A, 0x04, 0x0A, 0x02, 0x7B,
                0x7D})},
        {"empty header is kept", make<PaymentLinkMetadata>([](auto& r) { r.header.emplace(); }),
         bytes({0x12, 0x00})},
    });

    Message in_message;
    in_message.extended_text_message.emplace().text = "hi";
    EXPECT_EQ(encode(in_message), bytes({0x32, 0x04, 0x0A, 0x02, 0x68, 0x69}));
}

TEST(ExtendedTextRecord, UndeclaredEnumNumbersLeaveTheFieldAsItWas) {
    using Check = bool (*)(const ExtendedTextMessage&);
    const struct {
        const char* name;
        Bytes input;
        Check holds;
    } cases[] = {
        {"font 6", bytes({0x48, 0x06}),
         [](const ExtendedTextMessage& r) { return r.font == FontType::SYSTEM_BOLD; }},
        {"font 4 alone", bytes({0x48, 0x04}), [](const ExtendedTextMessage& r) { return !r.font; }},
        {"font 4 after 6", bytes({0x48, 0x06, 0x48, 0x04}),
         [](const ExtendedTextMessage& r) { return r.font == FontType::SYSTEM_BOLD; }},
        {"font 11", bytes({0x48, 0x0B}), [](const ExtendedTextMessage& r) { return !r.font; }},
        {"preview type 2 and 3", bytes({0x50, 0x02, 0x50, 0x03}),
         [](const ExtendedTextMessage& r) { return !r.preview_type; }},
        {"preview type 3 after 5", bytes({0x50, 0x05, 0x50, 0x03}),
         [](const ExtendedTextMessage& r) { return r.preview_type == PreviewType::IMAGE; }},
        {"invite link group type 4", bytes({0xD0, 0x01, 0x04}),
         [](const ExtendedTextMessage& r) { return !r.invite_link_group_type; }},
        {"post type 6", bytes({0x92, 0x02, 0x02, 0x28, 0x06}),
         [](const ExtendedTextMessage& r) {
             return r.link_preview_metadata && !r.link_preview_metadata->social_media_post_type;
         }},
        {"post type 5", bytes({0x92, 0x02, 0x02, 0x28, 0x05}),
         [](const ExtendedTextMessage& r) {
             return r.link_preview_metadata && r.link_preview_metadata->social_media_post_type ==
                                                   SocialMediaPostType::CAROUSEL;
         }},
        {"header type 2 still creates the header",
         bytes({0x9A, 0x02, 0x04, 0x12, 0x02, 0x08, 0x02}),
         [](const ExtendedTextMessage& r) {
             return r.payment_link_metadata && r.payment_link_metadata->header &&
                    !r.payment_link_metadata->header->header_type;
         }},
    };
    for (const auto& c : cases) {
        EXPECT_TRUE(c.holds(decode_record<ExtendedTextMessage>(c.input))) << c.name;
    }
}

TEST(ExtendedTextRecord, EndCardTilesHaveNoAbsentTexts) {
    // An empty tile, then one with only a caption: two elements, the missing texts empty, and
    // every text written back.
    const auto r = decode_record<ExtendedTextMessage>(
        bytes({0xA2, 0x02, 0x00, 0xA2, 0x02, 0x03, 0x12, 0x01, 0x63}));
    ASSERT_EQ(r.end_card_tiles.size(), 2u);
    EXPECT_EQ(r.end_card_tiles[0], EndCardTiles{});
    EXPECT_EQ(r.end_card_tiles[1].username, "");
    EXPECT_EQ(r.end_card_tiles[1].caption, "c");
    EXPECT_EQ(r.end_card_tiles[1].thumbnail_image_url, "");
    EXPECT_EQ(r.end_card_tiles[1].profile_picture_url, "");
    EXPECT_EQ(encode_record(r),
              bytes({0xA2, 0x02, 0x08, 0x0A, 0x00, 0x12, 0x00, 0x1A, 0x00, 0x22, 0x00,  //
                     0xA2, 0x02, 0x09, 0x0A, 0x00, 0x12, 0x01, 0x63, 0x1A, 0x00, 0x22, 0x00}));

    // The size pass counts them the same way: 11 bytes, one slot holding 8.
    SizeCache cache;
    EXPECT_EQ(ExtendedTextMessage::compute_size(
                  make<ExtendedTextMessage>([](auto& e) { e.end_card_tiles.resize(1); }), cache),
              11u);
    ASSERT_EQ(cache.reserved(), 1u);
    EXPECT_EQ(cache.next(), 8u);
}

TEST(ExtendedTextRecord, NestedRecordsMergeAcrossOccurrences) {
    const auto r = decode_record<ExtendedTextMessage>(bytes({
        0x92, 0x02, 0x02, 0x18, 0x07,        // link preview: mx_experiment_id 7
        0x92, 0x02, 0x03, 0x3A, 0x01, 0x75,  // link preview: video_content_url "u"
    }));
    ASSERT_TRUE(r.link_preview_metadata);
    EXPECT_EQ(r.link_preview_metadata->mx_experiment_id, 7u);
    EXPECT_EQ(r.link_preview_metadata->video_content_url, "u");
    EXPECT_EQ(encode_record(r), bytes({0x92, 0x02, 0x05, 0x18, 0x07, 0x3A, 0x01, 0x75}));
}

TEST(ExtendedTextRecord, SlotsFollowTheNesting) {
    ExtendedTextMessage r;
    r.context_info.emplace();
    auto& preview = r.link_preview_metadata.emplace();
    preview.payment_link_metadata.emplace().button.emplace().display_text = "a";
    preview.url_metadata.emplace();
    r.payment_link_metadata.emplace();
    r.end_card_tiles.resize(2);
    r.payment_extended_metadata.emplace().platform = "p";

    SizeCache cache;
    ExtendedTextMessage::compute_size(r, cache);
    const std::uint32_t expected[] = {
        0,  // context_info
        9,  // link preview
        5,  // its payment link
        3,  // the button
        0,  // its URL record
        0,  // the payment link of the text
        8,  // first tile
        8,  // second tile
        3,  // payment data
    };
    ASSERT_EQ(cache.reserved(), std::size(expected));
    for (std::uint32_t size : expected) EXPECT_EQ(cache.next(), size);
}

// ---------------------------------------------------------------------------------------------
// Decoding: skipped numbers and errors

TEST(TextRecords, UndeclaredNumbersAreSkipped) {
    // Fields 3, 4 and 11 of an extended text in four wire types.
    const auto text = decode_record<ExtendedTextMessage>(
        bytes({0x18, 0x05, 0x22, 0x01, 0x00, 0x19}) + repeat(0x01, 8) +
        bytes({0x25, 0x01, 0x02, 0x03, 0x04, 0x58, 0x01, 0x0A, 0x01, 0x78}));
    EXPECT_EQ(text, make<ExtendedTextMessage>([](auto& r) { r.text = "x"; }));

    const auto location = decode_record<LocationMessage>(bytes({0x50, 0x07, 0x1A, 0x01, 0x6E}));
    EXPECT_EQ(encode_record(location), bytes({0x1A, 0x01, 0x6E}));

    const auto contact = decode_record<ContactMessage>(
        bytes({0x0A, 0x01, 0x61, 0x12, 0x01, 0x78, 0x82, 0x01, 0x01, 0x62}));
    EXPECT_EQ(encode_record(contact), bytes({0x0A, 0x01, 0x61, 0x82, 0x01, 0x01, 0x62}));

    const auto call = decode_record<Call>(bytes({0x58, 0x02, 0x68, 0x01}));
    EXPECT_EQ(encode_record(call), bytes({0x58, 0x02}));

    const auto url = decode_record<UrlMetadata>(bytes({0x08, 0x03, 0x10, 0x05}));
    EXPECT_EQ(encode_record(url), bytes({0x08, 0x03}));
}

TEST(TextRecords, DecodeErrors) {
    const struct {
        const char* name;
        std::string (*decode)(const Bytes&);
        Bytes input;
        const char* error;
    } cases[] = {
        {"latitude as fixed32", &record_error<LocationMessage>,
         bytes({0x0D, 0x00, 0x00, 0x00, 0x00}), "wire type mismatch on field 1: expected 1, got 5"},
        {"short double", &record_error<LocationMessage>, bytes({0x09, 0x00, 0x00, 0x00}),
         "unexpected end of buffer"},
        {"short float", &record_error<LiveLocationMessage>, bytes({0x25, 0x00, 0x00}),
         "unexpected end of buffer"},
        {"colour as varint", &record_error<ExtendedTextMessage>, bytes({0x38, 0x01}),
         "wire type mismatch on field 7: expected 5, got 0"},
        {"tile caption as varint", &record_error<ExtendedTextMessage>,
         bytes({0xA2, 0x02, 0x02, 0x10, 0x00}), "wire type mismatch on field 2: expected 2, got 0"},
        {"second contact cut short", &record_error<ContactsArrayMessage>,
         bytes({0x12, 0x00, 0x12, 0x05, 0x0A, 0x01}), "unexpected end of buffer"},
        {"card not UTF-8", &record_error<ContactMessage>, bytes({0x82, 0x01, 0x01, 0xFF}),
         "invalid UTF-8 in string field"},
        {"call key is bytes, not text", &record_error<Call>, bytes({0x0A, 0x01, 0xFF}), "decoded"},
        {"extended text in a message as varint", &decode_error<Message>, bytes({0x30, 0x00}),
         "wire type mismatch on field 6: expected 2, got 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.decode(c.input), c.error) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Round trip

TEST(TextRecords, WellFilledMessageRoundTrips) {
    Message m;
    auto& contact = m.contact_message.emplace();
    contact.display_name = "Ann";
    contact.vcard = "BEGIN:VCARD\nEND:VCARD";
    contact.context_info.emplace();
    contact.is_self_contact = true;

    auto& location = m.location_message.emplace();
    location.degrees_latitude = 52.52;
    location.degrees_longitude = -13.4;
    location.name = "Gate";
    location.address = "Main St 1";
    location.url = "https://example.org";
    location.is_live = false;
    location.accuracy_in_meters = 12;
    location.speed_in_mps = 0.5f;
    location.degrees_clockwise_from_magnetic_north = 270;
    location.comment = "here";
    location.jpeg_thumbnail = bytes({0xFF, 0xD8});

    auto& text = m.extended_text_message.emplace();
    text.text = "see https://example.org";
    text.matched_text = "https://example.org";
    text.description = "d";
    text.title = "t";
    text.text_argb = 0xFFFFFFFFu;
    text.background_argb = 0;
    text.font = FontType::EXO2_EXTRABOLD;
    text.preview_type = PreviewType::PAYMENT_LINKS;
    text.jpeg_thumbnail = Bytes{};
    text.context_info.emplace();
    text.do_not_play_inline = true;
    text.thumbnail_direct_path = "/p";
    text.thumbnail_sha256 = bytes({1});
    text.thumbnail_enc_sha256 = bytes({2});
    text.media_key = bytes({3});
    text.media_key_timestamp = 1700000000;
    text.thumbnail_height = 100;
    text.thumbnail_width = 200;
    text.invite_link_group_type = InviteLinkGroupType::PARENT;
    text.invite_link_parent_group_subject_v2 = "group";
    text.invite_link_parent_group_thumbnail_v2 = bytes({4});
    text.invite_link_group_type_v2 = InviteLinkGroupType::DEFAULT;
    text.view_once = false;
    text.video_height = 720;
    text.video_width = 1280;
    auto& favicon = text.favicon_mms_metadata.emplace();
    favicon.thumbnail_direct_path = "/f";
    favicon.thumbnail_sha256 = bytes({5});
    favicon.thumbnail_enc_sha256 = bytes({6});
    favicon.media_key = bytes({7});
    favicon.media_key_timestamp = -5;
    favicon.thumbnail_height = 16;
    favicon.thumbnail_width = 16;
    auto& preview = text.link_preview_metadata.emplace();
    auto& preview_link = preview.payment_link_metadata.emplace();
    preview_link.header.emplace().header_type = PaymentLinkMetadata::HeaderType::LINK_PREVIEW;
    preview.url_metadata.emplace().mx_experiment_id = 9;
    preview.mx_experiment_id = 8;
    preview.link_media_duration = 30;
    preview.social_media_post_type = SocialMediaPostType::REEL;
    preview.link_inline_video_muted = true;
    preview.video_content_url = "https://example.org/v";
    preview.music_metadata.emplace();
    preview.video_content_caption = "c";
    auto& link = text.payment_link_metadata.emplace();
    link.button.emplace().display_text = "Pay";
    link.provider.emplace().params_json = "{\"a\":1}";
    text.end_card_tiles.push_back({"u", "c", "https://t", "https://p"});
    text.end_card_tiles.emplace_back();
    text.video_content_url = "https://example.org/w";
    text.music_metadata.emplace();
    auto& payment = text.payment_extended_metadata.emplace();
    payment.type = 2;
    payment.platform = "web";
    payment.message_params_json = "{}";

    auto& call = m.call.emplace();
    call.call_key = bytes({0x01, 0x02});
    call.conversion_source = "ad";
    call.conversion_data = bytes({0x03});
    call.conversion_delay_seconds = 4;
    call.ctrv_signals = "s";
    call.ctrv_payload = Bytes{};
    call.context_info.emplace();
    call.native_flow_call_button_payload = "b";
    call.deeplink_payload = "d";
    call.message_context_info.emplace();
    call.call_entry_point = 1;
    call.call_reason = "r";

    auto& contacts = m.contacts_array_message.emplace();
    contacts.display_name = "team";
    contacts.contacts = {contact, ContactMessage{}};
    contacts.context_info.emplace();

    auto& live = m.live_location_message.emplace();
    live.degrees_latitude = -33.9;
    live.degrees_longitude = 151.2;
    live.accuracy_in_meters = 5;
    live.speed_in_mps = 3.25f;
    live.degrees_clockwise_from_magnetic_north = 90;
    live.caption = "on my way";
    live.sequence_number = 42;
    live.time_offset = 60;
    live.jpeg_thumbnail = bytes({0x00});
    live.context_info.emplace();

    const Bytes encoded = encode(m);
    EXPECT_EQ(decode<Message>(encoded), m);
}

}  // namespace
}  // namespace corvana_proto
