#pragma once

#include <cstdint>
#include <string_view>

#include "corvana_runtime/error.hpp"

namespace corvana_core {

// Why a downloaded medium could not be decrypted: the streaming download's cases, then those of
// a whole file opened at once.
enum class MediaDecryptError : std::uint8_t {
    MacMismatch,
    BadPaddingBytes,
    InvalidPadding,
    InvalidFinalSize,
    TooShortForMac,
    InvalidMac,
    EncryptedSha256Mismatch,
    DecryptedSha256Mismatch,
    // Both show as "AES-CBC decryption failed"; the detail tells them apart.
    AesCbcInvalidLength,
    AesCbcFailed,
    HmacInit,
    // Never raised with a 112-byte expansion; shows the expansion's failure.
    KeyExpansion,
};

std::string_view to_string(MediaDecryptError error);
// The variant name, with the detail of a CBC failure: AesCbc("invalid ciphertext length").
std::string_view debug_string(MediaDecryptError error);

namespace media_crypto {

// Tells a damaged or wrongly keyed download from a network fault: by a decryption error anywhere
// in the failure's chain, else by the texts of the chain.
bool is_crypto_error(const corvana_runtime::Error& error);

}  // namespace media_crypto

}  // namespace corvana_core
