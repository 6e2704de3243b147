#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_signal::crypto {

// The failure of an authenticated cipher of the crypto provider.
struct AeadError {
    struct UnknownAlgorithm {
        std::string_view family;  // a literal: "AEAD"
        std::string name;
        friend bool operator==(const UnknownAlgorithm&, const UnknownAlgorithm&) = default;
    };
    struct InvalidKeySize {
        friend bool operator==(const InvalidKeySize&, const InvalidKeySize&) = default;
    };
    struct InvalidNonceSize {
        friend bool operator==(const InvalidNonceSize&, const InvalidNonceSize&) = default;
    };
    struct InvalidInputSize {
        friend bool operator==(const InvalidInputSize&, const InvalidInputSize&) = default;
    };
    struct InvalidTag {
        friend bool operator==(const InvalidTag&, const InvalidTag&) = default;
    };
    struct OutputBufferTooSmall {
        std::size_t required;
        std::size_t provided;
        friend bool operator==(const OutputBufferTooSmall&, const OutputBufferTooSmall&) = default;
    };
    std::variant<UnknownAlgorithm, InvalidKeySize, InvalidNonceSize, InvalidInputSize, InvalidTag,
                 OutputBufferTooSmall>
        kind;

    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const AeadError&, const AeadError&) = default;
};

// The failure of AES-CBC decryption. The two cases of a bad ciphertext are told apart only in
// the debug form: corruption can cause either.
struct CbcError {
    struct BadKeyOrIv {
        friend bool operator==(const BadKeyOrIv&, const BadKeyOrIv&) = default;
    };
    struct BadCiphertext {
        std::string_view text;  // a literal
        friend bool operator==(const BadCiphertext&, const BadCiphertext&) = default;
    };
    std::variant<BadKeyOrIv, BadCiphertext> kind;

    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const CbcError&, const CbcError&) = default;
};

}  // namespace corvana_signal::crypto

template <>
struct fmt::formatter<corvana_signal::crypto::AeadError>
    : corvana_runtime::ErrorFormatter<corvana_signal::crypto::AeadError> {};
template <>
struct fmt::formatter<corvana_signal::crypto::CbcError>
    : corvana_runtime::ErrorFormatter<corvana_signal::crypto::CbcError> {};
