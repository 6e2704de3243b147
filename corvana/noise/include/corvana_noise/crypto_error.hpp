#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "corvana_runtime/error_ref.hpp"
#include "corvana_signal/crypto/provider_error.hpp"

namespace corvana_noise {

// The provider's reason for a failed seal or open; never part of a message text.
using CryptoFailureKind = corvana_signal::crypto::ProviderError;

// Failures of the Noise ciphers.
struct CryptoError {
    struct InvalidPatternLength {
        std::size_t expected;
        std::size_t got;
        friend bool operator==(const InvalidPatternLength&, const InvalidPatternLength&) = default;
    };
    struct Encrypt {
        CryptoFailureKind kind;
        friend bool operator==(const Encrypt&, const Encrypt&) = default;
    };
    struct Decrypt {
        CryptoFailureKind kind;
        friend bool operator==(const Decrypt&, const Decrypt&) = default;
    };
    struct CiphertextTooShort {
        friend bool operator==(const CiphertextTooShort&, const CiphertextTooShort&) = default;
    };
    struct HkdfExpandFailed {
        friend bool operator==(const HkdfExpandFailed&, const HkdfExpandFailed&) = default;
    };
    struct InvalidKeyLength {
        std::string name;
        std::size_t expected;
        std::size_t got;
        friend bool operator==(const InvalidKeyLength&, const InvalidKeyLength&) = default;
    };
    struct CounterExhausted {
        friend bool operator==(const CounterExhausted&, const CounterExhausted&) = default;
    };
    std::variant<InvalidPatternLength, Encrypt, Decrypt, CiphertextTooShort, HkdfExpandFailed,
                 InvalidKeyLength, CounterExhausted>
        kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. Encrypt(AuthFailed)
    // The provider's kind of a failed seal or open; none otherwise.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const CryptoError&, const CryptoError&) = default;
};

}  // namespace corvana_noise

template <>
struct fmt::formatter<corvana_noise::CryptoError>
    : corvana_runtime::ErrorFormatter<corvana_noise::CryptoError> {};
