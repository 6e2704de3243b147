#pragma once

// The message that carries an uploaded file, built from what the upload gave and the options the
// application chose. Dimensions are not set here.

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "corvana_proto/schema/message.hpp"

namespace corvana_core::upload {

// What an upload yields.
struct UploadResult {
    std::string url;
    std::string direct_path;
    std::optional<std::vector<std::uint8_t>> streaming_sidecar;
    std::array<std::uint8_t, 32> media_key{};
    std::array<std::uint8_t, 32> file_enc_sha256{};
    std::array<std::uint8_t, 32> file_sha256{};
    std::uint64_t file_length = 0;
    std::int64_t media_key_timestamp = 0;  // Unix seconds
};

struct AudioMessageOptions {
    std::optional<std::string> mimetype{};
    std::optional<std::vector<std::uint8_t>> waveform{};
    std::optional<std::uint32_t> seconds{};
    std::optional<corvana_proto::ContextInfo> context_info{};
    std::optional<bool> ptt{};
};

struct ImageMessageOptions {
    std::optional<std::string> caption{};
    std::optional<std::string> mimetype{};
    std::optional<std::vector<std::uint8_t>> thumbnail{};  // JPEG
    std::optional<corvana_proto::ContextInfo> context_info{};
};

struct VideoMessageOptions {
    std::optional<std::string> caption{};
    std::optional<std::string> mimetype{};
    std::optional<std::vector<std::uint8_t>> thumbnail{};  // JPEG
    std::optional<std::uint32_t> seconds{};
    std::optional<corvana_proto::ContextInfo> context_info{};
    std::optional<bool> gif_playback{};
};

struct DocumentMessageOptions {
    std::optional<std::string> mimetype{};
    std::optional<std::string> file_name{};
    std::optional<std::string> title{};
    std::optional<std::string> caption{};
    std::optional<std::vector<std::uint8_t>> thumbnail{};  // JPEG
    std::optional<std::uint32_t> page_count{};
    std::optional<corvana_proto::ContextInfo> context_info{};
};

// Each gives a message with that one content; an absent mimetype takes the kind's default:
// "audio/ogg; codecs=opus", "image/jpeg", "video/mp4", "application/octet-stream".
corvana_proto::Message audio_message(const UploadResult& result, AudioMessageOptions options);
corvana_proto::Message image_message(const UploadResult& result, ImageMessageOptions options);
corvana_proto::Message video_message(const UploadResult& result, VideoMessageOptions options);
corvana_proto::Message document_message(const UploadResult& result, DocumentMessageOptions options);

}  // namespace corvana_core::upload
