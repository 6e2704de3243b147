#include "corvana_core/errors/pairing_crypto.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"

namespace corvana_core {

std::string PairingCryptoError::to_string() const {
    return fmt::format("pairing crypto failed with code {}: {} (source: {})", code, message,
                       source_error.to_string());
}

std::string PairingCryptoError::debug_string() const {
    return fmt::format("PairingCryptoError {{ code: {}, message: {}, source: {} }}", code,
                       corvana_runtime::debug_quoted(message), source_error.debug_string());
}

}  // namespace corvana_core
