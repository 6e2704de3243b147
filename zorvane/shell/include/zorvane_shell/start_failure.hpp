#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <fmt/format.h>

namespace zorvane_shell {

// Why the program could not start or could not open its window. `Setup` covers the program's own
// start-up steps; the other kinds come from the window system and its graphics layer and carry
// the description that layer gave.
struct StartFailure {
    struct Setup {
        std::string cause;  // the failed step's own error text
    };
    struct Window {
        std::string description;  // the native window could not be created
    };
    struct EventLoop {
        std::string description;  // the window system's event loop could not be made or failed
    };
    struct GlContext {
        std::string description;  // the OpenGL context or its surface could not be created
    };
    struct NoGlConfig {
        std::string description;  // no OpenGL pixel configuration matched the request
    };
    struct GlRenderer {
        std::string description;  // the interface's OpenGL renderer could not be set up
    };

    enum class Group : std::uint8_t { General, Graphics };

    std::variant<Setup, Window, EventLoop, GlContext, NoGlConfig, GlRenderer> kind;

    Group group() const;
    // The display text: "app creation error: " and the cause for `Setup`, the layer's own
    // description for the others.
    std::string to_string() const;
};

}  // namespace zorvane_shell

template <>
struct fmt::formatter<zorvane_shell::StartFailure> : fmt::formatter<std::string_view> {
    auto format(const zorvane_shell::StartFailure& failure, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(failure.to_string(), ctx);
    }
};
