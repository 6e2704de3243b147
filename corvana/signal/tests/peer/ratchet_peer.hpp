#pragma once

// Both sides of a one-to-one session as the public X3DH and Double Ratchet descriptions give them,
// on the peer's own primitives: no code shared with the library. It starts sessions from a bundle
// or from a pre-key message, sends v3 messages and pre-key messages, and reads messages in any
// order, keeping skipped keys.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "peer.hpp"

namespace peer {

struct KeyPair {
    Key32 private_key{};
    Key32 public_key{};
    static KeyPair generate();
};

// The fields of a v3 pre-key message.
struct PreKeyMessage {
    std::uint32_t registration_id = 0;
    std::optional<std::uint32_t> pre_key_id;
    std::uint32_t signed_pre_key_id = 0;
    Key32 base_key{};
    Key32 identity_key{};
    Bytes message;
};
Bytes pre_key_message(const PreKeyMessage& fields);
std::optional<PreKeyMessage> parse_pre_key_message(std::span<const std::uint8_t> bytes);

class RatchetSession {
  public:
    // The initiator, from the responder's identity, signed pre-key and optional one-time pre-key.
    // Its messages are pre-key messages until it has read one from the responder.
    static RatchetSession initiate(const KeyPair& identity, std::uint32_t registration_id,
                                   const Key32& their_identity, std::uint32_t signed_pre_key_id,
                                   const Key32& their_signed_pre_key,
                                   std::optional<std::pair<std::uint32_t, Key32>> their_one_time);
    // As above with the base key and the first sending ratchet key given, for fixed vectors.
    static RatchetSession initiate_with(const KeyPair& identity, std::uint32_t registration_id,
                                        const Key32& their_identity, std::uint32_t signed_pre_key_id,
                                        const Key32& their_signed_pre_key,
                                        std::optional<std::pair<std::uint32_t, Key32>> their_one_time,
                                        const KeyPair& base, const KeyPair& first_ratchet);
    // The responder, from the first pre-key message it read.
    static RatchetSession respond(const KeyPair& identity, const KeyPair& signed_pre_key,
                                  const std::optional<KeyPair>& one_time, const PreKeyMessage& message);

    // A message for the other side: pre-key form while unacknowledged.
    Bytes encrypt(std::span<const std::uint8_t> plaintext);
    // As `encrypt`, but `body` goes out as the ciphertext unchanged, authenticated as any other.
    Bytes encrypt_raw_body(std::span<const std::uint8_t> body);
    bool sends_pre_key_messages() const { return pending_.has_value(); }
    // Reads a v3 message (not a pre-key message); none when it does not authenticate or decrypt.
    // Nothing changes on failure.
    std::optional<Bytes> decrypt(std::span<const std::uint8_t> message);

    std::size_t skipped_keys() const { return skipped_.size(); }

  private:
    Bytes send(std::span<const std::uint8_t> plaintext, bool raw);

    struct Chain {
        Key32 ratchet_key{};
        Bytes chain_key;
        std::uint32_t index = 0;
    };
    struct Pending {
        std::optional<std::uint32_t> pre_key_id;
        std::uint32_t signed_pre_key_id = 0;
        Key32 base_key{};
        std::uint32_t registration_id = 0;
    };

    KeyPair identity_;
    Key32 their_identity_{};
    Bytes root_key_;
    KeyPair sending_ratchet_;
    Bytes sending_chain_key_;
    std::uint32_t sending_index_ = 0;
    std::uint32_t previous_counter_ = 0;
    std::vector<Chain> receiving_;
    std::map<std::pair<Key32, std::uint32_t>, Bytes> skipped_;  // seeds by ratchet key and counter
    std::optional<Pending> pending_;
};

}  // namespace peer
