#pragma once

#include <cstdint>
#include <span>

#include "corvana_signal/keys.hpp"

// XEdDSA: Ed25519-style signatures made and checked with Curve25519 (Montgomery) keys. The top bit
// of the signature's last byte carries the sign bit of the signer's Edwards public key.
namespace corvana_signal::xeddsa {

// Draws 64 bytes from `rng` for the nonce; never fails.
Signature sign(const PrivateKey& key, std::span<const std::uint8_t> message, Rng& rng);

// True exactly when `signature` is a valid XEdDSA signature of `message` under `key`. A key with
// no Edwards form for the signature's sign bit, non-canonical high bits of s or a mismatch give
// false.
bool verify_signature(const PublicKey& key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t, 64> signature);

}  // namespace corvana_signal::xeddsa
