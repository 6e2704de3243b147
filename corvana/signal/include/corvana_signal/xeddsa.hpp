#pragma once

#include <cstdint>
#include <memory>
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

// A key that checks many signatures keeps the Edwards forms of its Montgomery key, one per sign
// bit, each computed on first use. Copies share them; any thread may use a cache.
class VerificationCache {
  public:
    explicit VerificationCache(const PublicKey& key);

    const PublicKey& key() const;
    // The same answer as `verify_signature` with the cache's key.
    bool verify_signature(std::span<const std::uint8_t> message,
                          std::span<const std::uint8_t, 64> signature) const;

  private:
    struct Slots;
    std::shared_ptr<Slots> slots_;
};

}  // namespace corvana_signal::xeddsa
