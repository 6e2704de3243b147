#pragma once

// The peer's group half: XEdDSA, the sender chain and its message keys, and the two v3 group
// wire messages, from their public descriptions. Scalars are reduced with OpenSSL's big numbers,
// points are multiplied and Ed25519 checks run with libsodium.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "peer.hpp"

namespace peer {

using Signature64 = std::array<std::uint8_t, 64>;

// XEdDSA over a Montgomery private key; `random` is the 64-byte nonce input.
Signature64 xeddsa_sign(const Key32& private_key, std::span<const std::uint8_t> message,
                        const std::array<std::uint8_t, 64>& random);
// The Edwards point of the u-coordinate with the signature's sign bit, then an Ed25519 check.
bool xeddsa_verify(const Key32& public_key, std::span<const std::uint8_t> message,
                   std::span<const std::uint8_t, 64> signature);

struct SenderMessageKey {
    Bytes iv;
    Bytes cipher_key;
};
// HKDF-SHA256 of the seed, no salt, info "WhisperGroup", 48 bytes: IV then cipher key.
SenderMessageKey sender_message_key(std::span<const std::uint8_t> seed);

// Version 0x33; id, iteration, chain key, 0x05 and the signing key.
Bytes sender_key_distribution(std::uint32_t id, std::uint32_t iteration,
                              std::span<const std::uint8_t> chain_key, const Key32& signing_key);
struct ParsedDistribution {
    std::uint32_t id = 0;
    std::uint32_t iteration = 0;
    Bytes chain_key;
    Key32 signing_key{};
};
std::optional<ParsedDistribution> parse_sender_key_distribution(
    std::span<const std::uint8_t> bytes);

// Version 0x33; key id, iteration, ciphertext; then the signature over all of that.
Bytes sender_key_message(std::uint32_t key_id, std::uint32_t iteration,
                         std::span<const std::uint8_t> ciphertext, const Key32& signing_private,
                         const std::array<std::uint8_t, 64>& random);
struct ParsedSenderKeyMessage {
    std::uint32_t key_id = 0;
    std::uint32_t iteration = 0;
    Bytes ciphertext;
    Bytes signed_part;
    Signature64 signature{};
};
std::optional<ParsedSenderKeyMessage> parse_sender_key_message(std::span<const std::uint8_t> bytes);

// One sender chain from its starting point; any iteration's key is derived from the start, so
// messages can be made and read in any order.
struct SenderChain {
    std::uint32_t chain_id = 0;
    std::uint32_t start_iteration = 0;
    Bytes start_chain_key;
    Key32 signing_public{};
    std::optional<Key32> signing_private;

    // The message seed of `iteration` (not before the start).
    Bytes message_seed(std::uint32_t iteration) const;
    Bytes distribution() const;
    Bytes encrypt(std::uint32_t iteration, std::span<const std::uint8_t> plaintext,
                  const std::array<std::uint8_t, 64>& random) const;
    // None when the signature, the chain id or the padding is wrong.
    std::optional<Bytes> decrypt(std::span<const std::uint8_t> message) const;
};

}  // namespace peer
