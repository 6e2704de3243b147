#pragma once

// The failures of message-secret cryptography and the reasons a retry receipt carries. Both are
// only logged, so they have a debug form and no display text.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// The failure of message-secret and payload cryptography.
struct SecretCryptoError {
    struct InvalidSecretLength {
        std::size_t expected;
        std::size_t got;
        friend bool operator==(const InvalidSecretLength&, const InvalidSecretLength&) = default;
    };
    struct InvalidIvLength {
        std::size_t expected;
        std::size_t got;
        friend bool operator==(const InvalidIvLength&, const InvalidIvLength&) = default;
    };
    struct PayloadTooShort {
        std::size_t need;
        std::size_t got;
        friend bool operator==(const PayloadTooShort&, const PayloadTooShort&) = default;
    };
    struct KeyDerivation {
        std::string text;
        friend bool operator==(const KeyDerivation&, const KeyDerivation&) = default;
    };
    struct AuthenticationFailed {
        friend bool operator==(const AuthenticationFailed&, const AuthenticationFailed&) = default;
    };
    std::variant<InvalidSecretLength, InvalidIvLength, PayloadTooShort, KeyDerivation,
                 AuthenticationFailed>
        kind;

    // e.g. PayloadTooShort { need: 28, got: 3 }
    std::string debug_string() const;
    friend bool operator==(const SecretCryptoError&, const SecretCryptoError&) = default;
};

// The reason kinds of a retry receipt, numbered from 0.
enum class RetryReason : std::uint8_t {
    UnknownError = 0,
    NoSession = 1,
    InvalidKey = 2,
    InvalidKeyId = 3,
    InvalidMessage = 4,
    InvalidSignature = 5,
    FutureMessage = 6,
    BadMac = 7,
    InvalidSession = 8,
    InvalidMsgKey = 9,
    BadBroadcastEphemeralSetting = 10,
    UnknownCompanionNoPrekey = 11,
    AdvFailure = 12,
    StatusRevokeDelay = 13,
};
std::string_view debug_string(RetryReason reason);  // its name

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::SecretCryptoError>
    : corvana_runtime::DebugFormatter<corvana_core::SecretCryptoError> {};
template <>
struct fmt::formatter<corvana_core::RetryReason>
    : corvana_runtime::DebugFormatter<corvana_core::RetryReason> {};
