#pragma once

// Small failure kinds of the protocol core that several paths raise.

#include <cstdint>
#include <optional>
#include <string>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// The server answered a request with an error.
struct RequestServerError {
    std::uint16_t code = 0;
    std::string text;
    std::string to_string() const;  // "server error: code=404, text='item-not-found'"
    std::string debug_string() const;
    friend bool operator==(const RequestServerError&, const RequestServerError&) = default;
};

// The one failure every sender waiting on a shared send receives; shown as that failure.
struct SharedSendFailure {
    corvana_runtime::AnyError failure;
    std::string to_string() const { return failure.to_string(); }
    std::string debug_string() const;  // SharedSendFailure(...)
    std::optional<corvana_runtime::ErrorRef> source() const { return failure.ref(); }
};

// A spawned task ended without handing back its result.
struct SpawnCanceled {
    std::string to_string() const { return "spawned task did not produce a result (panic or runtime shutdown)"; }
    std::string debug_string() const { return "SpawnCanceled"; }
    friend bool operator==(const SpawnCanceled&, const SpawnCanceled&) = default;
};

// An HKDF-SHA256 output of an invalid length was asked for.
struct HkdfLengthError {
    std::string to_string() const { return "HKDF-SHA256 output length is invalid"; }
    std::string debug_string() const { return "HkdfLengthError"; }
    friend bool operator==(const HkdfLengthError&, const HkdfLengthError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::RequestServerError>
    : corvana_runtime::ErrorFormatter<corvana_core::RequestServerError> {};
template <>
struct fmt::formatter<corvana_core::SharedSendFailure>
    : corvana_runtime::ErrorFormatter<corvana_core::SharedSendFailure> {};
template <>
struct fmt::formatter<corvana_core::SpawnCanceled> : corvana_runtime::ErrorFormatter<corvana_core::SpawnCanceled> {};
template <>
struct fmt::formatter<corvana_core::HkdfLengthError>
    : corvana_runtime::ErrorFormatter<corvana_core::HkdfLengthError> {};
