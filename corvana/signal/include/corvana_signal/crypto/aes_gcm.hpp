#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "corvana_signal/crypto/provider_error.hpp"

namespace corvana_signal::crypto {

inline constexpr std::size_t aes_256_gcm_key_size = 32;
inline constexpr std::size_t aes_256_gcm_nonce_size = 12;
inline constexpr std::size_t aes_256_gcm_tag_size = 16;

using Aes256GcmKey = std::span<const std::uint8_t, aes_256_gcm_key_size>;
using Aes256GcmNonce = std::span<const std::uint8_t, aes_256_gcm_nonce_size>;

// An AES-256-GCM key, expanded once, that seals and opens buffers in place. It keeps no nonce:
// every call names its own. Use it from one thread at a time; it may move between threads.
class Aes256GcmCipher {
  public:
    virtual ~Aes256GcmCipher() = default;

    // Encrypts `data` in place and writes its tag; lets a caller seal one frame inside a larger
    // buffer without copying it out.
    virtual std::expected<void, ProviderError> seal(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<std::uint8_t> data, std::span<std::uint8_t, aes_256_gcm_tag_size> tag) = 0;
    // Decrypts `data` in place and checks `tag`; on a mismatch `data` is wiped.
    virtual std::expected<void, ProviderError> open(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<std::uint8_t> data, std::span<const std::uint8_t, aes_256_gcm_tag_size> tag) = 0;

    // Encrypts the buffer's bytes and appends the 16-byte tag.
    virtual std::expected<void, ProviderError> encrypt_in_place(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::vector<std::uint8_t>& buffer) = 0;

    // Takes the last 16 bytes as the tag, decrypts the rest and cuts the tag off. BadInput below
    // 16 bytes; AuthFailed on a tag mismatch, after which the buffer's bytes mean nothing.
    virtual std::expected<void, ProviderError> decrypt_in_place(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::vector<std::uint8_t>& buffer) = 0;
};

}  // namespace corvana_signal::crypto
