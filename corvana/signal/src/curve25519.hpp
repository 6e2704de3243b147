#pragma once

// Curve25519 and Ed25519 building blocks shared by the key and XEdDSA code. Internal to
// corvana_signal; the heavy library headers stay in curve25519.cpp.

#include <array>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

namespace corvana_signal::detail {

using Bytes32 = std::array<std::uint8_t, 32>;
using Bytes64 = std::array<std::uint8_t, 64>;

// Allocation failure inside the crypto libraries and a failing system generator end the process.
[[noreturn]] void fatal(std::string_view what);

// libsodium's one-time set-up; cheap after the first call.
void ensure_sodium();

// RFC 7748 X25519 of a clamped copy of `scalar` with the point `u`. The result is not tested for
// the all-zero value.
Bytes32 x25519(const Bytes32& scalar, const Bytes32& u);
// X25519 with the base point (u = 9).
Bytes32 x25519_base(const Bytes32& scalar);

// The compressed Edwards point whose Montgomery form is `u` (top bit ignored) and whose x has the
// given sign (0 or 1): y = (u - 1) / (u + 1) with the sign in the top bit. None for u = -1, where
// there is no such y. Whether the point exists is left to the decompression of `ed25519_verify`.
std::optional<Bytes32> edwards_from_montgomery(const Bytes32& u, unsigned sign);

// Checks the Ed25519 equation R = h*(-A) + s*B with h = SHA-512(R || A || message) mod l, for a
// signature R || s whose s is already reduced. False also when A does not decompress.
bool ed25519_verify(const Bytes32& a, std::span<const std::uint8_t> message, const Bytes64& sig);

Bytes64 sha512(std::initializer_list<std::span<const std::uint8_t>> pieces);

// Overwrites `bytes` with zeros in a way the compiler cannot drop.
void wipe(std::span<std::uint8_t> bytes);

}  // namespace corvana_signal::detail
