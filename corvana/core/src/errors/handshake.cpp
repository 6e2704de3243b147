#include "corvana_core/errors/handshake.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::Overloaded;
using S = std::string;

std::string ClientHandshakeError::to_string() const {
    return std::visit(
        Overloaded{
            [](const Transport& e) {
                return fmt::format("Transport error: {}", e.error.to_string());
            },
            [](const Core& e) {
                return fmt::format("Core handshake error: {}", e.error.to_string());
            },
            [](const Timeout&) { return S("Timed out waiting for handshake response"); },
            [](const EventStreamClosed&) {
                return S("Transport event stream closed before handshake completed");
            },
            [](const Disconnected&) { return S("Disconnected during handshake"); },
            [](const UnexpectedEvent& e) {
                return fmt::format("Unexpected event during handshake: {}", e.event);
            },
        },
        kind);
}

std::string ClientHandshakeError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const Transport& e) { return fmt::format("Transport({})", e.error.debug_string()); },
            [](const Core& e) {
                return fmt::format("Core({})", corvana_runtime::ErrorRef(e.error).debug_string());
            },
            [](const Timeout&) { return S("Timeout"); },
            [](const EventStreamClosed&) { return S("EventStreamClosed"); },
            [](const Disconnected&) { return S("Disconnected"); },
            [](const UnexpectedEvent& e) {
                return fmt::format("UnexpectedEvent({})", corvana_runtime::debug_quoted(e.event));
            },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> ClientHandshakeError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const Transport& e) -> R { return e.error; },
                          [](const Core& e) -> R { return e.error; },
                          [](const auto&) -> R { return std::nullopt; },
                      },
                      kind);
}

}  // namespace corvana_core
