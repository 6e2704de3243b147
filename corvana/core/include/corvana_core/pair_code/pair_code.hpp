#pragma once

// The companion's side of linking by an eight-character code typed on the phone: the code, the
// ephemeral key hidden under a key derived from it, the key bundle once the phone has answered,
// and the two "link_code_companion_reg" stanzas.

#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "corvana_binary/node.hpp"
#include "corvana_core/errors/pair_code.hpp"
#include "corvana_signal/keys.hpp"

namespace corvana_signal {
class Rng;
}

namespace corvana_core::pair_code {

inline constexpr std::string_view alphabet = "123456789ABCDEFGHJKLMNPQRSTVWXYZ";
inline constexpr std::size_t wrapped_key_size = 80;
inline constexpr std::size_t wrapped_bundle_size = 156;
inline constexpr std::uint32_t pbkdf2_iterations = 131072;

using WrappedKey = std::array<std::uint8_t, wrapped_key_size>;
using Key32 = std::array<std::uint8_t, 32>;

// Five random bytes, encoded.
std::string generate_code();
std::string generate_code(corvana_signal::Rng& rng);
// The 40 bits as eight 5-bit groups, most significant first.
std::string encode_code(std::span<const std::uint8_t, 5> bytes);
// Exactly 8 bytes, each an alphabet letter after folding a-z to upper case.
bool validate_code(std::string_view code);

// salt (32) || counter block (16) || AES-256-CTR of the key under PBKDF2-HMAC-SHA256(code, salt,
// 131072 rounds). Slow by design: run it on the blocking pool.
WrappedKey wrap_ephemeral_key(std::span<const std::uint8_t, 32> public_key, std::string_view code);
WrappedKey wrap_ephemeral_key(std::span<const std::uint8_t, 32> public_key, std::string_view code,
                              corvana_signal::Rng& rng);
// The phone's wrapped key opened with the same code; InvalidWrappedData unless 80 bytes.
std::expected<Key32, PairCodeError> unwrap_ephemeral_key(std::span<const std::uint8_t> wrapped,
                                                         std::string_view code);

struct BundleKeys {
    std::array<std::uint8_t, wrapped_bundle_size> wrapped_bundle{};
    Key32 adv_secret{};

    BundleKeys() = default;
    BundleKeys(const BundleKeys&) = default;
    BundleKeys& operator=(const BundleKeys&) = default;
    ~BundleKeys();
};

// Both key agreements (an all-zero result, from a low-order peer key, is refused), the ADV secret
// and the sealed key bundle. Every intermediate secret is wiped before returning.
std::expected<BundleKeys, PairCodeError> derive_bundle_keys(
    const corvana_signal::KeyPair& companion_ephemeral,
    std::span<const std::uint8_t, 32> primary_ephemeral_public,
    std::span<const std::uint8_t, 32> primary_identity_public,
    const corvana_signal::KeyPair& companion_identity);
std::expected<BundleKeys, PairCodeError> derive_bundle_keys(
    const corvana_signal::KeyPair& companion_ephemeral,
    std::span<const std::uint8_t, 32> primary_ephemeral_public,
    std::span<const std::uint8_t, 32> primary_identity_public,
    const corvana_signal::KeyPair& companion_identity, corvana_signal::Rng& rng);

corvana_binary::Node build_companion_hello_iq(std::string_view phone_digits,
                                              std::span<const std::uint8_t, 80> wrapped_key,
                                              std::span<const std::uint8_t, 32> noise_public,
                                              std::string_view platform_id,
                                              std::string_view platform_display,
                                              bool show_push_notification,
                                              std::string_view request_id);

corvana_binary::Node build_companion_finish_iq(std::string_view phone_digits,
                                               std::span<const std::uint8_t, 156> wrapped_bundle,
                                               std::span<const std::uint8_t, 32> identity_public,
                                               std::span<const std::uint8_t> pairing_ref,
                                               std::string_view request_id);

// The bytes of "link_code_companion_reg"/"link_code_pairing_ref" in the answer; none otherwise.
std::optional<std::vector<std::uint8_t>> extract_pairing_ref(const corvana_binary::Node& answer);

}  // namespace corvana_core::pair_code
