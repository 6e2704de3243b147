#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <vector>

#include "corvana_signal/crypto/aes_gcm.hpp"
#include "corvana_signal/crypto/provider_error.hpp"

namespace corvana_signal::crypto {

using X25519Key = std::span<const std::uint8_t, 32>;
using Aes256CbcKey = std::span<const std::uint8_t, 32>;
using Aes256CbcIv = std::span<const std::uint8_t, 16>;

// The primitives the protocol layers do not compute themselves. Implementations hold no mutable
// state: every operation may run on any thread at the same time.
class CryptoProvider {
  public:
    virtual ~CryptoProvider() = default;

    // Appends the PKCS#7-padded ciphertext to `output`: a whole block of padding when the
    // plaintext fills its last block, so 16 bytes for an empty plaintext.
    virtual std::expected<void, ProviderError> aes_256_cbc_encrypt(
        Aes256CbcKey key, Aes256CbcIv iv, std::span<const std::uint8_t> plaintext,
        std::vector<std::uint8_t>& output) const = 0;

    // Replaces `output` by the plaintext. BadInput, `output` untouched, for an empty or unaligned
    // ciphertext; BadInput for bad padding.
    virtual std::expected<void, ProviderError> aes_256_cbc_decrypt(
        Aes256CbcKey key, Aes256CbcIv iv, std::span<const std::uint8_t> ciphertext,
        std::vector<std::uint8_t>& output) const = 0;

    // Decrypts `buffer` in place and cuts the padding off; BadInput as above.
    virtual std::expected<void, ProviderError> aes_256_cbc_decrypt_in_place(
        Aes256CbcKey key, Aes256CbcIv iv, std::vector<std::uint8_t>& buffer) const = 0;

    // Appends the ciphertext and then the 16-byte tag to `output`.
    virtual std::expected<void, ProviderError> aes_256_gcm_encrypt(
        Aes256GcmKey key, Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& output) const = 0;

    // Appends the plaintext to `output`. BadInput below 16 bytes; AuthFailed on a tag mismatch,
    // with `output` cut back to its length before the call.
    virtual std::expected<void, ProviderError> aes_256_gcm_decrypt(
        Aes256GcmKey key, Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& output) const = 0;

    // X25519 of a clamped copy of `private_key` with `public_key`.
    virtual std::expected<std::array<std::uint8_t, 32>, ProviderError> x25519(
        X25519Key private_key, X25519Key public_key) const = 0;

    virtual std::expected<std::unique_ptr<Aes256GcmCipher>, ProviderError> new_aes_256_gcm(
        Aes256GcmKey key) const = 0;
};

// The built-in provider, on OpenSSL. Its X25519 never fails and does not test the result for the
// all-zero value: callers that must refuse low-order peer keys check it themselves.
class DefaultCryptoProvider final : public CryptoProvider {
  public:
    std::expected<void, ProviderError> aes_256_cbc_encrypt(
        Aes256CbcKey key, Aes256CbcIv iv, std::span<const std::uint8_t> plaintext,
        std::vector<std::uint8_t>& output) const override;
    std::expected<void, ProviderError> aes_256_cbc_decrypt(
        Aes256CbcKey key, Aes256CbcIv iv, std::span<const std::uint8_t> ciphertext,
        std::vector<std::uint8_t>& output) const override;
    std::expected<void, ProviderError> aes_256_cbc_decrypt_in_place(
        Aes256CbcKey key, Aes256CbcIv iv, std::vector<std::uint8_t>& buffer) const override;
    std::expected<void, ProviderError> aes_256_gcm_encrypt(
        Aes256GcmKey key, Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<const std::uint8_t> plaintext, std::vector<std::uint8_t>& output) const override;
    std::expected<void, ProviderError> aes_256_gcm_decrypt(
        Aes256GcmKey key, Aes256GcmNonce nonce, std::span<const std::uint8_t> associated_data,
        std::span<const std::uint8_t> ciphertext, std::vector<std::uint8_t>& output) const override;
    std::expected<std::array<std::uint8_t, 32>, ProviderError> x25519(
        X25519Key private_key, X25519Key public_key) const override;
    std::expected<std::unique_ptr<Aes256GcmCipher>, ProviderError> new_aes_256_gcm(
        Aes256GcmKey key) const override;
};

// The process-wide provider. The first call installs the built-in one unless another was
// installed before; after that the slot never changes.
const CryptoProvider& active_provider();

// Installs `provider` as the process-wide one. Works only before the slot is filled (by an
// earlier install or the first `active_provider` call); returns whether it took. The provider
// must live until the process ends.
bool install_provider(const CryptoProvider& provider);

}  // namespace corvana_signal::crypto
