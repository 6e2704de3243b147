#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "zorvane_shell/shell_app.hpp"
#include "zorvane_shell/shell_handle.hpp"
#include "zorvane_shell/start_failure.hpp"
#include "zorvane_shell/window_app.hpp"
#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"

namespace zorvane_shell::shell {

inline constexpr zorvane_ui::Vec2 default_inner_size{1180.0f, 780.0f};
inline constexpr zorvane_ui::Vec2 min_inner_size{400.0f, 300.0f};

// Runs the program's windows until it is to end. Owns `app` for the whole run and lends it to
// one native window at a time; between windows, while the application runs hidden, it keeps
// calling the application's update and sleeps in `handle.wait_for_wake`. Returns a failure
// when a window, its event loop or its graphics context cannot be made; `app` is then released
// without its shutdown hook.
std::expected<void, StartFailure> run(std::unique_ptr<ShellApp> app, ShellHandle handle,
                                      bool start_hidden);

// The same with the window runner and the process arguments given, for tests and other hosts.
std::expected<void, StartFailure> run_with(std::unique_ptr<ShellApp> app, ShellHandle handle,
                                           bool start_hidden, WindowRunner& runner,
                                           std::span<const std::string> arguments);

// The window options for the main window: the saved size and position when within limits, else
// the `--demo-size WxH` size, else 1180 x 780. The icon is left empty.
WindowOptions window_options(const SavedWindowPlace& saved, std::span<const std::string> arguments);

// The size given as "--demo-size" followed by a separate "WxH" argument; none otherwise.
std::optional<zorvane_ui::Vec2> demo_size(std::span<const std::string> arguments);

// The built-in application icon at 128 x 128, or the fallback disc when it cannot be rendered.
zorvane_ui::RgbaImage app_icon();

// The arguments this process was started with, the program's path first.
std::vector<std::string> process_arguments();

}  // namespace zorvane_shell::shell
