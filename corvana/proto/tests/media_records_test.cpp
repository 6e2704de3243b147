// Media contents: images, videos, audio, documents, stickers, albums and history bundles.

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
using test_support::decode;
using test_support::decode_error;
using test_support::decode_record;
using test_support::encode;
using test_support::encode_record;
using test_support::expect_golden;
using test_support::Golden;
using test_support::minus_one;
using test_support::operator+;
using test_support::repeat;
using test_support::slot_sizes;
using test_support::try_decode_record;

std::string decode_failure(const auto& decoded) {
    return decoded ? "decoded" : decoded.error().to_string();
}

// The flat names the records and enums also go by.
static_assert(std::is_same_v<ImageSourceType, ImageMessage::ImageSourceType>);
static_assert(std::is_same_v<GifAttribution, VideoMessage::GifAttribution>);
static_assert(std::is_same_v<VideoSourceType, VideoMessage::VideoSourceType>);
static_assert(std::is_same_v<VideoQuality, ProcessedVideos::Quality>);
static_assert(std::is_same_v<StickerPackSticker, StickerPackMessage::Sticker>);
static_assert(std::is_same_v<StickerPackOrigin, StickerPackMessage::StickerPackOrigin>);

// ---------------------------------------------------------------------------------------------
// Image

TEST(ImageMessageRecord, GoldenEncodings) {
    const Golden<ImageMessage> cases[] = {
        {"nothing set", {}, {}},
        {"source type, two-byte tag",
         {.image_source_type = ImageSourceType::AI_MODIFIED},
         bytes({0xF8, 0x01, 0x02})},
        {"last source type",
         {.image_source_type = ImageSourceType::RASTERIZED_TEXT_STATUS},
         bytes({0xF8, 0x01, 0x03})},
        {"scan lengths one tag each", {.scan_lengths = {3, 300}},
         bytes({0xB0, 0x01, 0x03, 0xB0, 0x01, 0xAC, 0x02})},
        {"present false view-once", {.view_once = false}, bytes({0xC8, 0x01, 0x00})},
        {"largest height, zero-extended", {.height = 4294967295u},
         bytes({0x30, 0xFF, 0xFF, 0xFF, 0xFF, 0x0F})},
        {"both annotation lists around the context",
         {.interactive_annotations = {InteractiveAnnotation{}, InteractiveAnnotation{}},
          .context_info = ContextInfo{},
          .annotations = {InteractiveAnnotation{}}},
         bytes({0x52, 0x00, 0x52, 0x00, 0x8A, 0x01, 0x00, 0xF2, 0x01, 0x00})},
        {"qr url after the gap at 33", {.accessibility_label = "", .qr_url = "q"},
         bytes({0x82, 0x02, 0x00, 0x92, 0x02, 0x01, 0x71})},
    };
    expect_golden(cases);

    // Two interactive annotations, the context and the last annotation: a slot each.
    EXPECT_EQ(slot_sizes(cases[6].record).size(), 4u);
}

TEST(ImageMessageRecord, Decoding) {
    // An undeclared source type leaves what the field held.
    EXPECT_FALSE(decode_record<ImageMessage>(bytes({0xF8, 0x01, 0x04})).image_source_type);
    EXPECT_EQ(decode_record<ImageMessage>(bytes({0xF8, 0x01, 0x02, 0xF8, 0x01, 0x04}))
                  .image_source_type,
              ImageSourceType::AI_MODIFIED);

    // Unpacked and packed scan lengths append in order; written back unpacked.
    const ImageMessage scans =
        decode_record<ImageMessage>(bytes({0xB0, 0x01, 0x07, 0xB2, 0x01, 0x02, 0x01, 0x02}));
    EXPECT_EQ(scans.scan_lengths, (std::vector<std::uint32_t>{7, 1, 2}));
    EXPECT_EQ(encode_record(scans), bytes({0xB0, 0x01, 0x07, 0xB0, 0x01, 0x01, 0xB0, 0x01, 0x02}));

    // 2^32 + 5 keeps its low 32 bits.
    EXPECT_EQ(decode_record<ImageMessage>(bytes({0x30, 0x85, 0x80, 0x80, 0x80, 0x10})).height, 5u);

    // Field 33 is no field of the record, whatever its wire type.
    const Bytes field_33[] = {
        bytes({0x88, 0x02, 0x96, 0x01}),
        bytes({0x89, 0x02}) + repeat(0x11, 8),
        bytes({0x8A, 0x02, 0x02, 0x08, 0x01}),
        bytes({0x8D, 0x02}) + repeat(0x22, 4),
    };
    for (const Bytes& skipped : field_33) {
        const ImageMessage image = decode_record<ImageMessage>(skipped + bytes({0x0A, 0x01, 0x61}));
        EXPECT_EQ(image, ImageMessage{.url = "a"});
        EXPECT_EQ(encode_record(image), bytes({0x0A, 0x01, 0x61}));
    }
}

TEST(ImageMessageRecord, TravelsInMessageFieldThree) {
    Message m;
    m.image_message = ImageMessage{.caption = "hi"};
    const Bytes encoded = bytes({0x1A, 0x04, 0x1A, 0x02, 0x68, 0x69});
    EXPECT_EQ(encode(m), encoded);
    EXPECT_EQ(decode<Message>(encoded), m);
}

// ---------------------------------------------------------------------------------------------
// Video

TEST(VideoMessageRecord, GoldenEncodings) {
    const Golden<VideoMessage> cases[] = {
        {"gif attribution", {.gif_attribution = GifAttribution::TENOR}, bytes({0x98, 0x01, 0x02})},
        {"source type", {.video_source_type = VideoSourceType::AI_GENERATED},
         bytes({0xF8, 0x01, 0x01})},
        {"full 64-bit offset",
         {.motion_photo_presentation_offset_ms = std::numeric_limits<std::uint64_t>::max()},
         bytes({0xE8, 0x01}) + minus_one},
        {"empty processed video", {.processed_videos = {ProcessedVideos{}}},
         bytes({0xDA, 0x01, 0x00})},
        {"annotation, context, then processed videos",
         {.interactive_annotations = {InteractiveAnnotation{}},
          .context_info = ContextInfo{},
          .processed_videos = {ProcessedVideos{.direct_path = "a"}, ProcessedVideos{.bitrate = 1}}},
         bytes({0x62, 0x00, 0x8A, 0x01, 0x00, 0xDA, 0x01, 0x03, 0x0A, 0x01, 0x61, 0xDA, 0x01, 0x02,
                0x30, 0x01})},
    };
    expect_golden(cases);

    // An empty processed video still takes a slot; the slots follow field order.
    EXPECT_EQ(slot_sizes(cases[3].record), (std::vector<std::uint32_t>{0}));
    EXPECT_EQ(slot_sizes(cases[4].record), (std::vector<std::uint32_t>{0, 0, 3, 2}));
}

TEST(VideoMessageRecord, ProcessedVideoFieldsThenCapabilities) {
    const Golden<ProcessedVideos> cases[] = {
        {"every field",
         {.direct_path = "p",
          .file_sha256 = Bytes{0x01},
          .height = 2,
          .width = 3,
          .file_length = 4,
          .bitrate = 5,
          .quality = VideoQuality::HIGH,
          .capabilities = {"x", "y"}},
         bytes({0x0A, 0x01, 0x70, 0x12, 0x01, 0x01, 0x18, 0x02, 0x20, 0x03, 0x28, 0x04, 0x30, 0x05,
                0x38, 0x03, 0x42, 0x01, 0x78, 0x42, 0x01, 0x79})},
        {"empty capability kept", {.capabilities = {""}}, bytes({0x42, 0x00})},
    };
    expect_golden(cases);
}

TEST(VideoMessageRecord, Decoding) {
    EXPECT_EQ(decode_record<VideoMessage>(bytes({0xF8, 0x01, 0x01})).video_source_type,
              VideoSourceType::AI_GENERATED);
    EXPECT_FALSE(decode_record<VideoMessage>(bytes({0xF8, 0x01, 0x02})).video_source_type);
    EXPECT_FALSE(decode_record<ProcessedVideos>(bytes({0x38, 0x04})).quality);

    // Field 15 is no field of the record, whatever its wire type.
    const Bytes field_15[] = {
        bytes({0x78, 0x01}),
        bytes({0x79}) + repeat(0x11, 8),
        bytes({0x7A, 0x01, 0x00}),
        bytes({0x7D}) + repeat(0x22, 4),
    };
    for (const Bytes& skipped : field_15) {
        const VideoMessage video = decode_record<VideoMessage>(skipped + bytes({0x28, 0x09}));
        EXPECT_EQ(video, VideoMessage{.seconds = 9});
        EXPECT_EQ(encode_record(video), bytes({0x28, 0x09}));
    }
}

TEST(VideoMessageRecord, SameBytesAsVideoAndAsRoundVideoNote) {
    const VideoMessage video{.seconds = 3, .processed_videos = {ProcessedVideos{.bitrate = 1}}};
    const Bytes body = bytes({0x28, 0x03, 0xDA, 0x01, 0x02, 0x30, 0x01});
    Message as_video;
    as_video.video_message = video;
    Message as_note;
    as_note.ptv_message = video;
    EXPECT_EQ(encode(as_video), bytes({0x4A, 0x07}) + body);
    EXPECT_EQ(encode(as_note), bytes({0x92, 0x04, 0x07}) + body);
    EXPECT_EQ(decode<Message>(bytes({0x92, 0x04, 0x07}) + body), as_note);
}

// ---------------------------------------------------------------------------------------------
// Audio and document

TEST(AudioMessageRecord, GoldenEncodings) {
    const Golden<AudioMessage> cases[] = {
        {"nothing set", {}, {}},
        {"present false ptt", {.ptt = false}, bytes({0x30, 0x00})},
        {"background colour, four bytes", {.background_argb = 1},
         bytes({0xA5, 0x01, 0x01, 0x00, 0x00, 0x00})},
        {"present empty url", {.url = ""}, bytes({0x0A, 0x00})},
        {"empty context", {.context_info = ContextInfo{}}, bytes({0x8A, 0x01, 0x00})},
        {"seconds", {.seconds = 300}, bytes({0x28, 0xAC, 0x02})},
        {"negative timestamp", {.media_key_timestamp = -1}, bytes({0x50}) + minus_one},
    };
    expect_golden(cases);
}

TEST(DocumentMessageRecord, GoldenEncodings) {
    const Golden<DocumentMessage> cases[] = {
        {"contact card", {.contact_vcard = true}, bytes({0x60, 0x01})},
        {"zero pages", {.page_count = 0}, bytes({0x30, 0x00})},
        {"two-byte tags from 18",
         {.thumbnail_height = 1, .thumbnail_width = 2, .caption = "", .accessibility_label = ""},
         bytes({0x90, 0x01, 0x01, 0x98, 0x01, 0x02, 0xA2, 0x01, 0x00, 0xAA, 0x01, 0x00})},
        {"64-bit length", {.file_length = std::uint64_t{1} << 32},
         bytes({0x28, 0x80, 0x80, 0x80, 0x80, 0x10})},
    };
    expect_golden(cases);

    EXPECT_EQ(slot_sizes(DocumentMessage{.title = "t", .context_info = ContextInfo{}}).size(), 1u);
    EXPECT_EQ(slot_sizes(DocumentMessage{.title = "t"}).size(), 0u);

    // An empty document in a message is present with every field absent.
    const Message m = decode<Message>(bytes({0x3A, 0x00}));
    ASSERT_TRUE(m.document_message);
    EXPECT_EQ(*m.document_message, DocumentMessage{});
}

// ---------------------------------------------------------------------------------------------
// Stickers

TEST(StickerMessageRecord, GoldenEncodings) {
    const Golden<StickerMessage> cases[] = {
        {"negative premium, sign-extended", {.premium = -1}, bytes({0xC0, 0x01}) + minus_one},
        {"premium", {.premium = 1}, bytes({0xC0, 0x01, 0x01})},
        {"three marks in number order",
         {.is_avatar = true, .is_ai_sticker = true, .is_lottie = true},
         bytes({0x98, 0x01, 0x01, 0xA0, 0x01, 0x01, 0xA8, 0x01, 0x01})},
        {"negative sent time", {.sticker_sent_ts = -1}, bytes({0x90, 0x01}) + minus_one},
        {"emojis as one text", {.emojis = "ab"}, bytes({0xCA, 0x01, 0x02, 0x61, 0x62})},
    };
    expect_golden(cases);
}

TEST(StickerMessageRecord, Decoding) {
    // Field 23 is skipped and not written again.
    const StickerMessage skipped = decode_record<StickerMessage>(bytes({0xB8, 0x01, 0x05}));
    EXPECT_EQ(skipped, StickerMessage{});
    EXPECT_EQ(encode_record(skipped), Bytes{});
    // The emojis are one text: the second occurrence replaces the first.
    EXPECT_EQ(decode_record<StickerMessage>(bytes({0xCA, 0x01, 0x01, 0x61, 0xCA, 0x01, 0x01, 0x62}))
                  .emojis,
              "b");
}

TEST(StickerPackMessageRecord, GoldenEncodings) {
    const Golden<StickerPackMessage> cases[] = {
        {"no stickers, no field 4", {.name = ""}, bytes({0x12, 0x00})},
        {"empty sticker", {.stickers = {StickerPackSticker{}}}, bytes({0x22, 0x00})},
        {"empty emoji text kept",
         {.stickers = {StickerPackSticker{.emojis = {"", "x"}}}},
         bytes({0x22, 0x05, 0x1A, 0x00, 0x1A, 0x01, 0x78})},
        {"negative premium", {.stickers = {StickerPackSticker{.premium = -1}}},
         bytes({0x22, 0x0B, 0x38}) + minus_one},
        {"first origin", {.sticker_pack_origin = StickerPackOrigin::FIRST_PARTY},
         bytes({0xB0, 0x01, 0x00})},
        {"context at 11", {.context_info = ContextInfo{}}, bytes({0x5A, 0x00})},
    };
    expect_golden(cases);

    // A slot per sticker, then the context's.
    const StickerPackMessage pack{
        .stickers = {StickerPackSticker{.is_animated = true}, StickerPackSticker{}},
        .context_info = ContextInfo{}};
    EXPECT_EQ(slot_sizes(pack), (std::vector<std::uint32_t>{2, 0, 0}));
}

TEST(StickerPackMessageRecord, Decoding) {
    EXPECT_FALSE(decode_record<StickerPackMessage>(bytes({0xB0, 0x01, 0x03})).sticker_pack_origin);
    EXPECT_EQ(decode_record<StickerPackMessage>(bytes({0xB0, 0x01, 0x02})).sticker_pack_origin,
              StickerPackOrigin::USER_CREATED);

    const StickerPackMessage emojis = decode_record<StickerPackMessage>(
        bytes({0x22, 0x09, 0x1A, 0x01, 0x61, 0x1A, 0x01, 0x62, 0x1A, 0x01, 0x63}));
    ASSERT_EQ(emojis.stickers.size(), 1u);
    EXPECT_EQ(emojis.stickers[0].emojis, (std::vector<std::string>{"a", "b", "c"}));

    // The second sticker's text runs past its end: the decode fails, the first sticker stays.
    const Bytes pack = bytes({0xB2, 0x05, 0x08, 0x22, 0x02, 0x0A, 0x00, 0x22, 0x02, 0x0A, 0x05});
    EXPECT_EQ(decode_error<Message>(pack), "unexpected end of buffer");
    Message partial;
    EXPECT_FALSE(Message::merge_from(partial, pack));
    ASSERT_TRUE(partial.sticker_pack_message);
    EXPECT_EQ(partial.sticker_pack_message->stickers,
              (std::vector<StickerPackSticker>{StickerPackSticker{.file_name = ""}}));
}

TEST(StickerSyncRmrMessageRecord, HashesOneFieldEach) {
    const Golden<StickerSyncRmrMessage> cases[] = {
        {"empty hash kept", {.filehash = {"a", "", "b"}},
         bytes({0x0A, 0x01, 0x61, 0x0A, 0x00, 0x0A, 0x01, 0x62})},
        {"source and time", {.rmr_source = "s", .request_timestamp = -1},
         bytes({0x12, 0x01, 0x73, 0x18}) + minus_one},
    };
    expect_golden(cases);
}

// ---------------------------------------------------------------------------------------------
// History bundle, album and music

TEST(MessageHistoryBundleRecord, EncodingAndDecoding) {
    const Golden<MessageHistoryBundle> cases[] = {
        {"context before metadata",
         {.context_info = ContextInfo{},
          .message_history_metadata = MessageHistoryMetadata{.message_count = 0}},
         bytes({0x3A, 0x00, 0x42, 0x02, 0x18, 0x00})},
        {"only the metadata", {.message_history_metadata = MessageHistoryMetadata{}},
         bytes({0x42, 0x00})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[0].record), (std::vector<std::uint32_t>{0, 2}));

    // The two receiver lists keep their own order, however they interleave.
    const MessageHistoryMetadata metadata = decode_record<MessageHistoryMetadata>(
        bytes({0x0A, 0x01, 0x61, 0x22, 0x01, 0x63, 0x0A, 0x01, 0x62}));
    EXPECT_EQ(metadata.history_receivers, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(metadata.non_history_receivers, (std::vector<std::string>{"c"}));
    EXPECT_EQ(encode_record(metadata),
              bytes({0x0A, 0x01, 0x61, 0x0A, 0x01, 0x62, 0x22, 0x01, 0x63}));
}

TEST(AlbumMessageRecord, EncodingAndDecoding) {
    const Golden<AlbumMessage> cases[] = {
        {"counts, zero kept", {.expected_image_count = 3, .expected_video_count = 0},
         bytes({0x10, 0x03, 0x18, 0x00})},
        {"context at 17", {.context_info = ContextInfo{}}, bytes({0x8A, 0x01, 0x00})},
    };
    expect_golden(cases);
    // Field 1 is no field of the record.
    EXPECT_EQ(decode_record<AlbumMessage>(bytes({0x08, 0x05, 0x10, 0x03})),
              AlbumMessage{.expected_image_count = 3});
}

TEST(MusicMessageRecord, EncodingAndDecoding) {
    const Golden<MusicMessage> cases[] = {
        {"negative style", {.style = -2}, bytes({0x20, 0xFE}) + repeat(0xFF, 8) + bytes({0x01})},
        {"zero style", {.style = 0}, bytes({0x20, 0x00})},
        {"empty music", {.embedded_music = EmbeddedMusic{}}, bytes({0x0A, 0x00})},
        {"context at 5", {.context_info = ContextInfo{}}, bytes({0x2A, 0x00})},
    };
    expect_golden(cases);
    EXPECT_EQ(slot_sizes(cases[2].record).size(), 1u);

    // Field 17 is unknown here; two music fields make one record.
    EXPECT_EQ(decode_record<MusicMessage>(bytes({0x8A, 0x01, 0x00, 0x0A, 0x00, 0x0A, 0x00})),
              MusicMessage{.embedded_music = EmbeddedMusic{}});
}

// ---------------------------------------------------------------------------------------------
// Errors and a full message

TEST(MediaRecords, DecodeErrors) {
    const struct {
        std::string_view name;
        std::string error;
        std::string expected;
    } cases[] = {
        {"colour sent as a varint",
         decode_failure(try_decode_record<AudioMessage>(bytes({0xA0, 0x01, 0x01}))),
         "wire type mismatch on field 20: expected 5, got 0"},
        {"colour cut short",
         decode_failure(try_decode_record<AudioMessage>(bytes({0xA5, 0x01, 0x01, 0x00}))),
         "unexpected end of buffer"},
        {"processed video sent as a varint",
         decode_failure(try_decode_record<VideoMessage>(bytes({0xD8, 0x01, 0x01}))),
         "wire type mismatch on field 27: expected 2, got 0"},
        {"scan length sent as fixed32",
         decode_failure(try_decode_record<ImageMessage>(bytes({0xB5, 0x01}) + repeat(0, 4))),
         "wire type mismatch on field 22: expected 2, got 5"},
        {"capability not UTF-8",
         decode_failure(try_decode_record<ProcessedVideos>(bytes({0x42, 0x01, 0xFF}))),
         "invalid UTF-8 in string field"},
        {"file hash not UTF-8",
         decode_failure(try_decode_record<StickerSyncRmrMessage>(bytes({0x0A, 0x01, 0xC3}))),
         "invalid UTF-8 in string field"},
        {"receiver not UTF-8",
         decode_failure(try_decode_record<MessageHistoryMetadata>(bytes({0x22, 0x01, 0x80}))),
         "invalid UTF-8 in string field"},
        {"sticker sent as a varint",
         decode_failure(try_decode_record<StickerPackMessage>(bytes({0x20, 0x01}))),
         "wire type mismatch on field 4: expected 2, got 0"},
    };
    for (const auto& c : cases) EXPECT_EQ(c.error, c.expected) << c.name;
}

TEST(MediaRecords, WellFilledMessageRoundTrip) {
    Message m;
    m.image_message = ImageMessage{
        .url = "https://media/i",
        .mimetype = "image/jpeg",
        .caption = "cap",
        .file_sha256 = Bytes(32, 0x01),
        .file_length = 123456,
        .height = 1080,
        .width = 1920,
        .media_key = Bytes(32, 0x02),
        .file_enc_sha256 = Bytes(32, 0x03),
        .interactive_annotations = {InteractiveAnnotation{}},
        .direct_path = "/v/i",
        .media_key_timestamp = 1'700'000'000,
        .jpeg_thumbnail = Bytes{0xFF, 0xD8},
        .context_info = ContextInfo{},
        .first_scan_sidecar = Bytes{0x04},
        .first_scan_length = 10,
        .experiment_group_id = 0,
        .scans_sidecar = Bytes{0x05},
        .scan_lengths = {1, 2, 300},
        .mid_quality_file_sha256 = Bytes{0x06},
        .mid_quality_file_enc_sha256 = Bytes{0x07},
        .view_once = true,
        .thumbnail_direct_path = "/t/i",
        .thumbnail_sha256 = Bytes{0x08},
        .thumbnail_enc_sha256 = Bytes{0x09},
        .static_url = "",
        .annotations = {InteractiveAnnotation{}, InteractiveAnnotation{}},
        .image_source_type = ImageSourceType::AI_GENERATED,
        .accessibility_label = "a photo",
        .qr_url = "https://q",
    };
    m.document_message = DocumentMessage{
        .url = "u", .mimetype = "application/pdf", .title = "t", .page_count = 3,
        .file_name = "f.pdf", .contact_vcard = false, .thumbnail_height = 64,
        .thumbnail_width = 48, .caption = "c"};
    m.audio_message = AudioMessage{
        .url = "u", .seconds = 12, .ptt = true, .media_key_timestamp = -5,
        .context_info = ContextInfo{}, .waveform = Bytes(64, 0x10),
        .background_argb = 0xFF00FF00, .view_once = false};
    m.video_message = VideoMessage{
        .seconds = 30,
        .gif_playback = true,
        .interactive_annotations = {InteractiveAnnotation{}},
        .gif_attribution = GifAttribution::KLIPY,
        .processed_videos = {ProcessedVideos{.direct_path = "/p/1",
                                             .quality = VideoQuality::LOW,
                                             .capabilities = {"hdr", ""}},
                             ProcessedVideos{}},
        .external_share_full_video_duration_in_seconds = 90,
        .motion_photo_presentation_offset_ms = std::uint64_t{1} << 40,
        .metadata_url = "m",
        .video_source_type = VideoSourceType::USER_VIDEO,
    };
    m.sticker_message = StickerMessage{
        .mimetype = "image/webp", .is_animated = true, .png_thumbnail = Bytes{0x89},
        .sticker_sent_ts = -1, .is_lottie = false, .premium = -7, .emojis = "\xF0\x9F\x98\x80"};
    m.sticker_sync_rmr_message = StickerSyncRmrMessage{.filehash = {"h1", "h2"}};
    m.ptv_message = VideoMessage{.caption = "note", .processed_videos = {ProcessedVideos{}}};
    m.message_history_bundle = MessageHistoryBundle{
        .mimetype = "application/x-bundle",
        .context_info = ContextInfo{},
        .message_history_metadata = MessageHistoryMetadata{
            .history_receivers = {"r1", "r2"},
            .oldest_message_timestamp_in_window = 1,
            .message_count = 40,
            .non_history_receivers = {""},
            .oldest_message_timestamp_in_bundle = -1}};
    m.album_message = AlbumMessage{.expected_image_count = 4, .expected_video_count = 1};
    m.sticker_pack_message = StickerPackMessage{
        .sticker_pack_id = "pack",
        .stickers = {StickerPackSticker{.file_name = "1.webp", .emojis = {"a", "b"}, .premium = 0},
                     StickerPackSticker{.is_lottie = true, .mimetype = "application/json"}},
        .media_key = Bytes(32, 0x0A),
        .context_info = ContextInfo{},
        .tray_icon_file_name = "tray.png",
        .sticker_pack_size = std::uint64_t{1} << 33,
        .sticker_pack_origin = StickerPackOrigin::THIRD_PARTY,
    };
    m.music_message = MusicMessage{.embedded_music = EmbeddedMusic{},
                                   .song_uri = "s",
                                   .artwork_uri = "",
                                   .style = -3,
                                   .context_info = ContextInfo{}};

    const Bytes encoded = encode(m);
    EXPECT_EQ(decode<Message>(encoded), m);
    // Every nested record of the tree took a slot; more than the inline ones.
    SizeCache cache;
    Message::compute_size(m, cache);
    EXPECT_GT(cache.reserved(), 16u);
}

}  // namespace
}  // namespace corvana_proto
