#pragma once

#include <chrono>
#include <cstdint>
#include <optional>

#include "zorvane_shell/badge.hpp"
#include "zorvane_ui/context.hpp"

namespace zorvane_shell {

using Instant = std::chrono::steady_clock::time_point;

// The main window's placement as the application saved it, in logical units; each value
// optional.
struct SavedWindowPlace {
    std::optional<float> width;
    std::optional<float> height;
    std::optional<float> x;
    std::optional<float> y;
    bool maximized = false;
};

// What the window shell needs of the application state it owns and lends to one window at a
// time. Every member is called on the shell's thread.
class ShellApp {
  public:
    virtual ~ShellApp() = default;

    // --- read by the shell between windows; the application sets and clears the flags ---
    // The tray is available and the application is set to keep running in the background.
    virtual bool can_start_hidden() const = 0;
    virtual SavedWindowPlace saved_window_place() const = 0;
    virtual bool quit_requested() const = 0;
    virtual bool window_restart_requested() const = 0;
    virtual bool runs_hidden() const = 0;
    virtual bool window_requested() const = 0;
    // The time until the application's next timer falls due, none when none is pending.
    virtual std::optional<std::chrono::nanoseconds> next_wakeup(Instant now) = 0;

    // --- hooks of the shell ---
    virtual void window_close_requested() = 0;  // marks the application as running hidden
    virtual void enter_background() = 0;        // the shell begins to wait without a window
    virtual void shutdown() = 0;                // once, before the state is released
    virtual void setup_ui(zorvane_ui::Context& context) = 0;  // once per new window

    // --- per frame ---
    // The application's update: every frame of the window, and while no window is open once per
    // pass of the shell's waiting loop, with a context that belongs to no window.
    virtual void update(zorvane_ui::Context& context) = 0;
    // The main window's per-frame check (placement tracking, window events).
    virtual void viewport_input(zorvane_ui::Context& context) = 0;
    // Draws the main window's interface and every detached window.
    virtual void draw_viewports(zorvane_ui::Context& context) = 0;
    // After every drawn frame: completes and clears each account's pending one-shot notifier.
    virtual void complete_pending_notifiers() = 0;
    // When the window is destroyed: saves the settings that are marked changed.
    virtual void save_changed_settings() = 0;

    // --- taskbar badge (Win32 windows only) ---
    // The unread count to show; none when no badge is wanted.
    virtual std::optional<std::uint32_t> badge_count() const { return std::nullopt; }
    // Shows `count` on the taskbar button of `window`; returns when it wants to be called again.
    virtual std::optional<Instant> update_taskbar(badge::BadgeState&, badge::NativeHandle,
                                                  std::uint32_t) {
        return std::nullopt;
    }
};

}  // namespace zorvane_shell
