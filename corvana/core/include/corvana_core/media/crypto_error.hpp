#pragma once

#include <cstdint>
#include <string_view>

#include "corvana_runtime/error.hpp"

namespace corvana_core {

// Why a downloaded medium could not be decrypted.
enum class MediaDecryptError : std::uint8_t {
    MacMismatch,
    BadPaddingBytes,
    InvalidPadding,
    InvalidFinalSize,
};

std::string_view to_string(MediaDecryptError error);

namespace media_crypto {

// Tells a damaged or wrongly keyed download from a network fault: by a decryption error anywhere
// in the failure's chain, else by the texts of the chain.
bool is_crypto_error(const corvana_runtime::Error& error);

}  // namespace media_crypto

}  // namespace corvana_core
