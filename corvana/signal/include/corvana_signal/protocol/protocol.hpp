#pragma once

// The one-to-one and group wire messages of the Signal layer. Each keeps its whole serialized form
// in one shared, immutable buffer; the ciphertext and an inner message are ranges inside it, so
// copies and views never copy bytes.

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {

using SharedBuffer = std::shared_ptr<const std::vector<std::uint8_t>>;

// The version in the low four bits of every message's first byte.
inline constexpr std::uint8_t ciphertext_message_current_version = 3;

// An encrypted one-to-one message: version byte, body, then 8 bytes of MAC.
class SignalMessage {
  public:
    static constexpr std::size_t mac_length = 8;

    // Builds the message and its MAC; `InvalidMacKeyLength` unless the MAC key is 32 bytes.
    static std::expected<SignalMessage, SignalProtocolError> create(
        std::uint8_t message_version, std::span<const std::uint8_t> mac_key,
        const PublicKey& sender_ratchet_key, std::uint32_t counter, std::uint32_t previous_counter,
        std::span<const std::uint8_t> ciphertext, const IdentityKey& sender_identity_key,
        const IdentityKey& receiver_identity_key);

    // Copies `bytes` into a new buffer.
    static std::expected<SignalMessage, SignalProtocolError> deserialize(
        std::span<const std::uint8_t> bytes);
    // Keeps `buffer` itself.
    static std::expected<SignalMessage, SignalProtocolError> try_from_vec(SharedBuffer buffer);

    // Recomputes the MAC over everything before it and compares in constant time. A mismatch logs
    // the received MAC only: the computed one is a valid MAC for bytes a sender chose.
    std::expected<bool, SignalProtocolError> verify_mac(const IdentityKey& sender_identity_key,
                                                        const IdentityKey& receiver_identity_key,
                                                        std::span<const std::uint8_t> mac_key) const;

    std::uint8_t message_version() const { return message_version_; }
    const PublicKey& sender_ratchet_key() const { return sender_ratchet_key_; }
    std::uint32_t counter() const { return counter_; }
    std::span<const std::uint8_t> ciphertext() const;
    std::span<const std::uint8_t> serialized() const;

  private:
    friend class PreKeySignalMessage;
    SignalMessage() = default;
    // Parses the message at [offset, offset + length) of `buffer`.
    static std::expected<SignalMessage, SignalProtocolError> parse(SharedBuffer buffer,
                                                                   std::size_t offset,
                                                                   std::size_t length);

    SharedBuffer buffer_;
    std::size_t offset_ = 0;
    std::size_t length_ = 0;
    std::size_t ciphertext_begin_ = 0;
    std::size_t ciphertext_end_ = 0;
    PublicKey sender_ratchet_key_;
    std::uint32_t counter_ = 0;
    std::uint8_t message_version_ = ciphertext_message_current_version;
};

// The first message of a session: the keys the receiver needs to build it, and the first
// `SignalMessage`. No MAC of its own.
class PreKeySignalMessage {
  public:
    static PreKeySignalMessage create(std::uint8_t message_version, std::uint32_t registration_id,
                                      std::optional<std::uint32_t> pre_key_id,
                                      std::uint32_t signed_pre_key_id, const PublicKey& base_key,
                                      const IdentityKey& identity_key, const SignalMessage& message);

    static std::expected<PreKeySignalMessage, SignalProtocolError> deserialize(
        std::span<const std::uint8_t> bytes);
    static std::expected<PreKeySignalMessage, SignalProtocolError> try_from_vec(
        SharedBuffer buffer);

    std::uint8_t message_version() const { return message_version_; }
    std::uint32_t registration_id() const { return registration_id_; }
    std::optional<std::uint32_t> pre_key_id() const { return pre_key_id_; }
    std::uint32_t signed_pre_key_id() const { return signed_pre_key_id_; }
    const PublicKey& base_key() const { return base_key_; }
    const IdentityKey& identity_key() const { return identity_key_; }
    // Its bytes lie inside this message's buffer.
    const SignalMessage& message() const { return message_; }
    std::span<const std::uint8_t> serialized() const { return *buffer_; }

  private:
    PreKeySignalMessage() = default;

    SharedBuffer buffer_;
    SignalMessage message_;
    PublicKey base_key_;
    IdentityKey identity_key_;
    std::optional<std::uint32_t> pre_key_id_;
    std::uint32_t signed_pre_key_id_ = 0;
    std::uint32_t registration_id_ = 0;
    std::uint8_t message_version_ = ciphertext_message_current_version;
};

// A group message: version byte 0x33, body of key id, iteration and ciphertext, then a 64-byte
// XEdDSA signature over everything before it.
class SenderKeyMessage {
  public:
    static constexpr std::size_t signature_length = 64;

    // Builds and signs the message with the sender-key state's signing key.
    static SenderKeyMessage create(std::uint32_t key_id, std::uint32_t iteration,
                                   std::span<const std::uint8_t> ciphertext,
                                   const PrivateKey& signing_key);
    // The same, with the signature's randomness from `rng`.
    static SenderKeyMessage create(std::uint32_t key_id, std::uint32_t iteration,
                                   std::span<const std::uint8_t> ciphertext,
                                   const PrivateKey& signing_key, Rng& rng);

    static std::expected<SenderKeyMessage, SignalProtocolError> deserialize(SharedBuffer buffer);
    static std::expected<SenderKeyMessage, SignalProtocolError> deserialize(
        std::span<const std::uint8_t> bytes);

    bool verify_signature(const PublicKey& signing_key) const;

    std::uint8_t message_version() const { return message_version_; }
    std::uint32_t key_id() const { return key_id_; }
    std::uint32_t iteration() const { return iteration_; }
    std::span<const std::uint8_t> ciphertext() const;
    std::span<const std::uint8_t> serialized() const { return *buffer_; }

  private:
    SenderKeyMessage() = default;

    SharedBuffer buffer_;
    std::size_t ciphertext_begin_ = 0;
    std::size_t ciphertext_end_ = 0;
    std::uint32_t key_id_ = 0;
    std::uint32_t iteration_ = 0;
    std::uint8_t message_version_ = ciphertext_message_current_version;
};

}  // namespace corvana_signal
