#pragma once

#include <cstddef>
#include <string>
#include <variant>

#include <fmt/format.h>

#include "corvana_noise/crypto_error.hpp"
#include "corvana_noise/handshake_records.hpp"

namespace corvana_noise {

// Why a Noise handshake (or the server certificate check inside it) failed.
struct HandshakeError {
    struct ProtobufDecode {
        DecodeError error;
        friend bool operator==(const ProtobufDecode&, const ProtobufDecode&) = default;
    };
    struct IncompleteResponse {
        friend bool operator==(const IncompleteResponse&, const IncompleteResponse&) = default;
    };
    struct Crypto {
        std::string text;
        friend bool operator==(const Crypto&, const Crypto&) = default;
    };
    struct CertVerification {
        std::string text;
        friend bool operator==(const CertVerification&, const CertVerification&) = default;
    };
    struct UnexpectedLength {
        std::size_t expected;
        std::size_t got;
        std::string what;
        friend bool operator==(const UnexpectedLength&, const UnexpectedLength&) = default;
    };
    struct InvalidKeyLength {
        friend bool operator==(const InvalidKeyLength&, const InvalidKeyLength&) = default;
    };
    struct Noise {
        CryptoError error;
        friend bool operator==(const Noise&, const Noise&) = default;
    };
    std::variant<ProtobufDecode, IncompleteResponse, Crypto, CertVerification, UnexpectedLength,
                 InvalidKeyLength, Noise>
        kind;

    std::string to_string() const;
    friend bool operator==(const HandshakeError&, const HandshakeError&) = default;
};

}  // namespace corvana_noise

template <>
struct fmt::formatter<corvana_noise::HandshakeError> : fmt::formatter<std::string_view> {
    auto format(const corvana_noise::HandshakeError& e, fmt::format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(e.to_string(), ctx);
    }
};
