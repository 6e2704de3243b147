#pragma once

#include <optional>
#include <string>
#include <string_view>

// Facts about how the application was packaged and where it runs, read from the process
// environment. Each reader has a pure form over the variable's value (none when unset) so that
// callers and tests can decide without touching the environment.
namespace zorvane::app_id {

// The application identifier for the operating system: the value of FLATPAK_ID when it is set,
// valid UTF-8 and not empty, otherwise `default_id`.
std::string resolve(std::string_view default_id);
std::string resolve(std::optional<std::string_view> flatpak_id, std::string_view default_id);

// True when XDG_CURRENT_DESKTOP names GNOME as one of its colon-separated entries (each trimmed of
// white space, ASCII letters compared ignoring case). False when the variable is unset or not
// valid UTF-8.
bool desktop_is_gnome();
bool desktop_is_gnome(std::optional<std::string_view> current_desktop);

}  // namespace zorvane::app_id
