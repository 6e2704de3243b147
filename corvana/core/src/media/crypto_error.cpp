#include "corvana_core/media/crypto_error.hpp"

#include <array>
#include <string>

namespace corvana_core {

std::string_view to_string(MediaDecryptError error) {
    switch (error) {
        case MediaDecryptError::MacMismatch: return "MAC mismatch";
        case MediaDecryptError::BadPaddingBytes: return "Bad PKCS7 padding bytes";
        case MediaDecryptError::InvalidPadding: return "Invalid PKCS7 padding";
        case MediaDecryptError::InvalidFinalSize: return "Invalid final media size";
    }
    return "MAC mismatch";
}

namespace media_crypto {

bool is_crypto_error(const corvana_runtime::Error& error) {
    if (error.find<MediaDecryptError>()) return true;
    // A failure that crossed a text-only boundary is still known by the words of its text.
    static constexpr std::array<std::string_view, 6> markers = {
        "MAC mismatch", "Invalid final media size", "PKCS7", "Empty plaintext", "SHA256", "sha256"};
    const std::string text = error.to_chain_string();
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace media_crypto

}  // namespace corvana_core
