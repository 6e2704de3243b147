#pragma once

// The OpenSSL-backed AES-256-GCM behind the built-in provider. Internal to corvana_signal.

#include <cstdint>
#include <expected>
#include <memory>
#include <span>

#include "corvana_signal/crypto/aes_gcm.hpp"

struct evp_cipher_ctx_st;

namespace corvana_signal::crypto::detail {

class OpenSslAes256Gcm final : public Aes256GcmCipher {
  public:
    // Expands the key into one context per direction, so that each message only sets its nonce.
    static std::expected<std::unique_ptr<OpenSslAes256Gcm>, ProviderError> create(Aes256GcmKey key);

    std::expected<void, ProviderError> seal(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<std::uint8_t> data, std::span<std::uint8_t, aes_256_gcm_tag_size> tag) override;
    std::expected<void, ProviderError> open(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<std::uint8_t> data,
        std::span<const std::uint8_t, aes_256_gcm_tag_size> tag) override;

    std::expected<void, ProviderError> encrypt_in_place(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::vector<std::uint8_t>& buffer) override;
    std::expected<void, ProviderError> decrypt_in_place(
        Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::vector<std::uint8_t>& buffer) override;

    ~OpenSslAes256Gcm() override;
    OpenSslAes256Gcm(const OpenSslAes256Gcm&) = delete;
    OpenSslAes256Gcm& operator=(const OpenSslAes256Gcm&) = delete;

  private:
    OpenSslAes256Gcm() = default;

    evp_cipher_ctx_st* encrypt_ = nullptr;
    evp_cipher_ctx_st* decrypt_ = nullptr;
};

}  // namespace corvana_signal::crypto::detail
