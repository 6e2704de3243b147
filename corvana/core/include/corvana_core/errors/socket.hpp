#pragma once

#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana_binary/error.hpp"
#include "corvana_noise/crypto_error.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_runtime/io_error.hpp"

namespace corvana_core {

// The failure of the Noise socket. Its texts are fixed; the failure beneath is its source.
struct SocketError {
    struct SocketClosed {
        friend bool operator==(const SocketClosed&, const SocketClosed&) = default;
    };
    struct Io {
        corvana_runtime::IoError error;
        friend bool operator==(const Io&, const Io&) = default;
    };
    struct Cipher {
        corvana_noise::CryptoError error;
        friend bool operator==(const Cipher&, const Cipher&) = default;
    };
    struct Marshal {
        corvana_binary::BinaryError error;
        friend bool operator==(const Marshal&, const Marshal&) = default;
    };
    std::variant<SocketClosed, Io, Cipher, Marshal> kind;

    std::string to_string() const;
    std::string debug_string() const;  // e.g. Cipher(CounterExhausted)
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const SocketError&, const SocketError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::SocketError>
    : corvana_runtime::ErrorFormatter<corvana_core::SocketError> {};
