#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "corvana_signal/keys.hpp"

namespace corvana_signal {

struct PreKeyBundleError {
    std::size_t signature_length;  // the length that was refused

    std::string to_string() const;  // "signed_pre_key_signature must be 64 bytes"
    friend bool operator==(const PreKeyBundleError&, const PreKeyBundleError&) = default;
};

struct OneTimePreKey {
    std::uint32_t id = 0;
    PublicKey public_key;
};

// The keys of one remote device as needed to start a Signal session.
struct PreKeyBundle {
    std::uint32_t registration_id = 0;
    std::uint32_t device_id = 0;
    std::optional<OneTimePreKey> pre_key;
    std::uint32_t signed_pre_key_id = 0;
    PublicKey signed_pre_key_public;
    Signature signed_pre_key_signature{};
    IdentityKey identity_key;

    // Fails unless the signature is exactly 64 bytes long.
    static std::expected<PreKeyBundle, PreKeyBundleError> create(
        std::uint32_t registration_id, std::uint32_t device_id,
        std::optional<OneTimePreKey> pre_key, std::uint32_t signed_pre_key_id,
        const PublicKey& signed_pre_key_public, std::span<const std::uint8_t> signature,
        const IdentityKey& identity_key);
};

}  // namespace corvana_signal

template <>
struct fmt::formatter<corvana_signal::PreKeyBundleError> : fmt::formatter<std::string_view> {
    auto format(const corvana_signal::PreKeyBundleError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
