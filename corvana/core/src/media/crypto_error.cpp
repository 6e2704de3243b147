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
        case MediaDecryptError::TooShortForMac: return "downloaded file is too short to contain MAC";
        case MediaDecryptError::InvalidMac: return "invalid MAC signature";
        case MediaDecryptError::EncryptedSha256Mismatch:
            return "SHA-256 mismatch for encrypted media bytes";
        case MediaDecryptError::DecryptedSha256Mismatch:
            return "SHA-256 mismatch for decrypted media bytes";
        case MediaDecryptError::AesCbcInvalidLength:
        case MediaDecryptError::AesCbcFailed: return "AES-CBC decryption failed";
        case MediaDecryptError::HmacInit: return "HMAC initialization failed";
        case MediaDecryptError::KeyExpansion: return "HKDF expand failed: invalid HKDF output length";
    }
    return "MAC mismatch";
}

std::string_view debug_string(MediaDecryptError error) {
    switch (error) {
        case MediaDecryptError::MacMismatch: return "MacMismatch";
        case MediaDecryptError::BadPaddingBytes: return "BadPaddingBytes";
        case MediaDecryptError::InvalidPadding: return "InvalidPadding";
        case MediaDecryptError::InvalidFinalSize: return "InvalidFinalSize";
        case MediaDecryptError::TooShortForMac: return "TooShort";
        case MediaDecryptError::InvalidMac: return "InvalidMac";
        case MediaDecryptError::EncryptedSha256Mismatch: return "EncSha256Mismatch";
        case MediaDecryptError::DecryptedSha256Mismatch: return "PlainSha256Mismatch";
        case MediaDecryptError::AesCbcInvalidLength: return "AesCbc(\"invalid ciphertext length\")";
        case MediaDecryptError::AesCbcFailed: return "AesCbc(\"failed to decrypt\")";
        case MediaDecryptError::HmacInit: return "HmacInit";
        case MediaDecryptError::KeyExpansion: return "KeyExpansion(InvalidHkdfLength)";
    }
    return "MacMismatch";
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
