#pragma once

#include <string>

namespace zorvane_shell::message_box {

// Shows a modal error box with `caption` and `text` and one button, in front of every other
// window, and returns once the user has dismissed it. Returns false at once, showing nothing, where
// no one could answer it: without a display, or on a headless platform.
bool show_error(const std::string& caption, const std::string& text);

// Whether `show_error` would show its box here.
bool can_show();

}  // namespace zorvane_shell::message_box
