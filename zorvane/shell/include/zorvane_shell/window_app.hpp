#pragma once

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "zorvane_shell/frame.hpp"
#include "zorvane_shell/start_failure.hpp"
#include "zorvane_ui/color.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/input.hpp"

namespace zorvane_shell {

// What the window integration drives for one native window, frame by frame, on the thread of
// its event loop.
class WindowApp {
  public:
    virtual ~WindowApp() = default;

    // Before the frame is begun: may adjust the gathered input.
    virtual void raw_input_hook(zorvane_ui::Context&, zorvane_ui::RawInput&) {}
    // Every frame: the logic, then the drawing of the root interface area.
    virtual void logic(zorvane_ui::Context&, const Frame&) {}
    virtual void ui(zorvane_ui::Context& context) = 0;
    // Periodically and once more before `on_exit`.
    virtual void save() {}
    virtual std::chrono::seconds auto_save_interval() const { return std::chrono::seconds(30); }
    // Once, when the window has closed, before the object is released.
    virtual void on_exit() {}
    virtual zorvane_ui::Color32 clear_color() const { return zorvane_ui::default_clear_color; }
    // Whether the integration should keep the toolkit's own interface memory between runs.
    virtual bool persist_ui_memory() const { return true; }
};

// How a native window is opened. Sizes and positions are in the window system's logical units.
struct WindowOptions {
    std::string title;
    std::string app_name;  // the application's name as the desktop shows it
    std::string app_id;    // ties the window to the application's desktop entry
    zorvane_ui::Vec2 inner_size;
    zorvane_ui::Vec2 min_inner_size;
    std::optional<zorvane_ui::Vec2> position;  // top-left corner of the outer frame; none: the
                                               // system chooses
    bool maximized = false;
    zorvane_ui::RgbaImage icon;  // none when empty
};

// Called once per window, after the native window and its context exist; returns the object
// the integration drives until the window closes.
using WindowCreator = std::function<std::unique_ptr<WindowApp>(zorvane_ui::Context& context)>;

// Opens one native window, runs it until it closes and returns; by then the window object has
// been released. Fails when the window, its event loop or its graphics context cannot be made.
class WindowRunner {
  public:
    virtual ~WindowRunner() = default;
    virtual std::expected<void, StartFailure> run_window(const WindowOptions& options,
                                                         const WindowCreator& create) = 0;
};

// The runner on the desktop's window system. It uses the process's one GUI application object,
// creating it when none exists yet.
std::unique_ptr<WindowRunner> make_desktop_window_runner();

}  // namespace zorvane_shell
