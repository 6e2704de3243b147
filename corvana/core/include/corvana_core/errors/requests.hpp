#pragma once

// The failures of requests the application makes through the client: app-state requests, the
// own presence and GraphQL (MEX) requests.

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include <fmt/core.h>

#include "corvana_core/errors/client.hpp"
#include "corvana_runtime/error_ref.hpp"

namespace corvana_core {

// The failure of an app-state request that the application sends through the client.
struct AppStateRequestError {
    struct Invalid {
        std::string text;
        friend bool operator==(const Invalid&, const Invalid&) = default;
    };
    struct NoConnection {
        friend bool operator==(const NoConnection&, const NoConnection&) = default;
    };
    // Shown as the text itself.
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<Invalid, NoConnection, Other> kind;

    std::string to_string() const;
    std::string debug_string() const;
    friend bool operator==(const AppStateRequestError&, const AppStateRequestError&) = default;
};

// The failure of sending the own presence.
struct PresenceError {
    struct NoPushName {
        friend bool operator==(const NoPushName&, const NoPushName&) = default;
    };
    // Shown as the send error's text; the send error is the source.
    struct Client {
        SendError error;
        friend bool operator==(const Client&, const Client&) = default;
    };
    struct Other {
        std::string text;
        friend bool operator==(const Other&, const Other&) = default;
    };
    std::variant<NoPushName, Client, Other> kind;

    std::string to_string() const;
    std::string debug_string() const;
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const PresenceError&, const PresenceError&) = default;
};

// The failure of a GraphQL request over the "w:mex" namespace.
struct MexError {
    struct PayloadParsing {
        std::string text;
        friend bool operator==(const PayloadParsing&, const PayloadParsing&) = default;
    };
    // The text that did not read as an address.
    struct InvalidJid {
        std::string text;
        friend bool operator==(const InvalidJid&, const InvalidJid&) = default;
    };
    // The error extension of the response.
    struct ExtensionError {
        std::int32_t code;
        std::string message;
        friend bool operator==(const ExtensionError&, const ExtensionError&) = default;
    };
    struct Request {
        IqError error;
        friend bool operator==(const Request&, const Request&) = default;
    };
    // The JSON reader's failure.
    struct Json {
        corvana_runtime::AnyError error;
        friend bool operator==(const Json&, const Json&) = default;
    };
    std::variant<PayloadParsing, InvalidJid, ExtensionError, Request, Json> kind;

    std::string to_string() const;
    std::string debug_string() const;
    // The info-query failure of Request, the reader's failure of Json.
    std::optional<corvana_runtime::ErrorRef> source() const;
    friend bool operator==(const MexError&, const MexError&) = default;
};

}  // namespace corvana_core

template <>
struct fmt::formatter<corvana_core::AppStateRequestError>
    : corvana_runtime::ErrorFormatter<corvana_core::AppStateRequestError> {};
template <>
struct fmt::formatter<corvana_core::PresenceError>
    : corvana_runtime::ErrorFormatter<corvana_core::PresenceError> {};
template <>
struct fmt::formatter<corvana_core::MexError>
    : corvana_runtime::ErrorFormatter<corvana_core::MexError> {};
