#pragma once

// Encryption of a media file for upload: AES-256-CBC of the PKCS#7-padded plaintext, then the
// first 10 bytes of HMAC-SHA256(mac key, iv || ciphertext). The IV is not part of the file.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <vector>

#include "corvana_core/media/media_keys.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_signal/crypto/digest.hpp"

struct evp_cipher_ctx_st;

namespace corvana_core::sidecar {

inline constexpr std::uint64_t window_step = 65536;
inline constexpr std::uint64_t window_size = window_step + 16;

// The streaming sidecar: one 10-byte MAC per window of 64 KiB + 16 bytes of the uploaded stream
// (ciphertext, then the file MAC), consecutive windows overlapping by 16 bytes.
struct SidecarState {
    corvana_signal::crypto::HmacSha256 mac;
    std::array<std::uint8_t, 16> carry{};  // the last 16 bytes fed
    std::vector<std::uint8_t> output;      // 10 bytes per closed window
    std::uint64_t window_offset = 0;
    std::uint64_t total = 0;               // bytes fed so far
    std::optional<corvana_runtime::Error> error;

    explicit SidecarState(std::span<const std::uint8_t> mac_key) : mac(mac_key) {}
};

// Feeds stream bytes, closing each window as it fills.
void feed(SidecarState& state, std::span<const std::uint8_t> data);
// Closes the current window and seeds the next one with the overlap; nothing once the offset has
// reached the stream's end.
void next_window(SidecarState& state);

}  // namespace corvana_core::sidecar

namespace corvana_core::upload {

// What an upload's message carries about the encrypted file.
struct EncryptedMedia {
    std::optional<std::vector<std::uint8_t>> streaming_sidecar;
    std::array<std::uint8_t, 32> media_key{};
    std::array<std::uint8_t, 32> file_sha256{};
    std::array<std::uint8_t, 32> file_enc_sha256{};  // ciphertext and MAC, as uploaded
    std::uint64_t file_length = 0;                   // plaintext bytes
};

// Where ciphertext goes: called after each encrypted step with the output buffer and the offset
// at which the new bytes begin.
class MediaSink {
  public:
    virtual ~MediaSink() = default;
    virtual std::expected<void, corvana_runtime::Error> write(
        const std::vector<std::uint8_t>& output, std::size_t offset) = 0;
};

// The bytes stay in the buffer.
class VecSink final : public MediaSink {
  public:
    std::expected<void, corvana_runtime::Error> write(const std::vector<std::uint8_t>&,
                                                      std::size_t) override {
        return {};
    }
};

// One encryption, owned by one caller from construction to finish. Move-only. Ciphertext is
// appended and handed to the sink in steps of at most 128 bytes.
class MediaEncryptor {
  public:
    static std::expected<MediaEncryptor, corvana_runtime::Error> create(
        std::span<const std::uint8_t, 32> media_key, media::MediaType type, bool with_sidecar);
    // With a fresh random media key.
    static std::expected<MediaEncryptor, corvana_runtime::Error> create_random(
        media::MediaType type, bool with_sidecar);

    MediaEncryptor(MediaEncryptor&& other) noexcept;
    MediaEncryptor& operator=(MediaEncryptor&& other) noexcept;
    ~MediaEncryptor();

    // Takes any number of plaintext bytes; a sink error ends the update at once.
    std::expected<void, corvana_runtime::Error> update(std::span<const std::uint8_t> plaintext,
                                                       std::vector<std::uint8_t>& output,
                                                       MediaSink& sink);
    // Pads (PKCS#7) and encrypts the last block.
    std::expected<void, corvana_runtime::Error> encrypt_final_block(
        std::vector<std::uint8_t>& output, MediaSink& sink);
    // HMAC-SHA256 over the IV and every ciphertext byte so far, for callers with their own sink.
    corvana_signal::crypto::Sha256Digest finish_mac();
    // The tail of a finish: the 10 MAC bytes go into the encrypted-file digest and the sidecar.
    static std::expected<EncryptedMedia, corvana_runtime::Error> finish_digests(
        MediaEncryptor encryptor, std::span<const std::uint8_t, 10> mac10);

    std::uint64_t plain_length() const { return plain_length_; }

  private:
    MediaEncryptor(const media::MediaKeys& keys, std::span<const std::uint8_t, 32> media_key,
                   bool with_sidecar);
    std::expected<void, corvana_runtime::Error> encrypt_blocks(
        std::span<const std::uint8_t> blocks, std::vector<std::uint8_t>& output, MediaSink& sink);

    evp_cipher_ctx_st* cipher_ = nullptr;
    corvana_signal::crypto::HmacSha256 mac_;
    corvana_signal::crypto::Sha256 file_hash_;
    corvana_signal::crypto::Sha256 enc_hash_;
    std::array<std::uint8_t, 16> pending_{};
    std::size_t pending_length_ = 0;
    std::uint64_t plain_length_ = 0;
    std::array<std::uint8_t, 32> media_key_{};
    std::optional<sidecar::SidecarState> sidecar_;
};

// Finishes an encryption whose sink is the buffer itself: final block, then the 10 MAC bytes
// appended to `output`.
std::expected<EncryptedMedia, corvana_runtime::Error> finish_encrypted_stream(
    MediaEncryptor encryptor, std::vector<std::uint8_t>& output);

// A whole file encrypted in memory, and what its message carries.
struct EncryptedUpload {
    std::vector<std::uint8_t> data;
    EncryptedMedia media;
};

// `with_sidecar` defaults to true for video and audio. Without a media key a fresh one is drawn.
std::expected<EncryptedUpload, corvana_runtime::Error> encrypt_media_to_vec(
    std::span<const std::uint8_t> plaintext, media::MediaType type,
    std::optional<std::span<const std::uint8_t, 32>> media_key = std::nullopt,
    std::optional<bool> with_sidecar = std::nullopt);

}  // namespace corvana_core::upload
