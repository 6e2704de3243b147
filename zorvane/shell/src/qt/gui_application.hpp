#pragma once

#include <expected>
#include <string>

#include <QSurfaceFormat>

#include "zorvane_shell/start_failure.hpp"

namespace zorvane_shell::qt {

// Whether the environment variable `name` is set to something other than the empty text.
bool environment_set(const char* name);

// Makes sure the process has its one graphical application object, creating it when none
// exists. Fails when there is no display to open windows on.
std::expected<void, StartFailure> ensure_gui_application();

// Whether windows can draw through OpenGL here, probed once per process.
struct OpenGlSupport {
    bool available = false;
    QSurfaceFormat format;
    std::string description;  // what was found, or why none
};
const OpenGlSupport& opengl_support();

// The platform lets applications place their own windows (Wayland does not).
bool platform_places_windows();

}  // namespace zorvane_shell::qt
