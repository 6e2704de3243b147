#include "corvana_transport/transport.hpp"

#include <fmt/format.h>

#include "corvana_runtime/debug_text.hpp"
#include "corvana_runtime/overloaded.hpp"

namespace corvana_transport {

using corvana_runtime::Overloaded;

std::string TransportClose::to_string() const {
    return std::visit(
        Overloaded{
            [](const ServerClose& close) -> std::string {
                if (close.code && !close.reason.empty())
                    return fmt::format("server close frame (code {}: {})", *close.code,
                                       close.reason);
                if (close.code) return fmt::format("server close frame (code {})", *close.code);
                if (!close.reason.empty())
                    return fmt::format("server close frame ({})", close.reason);
                return "server close frame (no code)";
            },
            [](const StreamEnded&) -> std::string { return "stream ended (EOF)"; },
            [](const ReadError& error) { return fmt::format("read error: {}", error.text); },
            [](const Unknown&) -> std::string { return "unknown"; },
        },
        kind);
}

std::string TransportClose::debug_string() const {
    return std::visit(
        Overloaded{
            [](const ServerClose& close) {
                return fmt::format("ServerClose {{ code: {}, reason: {} }}",
                                   close.code ? fmt::format("Some({})", *close.code) : "None",
                                   corvana_runtime::debug_quoted(close.reason));
            },
            [](const StreamEnded&) -> std::string { return "StreamEnded"; },
            [](const ReadError& error) {
                return fmt::format("ReadError({})", corvana_runtime::debug_quoted(error.text));
            },
            [](const Unknown&) -> std::string { return "Unknown"; },
        },
        kind);
}

}  // namespace corvana_transport
