#pragma once

// The check of the signed device identity a companion receives when the account links it, and
// the companion's countersignature that goes back to the server.

#include <array>
#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "corvana_core/errors/pairing_crypto.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {
class Rng;
}

namespace corvana_core::adv {

// The companion's own keys, from its device record.
struct PairingKeyMaterial {
    std::array<std::uint8_t, 32> adv_secret_key{};
    corvana_signal::KeyPair identity_key;
};

// The identity as it goes back to the server, with the companion's device signature added.
struct SelfSignedIdentity {
    std::vector<std::uint8_t> encoded;
    std::uint32_t key_index = 0;
};

// Rejections by the account carry 401 ("hmac-mismatch", "invalid-key", "signature-mismatch"),
// malformed input 500 ("internal-error"); the error's message is the code text.
std::expected<SelfSignedIdentity, PairingCryptoError> verify_signed_device_identity(
    const PairingKeyMaterial& keys, std::span<const std::uint8_t> container);
std::expected<SelfSignedIdentity, PairingCryptoError> verify_signed_device_identity(
    const PairingKeyMaterial& keys, std::span<const std::uint8_t> container,
    corvana_signal::Rng& rng);

}  // namespace corvana_core::adv
