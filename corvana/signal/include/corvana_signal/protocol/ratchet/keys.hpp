#pragma once

// The double ratchet's key schedule: the root-key step, the chain-key step and the expansion of a
// message-key seed. Every key type wipes its bytes when it goes away.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>
#include <variant>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {

// Overwrites `bytes` with zeros in a way the optimiser keeps.
void wipe(std::span<std::uint8_t> bytes) noexcept;
// The same for a record's optional key field, when it is present.
inline void wipe(std::optional<std::vector<std::uint8_t>>& bytes) noexcept {
    if (bytes) wipe(std::span<std::uint8_t>(*bytes));
}

// A fixed-size secret that is wiped when it goes away.
template <std::size_t N>
struct SecretBytes {
    std::array<std::uint8_t, N> bytes{};

    SecretBytes() = default;
    explicit SecretBytes(const std::array<std::uint8_t, N>& b) : bytes(b) {}
    SecretBytes(const SecretBytes&) = default;
    SecretBytes& operator=(const SecretBytes&) = default;
    ~SecretBytes() { wipe(bytes); }
    friend bool operator==(const SecretBytes&, const SecretBytes&) = default;
};

struct MessageKeys {
    SecretBytes<32> cipher_key;
    SecretBytes<32> mac_key;
    SecretBytes<16> iv;
    std::uint32_t counter = 0;

    // HKDF-SHA256 of `input` with info "WhisperMessageKeys" into 80 bytes: cipher key, MAC key, IV.
    static MessageKeys derive_keys(std::span<const std::uint8_t> input,
                                   std::optional<std::span<const std::uint8_t>> salt,
                                   std::uint32_t counter);
    friend bool operator==(const MessageKeys&, const MessageKeys&) = default;
};

// The not yet expanded keys of one message: a seed with its counter, or keys kept whole.
struct MessageKeyGenerator {
    struct Seed {
        SecretBytes<32> seed;
        std::uint32_t counter = 0;
        friend bool operator==(const Seed&, const Seed&) = default;
    };
    std::variant<Seed, MessageKeys> form;

    std::uint32_t counter() const;
    MessageKeys generate_keys() const;
    friend bool operator==(const MessageKeyGenerator&, const MessageKeyGenerator&) = default;
};

struct ChainKey {
    SecretBytes<32> key;
    std::uint32_t index = 0;

    // The message keys of this index and the chain key after it. `InvalidState` at index
    // u32::MAX, where no further key exists.
    std::expected<std::pair<MessageKeyGenerator, ChainKey>, SignalProtocolError>
    step_with_message_keys() const;
    // The chain key after this one (HMAC with the byte 0x02), without the message keys.
    ChainKey next_chain_key() const;
    friend bool operator==(const ChainKey&, const ChainKey&) = default;
};

struct RootKey {
    SecretBytes<32> key;

    // X25519 of our ratchet key with theirs, then HKDF with this root key as salt and info
    // "WhisperRatchet" into a new root key and a chain key at index 0.
    std::expected<std::pair<RootKey, ChainKey>, SignalProtocolError> create_chain(
        const PublicKey& their_ratchet_key, const PrivateKey& our_ratchet_key) const;
    friend bool operator==(const RootKey&, const RootKey&) = default;
};

}  // namespace corvana_signal
