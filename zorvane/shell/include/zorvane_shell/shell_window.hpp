#pragma once

#include "zorvane_shell/app_slot.hpp"
#include "zorvane_shell/badge.hpp"
#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {

// The object the window integration drives for one native window: it holds the window's lease
// on the application state and runs the application's per-frame work through it.
class ShellWindow final : public WindowApp {
  public:
    explicit ShellWindow(WindowLease lease);
    // Gives the state back first, then lets go of the taskbar interface.
    ~ShellWindow() override;

    // On the first frame the monitor check, then the application's update, its main-window
    // check and the taskbar badge.
    void frame_logic(zorvane_ui::Context& context, const Frame& frame);
    // Draws the windows, then completes every pending one-shot notifier.
    void frame_ui(zorvane_ui::Context& context);
    // Saves what is marked changed.
    void exit_hook();

    void logic(zorvane_ui::Context& context, const Frame& frame) override {
        frame_logic(context, frame);
    }
    void ui(zorvane_ui::Context& context) override { frame_ui(context); }
    // The program keeps its settings in its own files.
    void save() override {}
    void on_exit() override { exit_hook(); }
    bool persist_ui_memory() const override { return false; }

    bool placement_checked() const { return placement_checked_; }
    const badge::BadgeState& badge_state() const { return badge_; }

  private:
    void update_badge(zorvane_ui::Context& context, const Frame& frame, ShellApp& app);

    WindowLease lease_;
    badge::BadgeState badge_;
    bool placement_checked_ = false;
};

}  // namespace zorvane_shell
