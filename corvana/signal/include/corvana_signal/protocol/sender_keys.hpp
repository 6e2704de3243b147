#pragma once

// Sender keys: the forward-only hash chain a group member encrypts its group messages with, the
// state that keeps one such chain of one sender, and the record of up to five states kept under
// one sender-key name, with its stored form.

#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/protocol/ratchet/keys.hpp"
#include "corvana_signal/protocol/sender_key_distribution_message.hpp"
#include "corvana_signal/xeddsa.hpp"

namespace corvana_signal {

// Identifies the writer of a stored record; the same 16 bytes go to every encode and decode of
// one writer.
using WriterToken = std::array<std::uint8_t, 16>;

inline constexpr std::size_t max_sender_key_states = 5;
// A chain may be moved at most this far forward for one message.
inline constexpr std::uint32_t max_sender_key_jump = 2000;
// The kept keys of skipped iterations are cut back to the newest `kept_sender_message_keys` once
// adding one makes them `max_sender_message_keys` or more: trimming in batches keeps a long gap
// from shifting the list once per key.
inline constexpr std::size_t max_sender_message_keys = 2051;
inline constexpr std::size_t kept_sender_message_keys = 2000;
// How far ahead of each used iteration of the own chain the record's reservation is kept.
inline constexpr std::uint32_t sender_key_reservation_step = 64;

struct SenderMessageKey {
    std::uint32_t iteration = 0;
    SecretBytes<32> seed;
    SecretBytes<16> iv;
    SecretBytes<32> cipher_key;

    // HKDF-SHA256 of the seed, no salt, info "WhisperGroup", into the IV and the cipher key.
    static SenderMessageKey derive(std::uint32_t iteration, const SecretBytes<32>& seed);
};

struct SenderChainKey {
    std::uint32_t iteration = 0;
    SecretBytes<32> seed;

    SenderMessageKey sender_message_key(std::uint32_t iteration,
                                        const SecretBytes<32>& message_seed) const {
        return SenderMessageKey::derive(iteration, message_seed);
    }
    friend bool operator==(const SenderChainKey&, const SenderChainKey&) = default;
};

// The message seed of this chain key's iteration and the chain key after it.
struct SenderChainStep {
    SecretBytes<32> message_seed;
    SenderChainKey next;
};

// `InvalidState` at iteration u32::MAX, after which no key exists.
std::expected<SenderChainStep, SignalProtocolError> sender_chain_key_step(
    const SenderChainKey& chain_key);

// The key of one skipped iteration, kept until it is used or trimmed away.
struct StoredSenderMessageKey {
    std::uint32_t iteration = 0;
    SecretBytes<32> seed;
    friend bool operator==(const StoredSenderMessageKey&, const StoredSenderMessageKey&) = default;
};

// The signing key of a state as stored: a state built from a received distribution message has
// no private part. Nothing is checked until the key is used.
struct SenderSigningKey {
    std::optional<std::vector<std::uint8_t>> public_bytes;
    std::optional<std::vector<std::uint8_t>> private_bytes;

    SenderSigningKey() = default;
    SenderSigningKey(const SenderSigningKey&) = default;
    SenderSigningKey(SenderSigningKey&&) noexcept = default;
    SenderSigningKey& operator=(const SenderSigningKey&) = default;
    SenderSigningKey& operator=(SenderSigningKey&&) noexcept = default;
    ~SenderSigningKey();
    friend bool operator==(const SenderSigningKey&, const SenderSigningKey&) = default;
};

// One chain of one sender.
class SenderKeyState {
  public:
    using KeyResult = std::expected<SenderMessageKey, SignalProtocolError>;

    // `InvalidProtobufEncoding` unless the chain key is 32 bytes.
    static std::expected<SenderKeyState, SignalProtocolError> create(
        std::uint32_t chain_id, std::uint32_t iteration, std::span<const std::uint8_t> chain_key,
        const PublicKey& signing_public, const std::optional<PrivateKey>& signing_private);
    // A state exactly as stored; the stored keys' seeds must already be 32 bytes.
    static SenderKeyState from_parts(std::optional<std::uint32_t> chain_id,
                                     std::optional<SenderChainKey> chain_key,
                                     std::optional<SenderSigningKey> signing_key,
                                     std::vector<StoredSenderMessageKey> message_keys);

    // An absent id counts as 0 wherever states are matched or messages built.
    std::uint32_t chain_id() const { return chain_id_.value_or(0); }
    const std::optional<std::uint32_t>& stored_chain_id() const { return chain_id_; }
    const std::optional<SenderChainKey>& chain_key() const { return chain_key_; }
    void set_chain_key(SenderChainKey chain_key) { chain_key_ = std::move(chain_key); }
    const std::optional<SenderSigningKey>& signing_key() const { return signing_key_; }
    std::span<const StoredSenderMessageKey> message_keys() const;
    // Whether two states share one list of kept keys (copies do until one of them changes it).
    bool shares_message_keys_with(const SenderKeyState& other) const {
        return message_keys_ && message_keys_ == other.message_keys_;
    }

    // The parsed keys; the text says what is missing and never reaches a caller of the group
    // cipher, which answers `InvalidSenderKeySession`.
    std::expected<PublicKey, std::string_view> signing_key_public() const;
    std::expected<PrivateKey, std::string_view> signing_key_private() const;
    // XEdDSA check under the signing public key; false when the state has no usable one. The
    // key's Edwards forms are computed once and shared by copies of the state, so checking every
    // message of a chain costs no point conversion after the first.
    bool verify_signature(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t, 64> signature) const;

    // The key of `iteration`: a kept one, consumed, or one reached by moving the chain forward
    // and keeping the keys passed over. A failure leaves the state as far as it got.
    KeyResult get_sender_key(std::uint32_t iteration);

    friend bool operator==(const SenderKeyState& a, const SenderKeyState& b);

  private:
    std::vector<StoredSenderMessageKey>& own_message_keys();

    std::optional<std::uint32_t> chain_id_;
    std::optional<SenderChainKey> chain_key_;
    std::optional<SenderSigningKey> signing_key_;
    // Shared between copies of a state, copied before a change: reading a record copies no keys.
    std::shared_ptr<std::vector<StoredSenderMessageKey>> message_keys_;
    // Parsed once, when the signing key is set; the key never changes afterwards.
    std::expected<PublicKey, std::string_view> public_cache_ =
        std::unexpected(std::string_view("missing signing key"));
    std::optional<xeddsa::VerificationCache> verifier_;
};

// Moves the chain to `target` without keeping the keys passed over; nothing when the state has
// no chain key or already stands at or past it. `InvalidState` for a jump of more than 2,000.
std::expected<void, SignalProtocolError> fast_forward_sender_chain(SenderKeyState& state,
                                                                   std::uint32_t target);

// Everything kept under one sender-key name: up to five states, newest first, and the
// reservation of the own chain.
class SenderKeyRecord {
  public:
    SenderKeyRecord() = default;

    // Reads the stored form. A record written under another writer token (or none) has its
    // newest chain moved forward to the stored reservation.
    static std::expected<SenderKeyRecord, SignalProtocolError> deserialize(
        std::span<const std::uint8_t> bytes, std::optional<WriterToken> writer = std::nullopt);
    // The states, then the reservation when there is one, then the writer token when given.
    std::vector<std::uint8_t> serialize(std::optional<WriterToken> writer = std::nullopt) const;

    // Puts a chain at the front: an existing state of the same chain id and signing key is moved
    // there unchanged; other states of that chain id are dropped; the oldest goes beyond five.
    // The message version is not kept. Resets the reservation.
    std::expected<void, SignalProtocolError> add_state(
        std::uint8_t message_version, std::uint32_t chain_id, std::uint32_t iteration,
        std::span<const std::uint8_t> chain_key, const PublicKey& signing_public,
        const std::optional<PrivateKey>& signing_private);

    // The distribution message of the newest state; `InvalidSenderKeySession` when it cannot
    // make one.
    std::expected<SenderKeyDistributionMessage, SignalProtocolError> distribution_message() const;

    const std::deque<SenderKeyState>& states() const { return states_; }
    std::deque<SenderKeyState>& states() { return states_; }
    // The newest state whose chain id (absent = 0) is `chain_id`.
    SenderKeyState* state_for_chain_id(std::uint32_t chain_id);

    bool reservation_advanced() const { return reservation_advanced_; }
    void set_reservation_advanced(bool advanced) { reservation_advanced_ = advanced; }
    std::uint32_t reserved_iteration() const { return reserved_iteration_; }
    void set_reserved_iteration(std::uint32_t iteration) { reserved_iteration_ = iteration; }

    friend bool operator==(const SenderKeyRecord&, const SenderKeyRecord&) = default;

  private:
    std::deque<SenderKeyState> states_;
    bool reservation_advanced_ = false;
    std::uint32_t reserved_iteration_ = 0;
};

}  // namespace corvana_signal
