#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_signal::crypto {

// Why a crypto provider refused an operation.
enum class ProviderError : std::uint8_t { BadInput, AuthFailed, BackendFailed };
using CryptoErrorKind = ProviderError;

// "bad key/iv/nonce size or malformed input", "authentication tag verification failed",
// "provider backend reported failure".
std::string_view to_string(ProviderError error);
std::string_view debug_string(ProviderError error);  // "BadInput", "AuthFailed", "BackendFailed"

}  // namespace corvana_signal::crypto

template <>
struct fmt::formatter<corvana_signal::crypto::ProviderError>
    : corvana_runtime::ErrorFormatter<corvana_signal::crypto::ProviderError> {};
