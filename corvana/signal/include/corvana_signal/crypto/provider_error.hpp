#pragma once

#include <cstdint>
#include <string_view>

#include <fmt/format.h>

namespace corvana_signal::crypto {

// Why a crypto provider refused an operation.
enum class ProviderError : std::uint8_t { BadInput, AuthFailed, BackendFailed };

// "bad key/iv/nonce size or malformed input", "authentication tag verification failed",
// "provider backend reported failure".
std::string_view to_string(ProviderError error);

}  // namespace corvana_signal::crypto

template <>
struct fmt::formatter<corvana_signal::crypto::ProviderError> : fmt::formatter<std::string_view> {
    auto format(corvana_signal::crypto::ProviderError e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(corvana_signal::crypto::to_string(e), ctx);
    }
};
