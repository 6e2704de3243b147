#include "corvana_core/errors/socket.hpp"

#include <fmt/format.h>

#include "corvana_runtime/overloaded.hpp"

namespace corvana_core {

using corvana_runtime::Overloaded;
using S = std::string;

std::string SocketError::to_string() const {
    return std::visit(Overloaded{
                          [](const SocketClosed&) { return S("socket is closed"); },
                          [](const Io&) { return S("I/O error"); },
                          [](const Cipher&) { return S("noise cipher operation failed"); },
                          [](const Marshal&) { return S("binary protocol marshalling failed"); },
                      },
                      kind);
}

std::string SocketError::debug_string() const {
    return std::visit(
        Overloaded{
            [](const SocketClosed&) { return S("SocketClosed"); },
            [](const Io& e) { return fmt::format("Io({})", e.error.debug_string()); },
            [](const Cipher& e) { return fmt::format("Cipher({})", e.error.debug_string()); },
            [](const Marshal& e) { return fmt::format("Marshal({})", e.error.debug_string()); },
        },
        kind);
}

std::optional<corvana_runtime::ErrorRef> SocketError::source() const {
    using R = std::optional<corvana_runtime::ErrorRef>;
    return std::visit(Overloaded{
                          [](const SocketClosed&) -> R { return std::nullopt; },
                          [](const Io& e) -> R { return e.error; },
                          [](const Cipher& e) -> R { return e.error; },
                          [](const Marshal& e) -> R { return e.error; },
                      },
                      kind);
}

}  // namespace corvana_core
