#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <string_view>

#include "corvana_runtime/error.hpp"

namespace corvana_core::media {

// The kind of a media file; it selects the key expansion's info text. Three kinds are keyed like
// images.
enum class MediaType : std::uint8_t {
    Image = 0,
    Video = 1,
    Audio = 2,
    Document = 3,
    History = 4,
    AppState = 5,
    Sticker = 6,
    StickerPack = 7,
    StickerPackThumbnail = 8,
    LinkThumbnail = 9,
    ProductImage = 10,
};

// "RuvevIdu Image Keys" and the like, without a terminating zero.
std::string_view hkdf_info(MediaType type);

// The working keys of one media key for one kind. The expansion's last 32 bytes are dropped.
struct MediaKeys {
    std::array<std::uint8_t, 16> iv{};
    std::array<std::uint8_t, 32> cipher_key{};
    std::array<std::uint8_t, 32> mac_key{};

    MediaKeys() = default;
    MediaKeys(const MediaKeys&) = default;
    MediaKeys& operator=(const MediaKeys&) = default;
    ~MediaKeys();
};

inline constexpr std::size_t media_key_size = 32;
inline constexpr std::size_t media_mac_size = 10;

// HKDF-SHA256 of the media key (any length), no salt, the kind's info, 112 bytes. Fails with
// "HKDF expand failed: {}", which 112 bytes never reach.
std::expected<MediaKeys, corvana_runtime::Error> expand_media_key(
    std::span<const std::uint8_t> media_key, MediaType type);

}  // namespace corvana_core::media
