#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// A cryptographic step of linking failed.
struct PairingCryptoError {
    std::uint16_t code = 0;
    std::string message;
    corvana_runtime::AnyError source_error;

    // "pairing crypto failed with code {code}: {message} (source: {source})"
    std::string to_string() const;
    // PairingCryptoError { code: 1, message: "...", source: <the source's debug form> }
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const { return source_error.ref(); }
    friend bool operator==(const PairingCryptoError&, const PairingCryptoError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::PairingCryptoError>
    : corvana_runtime::ErrorFormatter<corvana_core::PairingCryptoError> {};
