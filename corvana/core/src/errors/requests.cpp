#include "corvana_core/errors/requests.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::debug_quoted;
using corvana_runtime::Overloaded;
using S = std::string;
using R = std::optional<corvana_runtime::ErrorRef>;

std::string AppStateRequestError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Invalid& e) { return fmt::format("invalid app-state request: {}", e.text); },
            [](const NoConnection&) { return S("no usable connection for the app-state request"); },
            [](const Other& e) { return e.text; },
        },
        kind);
}

std::string AppStateRequestError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Invalid& e) { return fmt::format("Invalid({})", debug_quoted(e.text)); },
            [](const NoConnection&) { return S("NoConnection"); },
            [](const Other& e) { return fmt::format("Other({})", debug_quoted(e.text)); },
        },
        kind);
}

std::string PresenceError::to_string() const {
    return std::visit(
        Overloaded{
            [](const NoPushName&) { return S("cannot send presence without a push name set"); },
            [](const Client& e) { return e.error.to_string(); },
            [](const Other& e) { return e.text; },
        },
        kind);
}

std::string PresenceError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const NoPushName&) { return S("NoPushName"); },
            [](const Client& e) { return fmt::format("Client({})", e.error.debug_string()); },
            [](const Other& e) { return fmt::format("Other({})", debug_quoted(e.text)); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> PresenceError::source() const {
    if (const auto* e = std::get_if<Client>(&kind)) return e->error;
    return std::nullopt;
}

std::string MexError::to_string() const {
    return std::visit(
        Overloaded{
            [](const PayloadParsing& e) {
                return fmt::format("MEX payload parsing error: {}", e.text);
            },
            [](const InvalidJid&) { return S("MEX payload contained an invalid JID"); },
            [](const ExtensionError& e) {
                return fmt::format("MEX extension error: code={}, message='{}'", e.code, e.message);
            },
            [](const Request&) { return S("IQ request failed"); },
            [](const Json&) { return S("JSON error"); },
        },
        kind);
}

std::string MexError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const PayloadParsing& e) {
                return fmt::format("PayloadParsing({})", debug_quoted(e.text));
            },
            [](const InvalidJid& e) { return fmt::format("InvalidJid({})", debug_quoted(e.text)); },
            [](const ExtensionError& e) {
                return fmt::format("ExtensionError {{ code: {}, message: {} }}", e.code,
                                   debug_quoted(e.message));
            },
            [](const Request& e) { return fmt::format("Request({})", e.error.debug_string()); },
            [](const Json& e) { return fmt::format("Json({})", e.error.debug_string()); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> MexError::source() const {
    return std::visit(Overloaded{
                          [](const Request& e) -> R { return e.error; },
                          [](const Json& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

}  // namespace corvana_core
