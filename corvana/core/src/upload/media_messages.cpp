#include "corvana_core/upload/media_messages.hpp"

#include <utility>

namespace corvana_core::upload {

namespace {

using corvana_proto::Message;

std::vector<std::uint8_t> bytes_of(const std::array<std::uint8_t, 32>& a) {
    return {a.begin(), a.end()};
}

// The fields every media content takes from the upload, and the context info when given.
template <class Content>
void fill_common(Content& content, const UploadResult& result,
                 std::optional<corvana_proto::ContextInfo> context_info) {
    content.url = result.url;
    content.direct_path = result.direct_path;
    content.media_key = bytes_of(result.media_key);
    content.file_enc_sha256 = bytes_of(result.file_enc_sha256);
    content.file_sha256 = bytes_of(result.file_sha256);
    content.file_length = result.file_length;
    content.media_key_timestamp = result.media_key_timestamp;
    if (context_info) content.context_info = std::move(*context_info);
}

}  // namespace

Message audio_message(const UploadResult& result, AudioMessageOptions options) {
    Message m;
    auto& audio = m.audio_message.emplace();
    fill_common(audio, result, std::move(options.context_info));
    audio.mimetype = options.mimetype ? std::move(*options.mimetype) : "audio/ogg; codecs=opus";
    audio.waveform = std::move(options.waveform);
    audio.seconds = options.seconds;
    audio.ptt = options.ptt;
    audio.streaming_sidecar = result.streaming_sidecar;
    return m;
}

Message image_message(const UploadResult& result, ImageMessageOptions options) {
    Message m;
    auto& image = m.image_message.emplace();
    fill_common(image, result, std::move(options.context_info));
    image.mimetype = options.mimetype ? std::move(*options.mimetype) : "image/jpeg";
    image.caption = std::move(options.caption);
    image.jpeg_thumbnail = std::move(options.thumbnail);
    return m;
}

Message video_message(const UploadResult& result, VideoMessageOptions options) {
    Message m;
    auto& video = m.video_message.emplace();
    fill_common(video, result, std::move(options.context_info));
    video.mimetype = options.mimetype ? std::move(*options.mimetype) : "video/mp4";
    video.caption = std::move(options.caption);
    video.seconds = options.seconds;
    video.gif_playback = options.gif_playback;
    video.jpeg_thumbnail = std::move(options.thumbnail);
    video.streaming_sidecar = result.streaming_sidecar;
    return m;
}

Message document_message(const UploadResult& result, DocumentMessageOptions options) {
    Message m;
    auto& document = m.document_message.emplace();
    fill_common(document, result, std::move(options.context_info));
    document.mimetype =
        options.mimetype ? std::move(*options.mimetype) : "application/octet-stream";
    document.file_name = std::move(options.file_name);
    document.title = std::move(options.title);
    document.caption = std::move(options.caption);
    document.page_count = options.page_count;
    document.jpeg_thumbnail = std::move(options.thumbnail);
    return m;
}

}  // namespace corvana_core::upload
