#pragma once

// The X3DH key agreement that starts a session, on the initiating and the responding side.

#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <utility>

#include "corvana_signal/error.hpp"
#include "corvana_signal/keys.hpp"
#include "corvana_signal/protocol/ratchet/keys.hpp"
#include "corvana_signal/protocol/state/session.hpp"

namespace corvana_signal {

class Rng;

namespace ratchet {

struct AliceParameters {
    KeyPair our_identity_key_pair;
    KeyPair our_base_key_pair;
    IdentityKey their_identity_key;
    PublicKey their_signed_pre_key;
    std::optional<PublicKey> their_one_time_pre_key;
    PublicKey their_ratchet_key;
};

struct BobParameters {
    KeyPair our_identity_key_pair;
    KeyPair our_signed_pre_key_pair;
    std::optional<KeyPair> our_one_time_pre_key_pair;
    KeyPair our_ratchet_key_pair;
    IdentityKey their_identity_key;
    PublicKey their_base_key;
};

// HKDF of the secret input (32 bytes 0xFF, then the agreements) with info "WhisperText" into the
// root key and the first chain key.
std::pair<RootKey, ChainKey> derive_keys(std::span<const std::uint8_t> secret_input);

// The initiator's state: a receiving chain on their ratchet key and a fresh sending chain.
std::expected<SessionState, SignalProtocolError> initialize_alice_session(
    const AliceParameters& parameters, Rng& rng);
// The responder's state: only a sending chain on the signed pre-key.
std::expected<SessionState, SignalProtocolError> initialize_bob_session(
    const BobParameters& parameters);

}  // namespace ratchet
}  // namespace corvana_signal
