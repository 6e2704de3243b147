#include "corvana_noise/crypto_error.hpp"
#include "corvana_noise/handshake_error.hpp"
#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_noise {

using corvana_runtime::Overloaded;

std::string CryptoError::to_string() const {
    return std::visit(
        Overloaded{
            [](const InvalidPatternLength& e) {
                return fmt::format("invalid pattern length: expected {}, got {}", e.expected,
                                   e.got);
            },
            [](const Encrypt&) { return std::string("AES-GCM encryption failed"); },
            [](const Decrypt&) { return std::string("AES-GCM decryption failed"); },
            [](const CiphertextTooShort&) {
                return std::string("ciphertext too short to contain authentication tag");
            },
            [](const HkdfExpandFailed&) { return std::string("HKDF expansion failed"); },
            [](const InvalidKeyLength& e) {
                return fmt::format("invalid key length for {}: expected {}, got {}", e.name,
                                   e.expected, e.got);
            },
            [](const CounterExhausted&) {
                return std::string("counter exhausted: nonce would be reused after 2^32 messages");
            },
        },
        kind);
}

std::string CryptoError::debug_string() const {
    using corvana_signal::crypto::debug_string;
    return std::visit(
        Overloaded{
            [](const InvalidPatternLength& e) {
                return fmt::format("InvalidPatternLength {{ expected: {}, got: {} }}", e.expected,
                                   e.got);
            },
            [](const Encrypt& e) { return fmt::format("Encrypt({})", debug_string(e.kind)); },
            [](const Decrypt& e) { return fmt::format("Decrypt({})", debug_string(e.kind)); },
            [](const CiphertextTooShort&) { return std::string("CiphertextTooShort"); },
            [](const HkdfExpandFailed&) { return std::string("HkdfExpandFailed"); },
            [](const InvalidKeyLength& e) {
                return fmt::format("InvalidKeyLength {{ name: {}, expected: {}, got: {} }}",
                                   corvana_runtime::debug_quoted(e.name), e.expected, e.got);
            },
            [](const CounterExhausted&) { return std::string("CounterExhausted"); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> CryptoError::source() const {
    if (const auto* e = std::get_if<Encrypt>(&kind)) return e->kind;
    if (const auto* e = std::get_if<Decrypt>(&kind)) return e->kind;
    return std::nullopt;
}

std::string HandshakeError::to_string() const {
    return std::visit(
        Overloaded{
            [](const ProtobufDecode& e) {
                return fmt::format("Protobuf decoding error: {}", e.error);
            },
            [](const IncompleteResponse&) {
                return std::string("Handshake response is missing required parts");
            },
            [](const Crypto& e) { return fmt::format("Crypto operation failed: {}", e.text); },
            [](const CertVerification& e) {
                return fmt::format("Server certificate verification failed: {}", e.text);
            },
            [](const UnexpectedLength& e) {
                return fmt::format("Unexpected data length: expected {}, got {} for {}", e.expected,
                                   e.got, e.what);
            },
            [](const InvalidKeyLength&) { return std::string("Invalid key length"); },
            [](const Noise& e) { return fmt::format("Noise protocol error: {}", e.error); },
        },
        kind);
}

}  // namespace corvana_noise
