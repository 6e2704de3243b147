#pragma once

// An independent second implementation of the protocol's primitives and v3 wire forms, written
// from their public descriptions straight on OpenSSL. It shares no code with the library, so that
// the library's results can be checked against it and the two can talk to each other.

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace peer {

using Bytes = std::vector<std::uint8_t>;
using Key32 = std::array<std::uint8_t, 32>;

// The wire forms' base-128 varints; the reader moves `pos` past the number, false when cut short.
void varint(Bytes& out, std::uint64_t v);
bool read_varint(std::span<const std::uint8_t> in, std::size_t& pos, std::uint64_t& value);

Bytes hmac_sha256(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
Bytes hkdf(std::span<const std::uint8_t> ikm, std::optional<std::span<const std::uint8_t>> salt,
           std::string_view info, std::size_t length);

// X25519 of a clamped scalar with a peer's u-coordinate.
Key32 x25519(const Key32& private_key, const Key32& public_key);
Key32 x25519_base(const Key32& private_key);

struct ChainStep {
    Bytes seed;
    Bytes next_chain_key;
};
ChainStep chain_step(std::span<const std::uint8_t> chain_key);

struct MessageKeys {
    Bytes cipher_key;
    Bytes mac_key;
    Bytes iv;
};
MessageKeys message_keys(std::span<const std::uint8_t> seed);

struct RootStep {
    Bytes root_key;
    Bytes chain_key;
};
RootStep root_step(std::span<const std::uint8_t> root_key, const Key32& our_private,
                   const Key32& their_public);

// The X3DH secrets of either side: HKDF (info "WhisperText") of 32 bytes 0xFF and the three or
// four agreements, in the initiator's order.
RootStep x3dh_alice(const Key32& our_identity_private, const Key32& our_base_private,
                    const Key32& their_identity, const Key32& their_signed_pre_key,
                    const std::optional<Key32>& their_one_time_pre_key);
RootStep x3dh_bob(const Key32& our_identity_private, const Key32& our_signed_pre_key_private,
                  const std::optional<Key32>& our_one_time_pre_key_private,
                  const Key32& their_identity, const Key32& their_base_key);

Bytes cbc_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                  std::span<const std::uint8_t> plaintext);
std::optional<Bytes> cbc_decrypt(std::span<const std::uint8_t> key,
                                 std::span<const std::uint8_t> iv,
                                 std::span<const std::uint8_t> ciphertext);

// A v3 one-to-one message: version 0x33, body in field order 1-4, then the first 8 MAC bytes
// over both serialized identities and the message.
Bytes signal_message(std::span<const std::uint8_t> mac_key, const Key32& ratchet_key,
                     std::uint32_t counter, std::uint32_t previous_counter,
                     std::span<const std::uint8_t> ciphertext, const Key32& sender_identity,
                     const Key32& receiver_identity);

struct ParsedSignalMessage {
    Key32 ratchet_key{};
    std::uint32_t counter = 0;
    std::uint32_t previous_counter = 0;
    Bytes ciphertext;
    Bytes mac;
};
std::optional<ParsedSignalMessage> parse_signal_message(std::span<const std::uint8_t> bytes);

}  // namespace peer
