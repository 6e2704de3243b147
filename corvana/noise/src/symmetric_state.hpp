#pragma once

// The Noise symmetric state (SHA-256, HMAC-SHA-256 HKDF, AES-256-GCM). Internal to corvana_noise.

#include <array>
#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string_view>
#include <vector>

#include "corvana_noise/crypto_error.hpp"
#include "corvana_noise/handshake_error.hpp"
#include "corvana_signal/crypto/aes_gcm.hpp"

namespace corvana_noise::detail {

using Key32 = std::array<std::uint8_t, 32>;

struct CipherPair {
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> first;
    std::unique_ptr<corvana_signal::crypto::Aes256GcmCipher> second;
};

struct SymmetricState {
    Key32 h{};   // handshake hash
    Key32 ck{};  // chaining key
    Key32 k{};   // current handshake cipher key
    std::uint32_t n = 0;

    // A name of at most 32 bytes is zero-padded, a longer one hashed; h, ck and k all start
    // from it.
    explicit SymmetricState(std::string_view protocol_name);
    ~SymmetricState();
    SymmetricState(const SymmetricState&) = delete;
    SymmetricState& operator=(const SymmetricState&) = delete;

    void mix_hash(std::span<const std::uint8_t> data);
    // Agrees through the active provider and re-keys; failures are HandshakeError::Crypto.
    std::expected<void, HandshakeError> mix_key(std::span<const std::uint8_t, 32> private_key,
                                                std::span<const std::uint8_t, 32> public_key);
    std::expected<std::vector<std::uint8_t>, CryptoError> encrypt_and_hash(
        std::span<const std::uint8_t> plaintext);
    std::expected<std::vector<std::uint8_t>, CryptoError> decrypt_and_hash(
        std::span<const std::uint8_t> ciphertext);
    // The two transport ciphers, from the first and the second HKDF output.
    std::expected<CipherPair, CryptoError> split() const;
};

// SHA-256 over the concatenation of `pieces`.
Key32 sha256(std::initializer_list<std::span<const std::uint8_t>> pieces);

// The handshake's HKDF: two 32-byte outputs from the chaining key and `input`.
std::pair<Key32, Key32> hkdf(const Key32& chaining_key, std::span<const std::uint8_t> input);

void wipe(std::span<std::uint8_t> bytes);

}  // namespace corvana_noise::detail
