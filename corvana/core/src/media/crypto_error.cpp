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
    // Causes are kept as texts, and every decryption failure's text contains one of these, so
    // the text test finds the decryption error wherever it stands in the chain.
    static constexpr std::array<std::string_view, 6> markers = {
        "MAC mismatch", "Invalid final media size", "PKCS7", "Empty plaintext", "SHA256", "sha256"};
    const std::string text = error.to_string();
    for (std::string_view marker : markers) {
        if (text.find(marker) != std::string::npos) return true;
    }
    return false;
}

}  // namespace media_crypto

}  // namespace corvana_core
