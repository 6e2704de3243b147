#include "corvana_signal/xeddsa.hpp"

#include <algorithm>
#include <mutex>
#include <optional>

#include <sodium.h>

#include "corvana_signal/rng.hpp"
#include "curve25519.hpp"

namespace corvana_signal::xeddsa {

namespace {

// 0xFE followed by 31 bytes 0xFF: keeps the nonce hash apart from every other SHA-512 use.
constexpr auto nonce_prefix = [] {
    std::array<std::uint8_t, 32> p{};
    p.fill(0xFF);
    p[0] = 0xFE;
    return p;
}();

// x mod l for a 64-byte little-endian x; libsodium reduces the 64-byte form.
detail::Bytes32 reduce(const detail::Bytes64& wide) {
    detail::Bytes32 out{};
    detail::Bytes64 copy = wide;
    crypto_core_ed25519_scalar_reduce(out.data(), copy.data());
    detail::wipe(copy);
    return out;
}

}  // namespace

Signature sign(const PrivateKey& key, std::span<const std::uint8_t> message, Rng& rng) {
    detail::ensure_sodium();

    detail::Bytes32 clamped = clamp(key.bytes());
    detail::Bytes64 wide{};
    std::copy(clamped.begin(), clamped.end(), wide.begin());
    detail::Bytes32 a = reduce(wide);  // the same point as the clamped key, as a canonical scalar

    detail::Bytes32 big_a{};
    crypto_scalarmult_ed25519_base_noclamp(big_a.data(), a.data());
    const std::uint8_t sign_bit = big_a[31] & 0x80;

    detail::Bytes64 z{};
    rng.fill(z);

    detail::Bytes64 r_hash = detail::sha512({nonce_prefix, clamped, message, z});
    detail::Bytes32 r = reduce(r_hash);
    detail::Bytes32 big_r{};
    // Fails only for r = 0 (probability 2^-252), still writing the identity's encoding.
    crypto_scalarmult_ed25519_base_noclamp(big_r.data(), r.data());

    const detail::Bytes32 h = reduce(detail::sha512({big_r, big_a, message}));
    detail::Bytes32 s{};
    crypto_core_ed25519_scalar_mul(s.data(), h.data(), a.data());
    crypto_core_ed25519_scalar_add(s.data(), s.data(), r.data());

    Signature signature{};
    std::copy(big_r.begin(), big_r.end(), signature.begin());
    std::copy(s.begin(), s.end(), signature.begin() + 32);
    signature[63] = static_cast<std::uint8_t>((signature[63] & 0x7F) | sign_bit);

    detail::wipe(clamped);
    detail::wipe(wide);
    detail::wipe(a);
    detail::wipe(z);
    detail::wipe(r_hash);
    detail::wipe(r);
    detail::wipe(s);
    return signature;
}

namespace {

// The checks after the Edwards form of the key for the signature's sign bit was found.
bool verify_with(const std::optional<detail::Bytes32>& big_a, std::span<const std::uint8_t> message,
                 std::span<const std::uint8_t, 64> signature) {
    if (!big_a) return false;

    detail::Bytes64 wide_s{};
    std::copy(signature.begin() + 32, signature.end(), wide_s.begin());
    wide_s[31] &= 0x7F;
    detail::ensure_sodium();
    const detail::Bytes32 s = reduce(wide_s);

    detail::Bytes64 ed_signature{};
    std::copy(signature.begin(), signature.begin() + 32, ed_signature.begin());
    std::copy(s.begin(), s.end(), ed_signature.begin() + 32);
    return detail::ed25519_verify(*big_a, message, ed_signature);
}

}  // namespace

bool verify_signature(const PublicKey& key, std::span<const std::uint8_t> message,
                      std::span<const std::uint8_t, 64> signature) {
    // s must fit in 253 bits; checked before any point arithmetic.
    if ((signature[63] & 0x7F) >= 32) return false;
    return verify_with(detail::edwards_from_montgomery(key.bytes(), signature[63] >> 7), message,
                       signature);
}

struct VerificationCache::Slots {
    PublicKey key;
    std::once_flag filled[2];
    std::optional<detail::Bytes32> edwards[2];
};

VerificationCache::VerificationCache(const PublicKey& key) : slots_(std::make_shared<Slots>()) {
    slots_->key = key;
}

const PublicKey& VerificationCache::key() const {
    return slots_->key;
}

bool VerificationCache::verify_signature(std::span<const std::uint8_t> message,
                                         std::span<const std::uint8_t, 64> signature) const {
    if ((signature[63] & 0x7F) >= 32) return false;
    const unsigned sign = signature[63] >> 7;
    Slots& slots = *slots_;
    std::call_once(slots.filled[sign], [&] {
        slots.edwards[sign] = detail::edwards_from_montgomery(slots.key.bytes(), sign);
    });
    return verify_with(slots.edwards[sign], message, signature);
}

}  // namespace corvana_signal::xeddsa
