#include "corvana_core/media/media_keys.hpp"

#include <openssl/crypto.h>

#include <fmt/format.h>

#include "corvana_core/text.hpp"
#include "corvana_signal/crypto/digest.hpp"

namespace corvana_core::media {

std::string_view hkdf_info(MediaType type) {
    switch (type) {
        case MediaType::Image:
        case MediaType::Sticker:
        case MediaType::ProductImage: return "RuvevIdu Image Keys";
        case MediaType::Video: return "RuvevIdu Video Keys";
        case MediaType::Audio: return "RuvevIdu Audio Keys";
        case MediaType::Document: return "RuvevIdu Document Keys";
        case MediaType::History: return "RuvevIdu History Keys";
        case MediaType::AppState: return "RuvevIdu App State Keys";
        case MediaType::StickerPack: return "RuvevIdu Sticker Pack Keys";
        case MediaType::StickerPackThumbnail: return "RuvevIdu Sticker Pack Thumbnail Keys";
        case MediaType::LinkThumbnail: return "RuvevIdu Link Thumbnail Keys";
    }
    return "RuvevIdu Image Keys";
}

MediaKeys::~MediaKeys() {
    OPENSSL_cleanse(cipher_key.data(), cipher_key.size());
    OPENSSL_cleanse(mac_key.data(), mac_key.size());
}

std::expected<MediaKeys, corvana_runtime::Error> expand_media_key(
    std::span<const std::uint8_t> media_key, MediaType type) {
    std::array<std::uint8_t, 112> expanded{};
    const std::string_view info = hkdf_info(type);
    auto derived = corvana_signal::crypto::hkdf_sha256(
        media_key, std::nullopt, corvana_core::text::bytes_of(info), expanded);
    if (!derived) {
        return std::unexpected(corvana_runtime::Error::with_source(
            fmt::format("HKDF expand failed: {}", derived.error()), derived.error()));
    }
    MediaKeys keys;
    std::copy_n(expanded.begin(), 16, keys.iv.begin());
    std::copy_n(expanded.begin() + 16, 32, keys.cipher_key.begin());
    std::copy_n(expanded.begin() + 48, 32, keys.mac_key.begin());
    OPENSSL_cleanse(expanded.data(), expanded.size());
    return keys;
}

}  // namespace corvana_core::media
