#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "zorvane_shell/shell_app.hpp"

namespace zorvane_shell::testing {

// An application state that notes every call the shell makes and lets a test script its flags.
struct FakeApp final : ShellApp {
    using Script = std::function<void(FakeApp&, zorvane_ui::Context&)>;

    std::shared_ptr<std::vector<std::string>> calls = std::make_shared<std::vector<std::string>>();
    bool tray = true;
    SavedWindowPlace place;
    bool quit = false;
    bool restart = false;
    bool hidden = false;
    bool window_wanted = false;
    std::optional<std::chrono::nanoseconds> wakeup = std::chrono::nanoseconds::zero();
    std::optional<std::uint32_t> badge;
    std::optional<Instant> badge_again;
    int updates = 0;
    Script on_update;

    ~FakeApp() override { calls->push_back("released"); }

    bool can_start_hidden() const override { return tray; }
    SavedWindowPlace saved_window_place() const override { return place; }
    bool quit_requested() const override { return quit; }
    bool window_restart_requested() const override { return restart; }
    bool runs_hidden() const override { return hidden; }
    bool window_requested() const override { return window_wanted; }
    std::optional<std::chrono::nanoseconds> next_wakeup(Instant) override { return wakeup; }

    void window_close_requested() override {
        calls->push_back("window_close_requested");
        hidden = true;
    }
    void enter_background() override {
        calls->push_back("enter_background");
        window_wanted = false;
    }
    void shutdown() override { calls->push_back("shutdown"); }
    void setup_ui(zorvane_ui::Context&) override { calls->push_back("setup_ui"); }

    void update(zorvane_ui::Context& context) override {
        ++updates;
        calls->push_back("update");
        if (on_update) on_update(*this, context);
    }
    void viewport_input(zorvane_ui::Context&) override { calls->push_back("viewport_input"); }
    void draw_viewports(zorvane_ui::Context&) override { calls->push_back("draw_viewports"); }
    void complete_pending_notifiers() override { calls->push_back("complete_pending_notifiers"); }
    void save_changed_settings() override { calls->push_back("save_changed_settings"); }

    std::optional<std::uint32_t> badge_count() const override { return badge; }
    std::optional<Instant> update_taskbar(badge::BadgeState& state, badge::NativeHandle,
                                          std::uint32_t count) override {
        calls->push_back("update_taskbar " + std::to_string(count));
        state.shown = count;
        return badge_again;
    }
};

}  // namespace zorvane_shell::testing
