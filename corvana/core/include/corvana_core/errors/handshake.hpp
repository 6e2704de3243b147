#pragma once

#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana_noise/handshake_error.hpp"
#include "corvana_runtime/error_ref.hpp"
#include "corvana_transport/error.hpp"

namespace corvana_core {

// The failure of the connection handshake as the connect step performs it.
struct ClientHandshakeError {
    struct Transport {
        corvana_transport::Error error;
        friend bool operator==(const Transport&, const Transport&) = default;
    };
    struct Core {
        corvana_noise::HandshakeError error;
        friend bool operator==(const Core&, const Core&) = default;
    };
    struct Timeout {
        friend bool operator==(const Timeout&, const Timeout&) = default;
    };
    struct EventStreamClosed {
        friend bool operator==(const EventStreamClosed&, const EventStreamClosed&) = default;
    };
    struct Disconnected {
        friend bool operator==(const Disconnected&, const Disconnected&) = default;
    };
    struct UnexpectedEvent {
        std::string event;
        friend bool operator==(const UnexpectedEvent&, const UnexpectedEvent&) = default;
    };
    std::variant<Transport, Core, Timeout, EventStreamClosed, Disconnected, UnexpectedEvent> kind;

    std::string to_string() const;     // "Core handshake error: ..."
    std::string debug_string() const;  // Timeout, UnexpectedEvent("...")
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const ClientHandshakeError&, const ClientHandshakeError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::ClientHandshakeError>
    : corvana_runtime::ErrorFormatter<corvana_core::ClientHandshakeError> {};
