#pragma once

// Opening downloaded media: the requests for a media item, the one-shot decryption of a whole file
// with its MAC and digest checks, and the check of a plain file against its digest.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "corvana_core/media/crypto_error.hpp"
#include "corvana_core/media/media_keys.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core::media {

// A message's media record as offered for download.
class DownloadableMedia {
  public:
    virtual ~DownloadableMedia() = default;
    virtual bool is_encrypted() const = 0;
    virtual MediaType media_type() const = 0;
    virtual std::optional<std::span<const std::uint8_t>> media_key() const = 0;
    virtual std::optional<std::span<const std::uint8_t>> file_sha256() const = 0;
    virtual std::optional<std::span<const std::uint8_t>> file_enc_sha256() const = 0;
    virtual std::optional<std::string_view> direct_path() const = 0;
    // A complete URL of the item's own.
    virtual std::optional<std::string_view> url() const = 0;
};

// The media hosts of the current media connection, in order, and its authorisation.
struct MediaHosts {
    std::vector<std::string> hosts;
    std::optional<std::string> auth;
};

// One request per host: the URL and what opens or checks the file.
struct DownloadRequest {
    std::string url;
    std::optional<std::vector<std::uint8_t>> media_key;  // encrypted files
    MediaType media_type = MediaType::Image;
    std::optional<std::vector<std::uint8_t>> file_sha256;  // unencrypted files
};

// Fails with "Missing media_key for encrypted media", "Missing file_sha256 for unencrypted
// media", "Missing direct_path", "Missing file_enc_sha256"; a direct path that does not start
// with "/" ("invalid direct_path") or an own URL that is not https ("media URL must use https")
// would send the host's token elsewhere and is refused.
std::expected<std::vector<DownloadRequest>, corvana_runtime::Error> download_spec_from_media(
    const DownloadableMedia& item, const MediaHosts& hosts);

// Checks the 10-byte MAC (before decrypting anything), then decrypts in place and removes the
// padding; `file` then holds the plaintext. After a failure its content means nothing.
std::expected<void, MediaDecryptError> decrypt_in_place(std::vector<std::uint8_t>& file,
                                                        std::span<const std::uint8_t> media_key,
                                                        MediaType type);

// decrypt_in_place with the digests of the downloaded bytes and of the plaintext checked.
std::expected<void, MediaDecryptError> decrypt_and_verify(
    std::vector<std::uint8_t>& file, std::span<const std::uint8_t> media_key, MediaType type,
    std::optional<std::span<const std::uint8_t>> file_enc_sha256,
    std::optional<std::span<const std::uint8_t>> file_sha256);

// "SHA-256 mismatch for plaintext media: expected {hex}, got {hex}" unless `expected` is the
// 32-byte digest of `data`.
std::expected<void, corvana_runtime::Error> verify_plain_sha256(
    std::span<const std::uint8_t> data, std::span<const std::uint8_t> expected);

}  // namespace corvana_core::media
