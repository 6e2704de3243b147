#pragma once

#include <chrono>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "halvo_app/file_error.hpp"
#include "halvo_app/paths.hpp"
#include "halvo_app/settings.hpp"
#include "halvo_app/ui_action.hpp"
#include "halvo_instance/instance.hpp"
#include "halvo_text/target.hpp"
#include "zorvane_shell/shell_app.hpp"
#include "zorvane_shell/shell_handle.hpp"

namespace halvo {

// The chat the interface shows, with what its composer holds.
struct OpenChatView {
    corvana_binary::Jid chat;
    std::string title;
    std::string composer_text;
    friend bool operator==(const OpenChatView&, const OpenChatView&) = default;
};

// The application state. The window shell owns it and lends it to one window at a time; every
// member runs on the shell's thread.
class App final : public zorvane_shell::ShellApp {
public:
    // `tray` asks for the notification-area icon with its menu.
    static std::expected<std::unique_ptr<App>, FileError> make(zorvane_shell::ShellHandle handle,
                                                               AppDirs dirs, Settings settings,
                                                               bool tray);

    // The queue later launches fill; every frame drains it. Replaces an earlier one.
    void attach_instance_queue(std::shared_ptr<instance::RequestQueue> queue);
    // Queued for the next frame, which applies the actions in the order queued.
    void queue_action(UiAction action);
    // Queues what a chat target asks for: open its chat (with its text in the composer), or,
    // for a shared text without a chat, ask which chat it goes to.
    void queue_target(const target::Target& target);

    // Writes the settings and clears their changed mark; a failure is logged.
    void save_settings();
    void mark_settings_changed() { settings_changed_ = true; }
    void request_quit() { quit_requested_ = true; }

    const Settings& settings() const { return settings_; }
    bool settings_changed() const { return settings_changed_; }
    const std::optional<OpenChatView>& open_chat() const { return open_chat_; }
    // A shared text waiting for the user to pick its chat.
    const std::optional<std::string>& share_text() const { return share_text_; }

    // --- the shell's interface ---
    bool can_start_hidden() const override;
    zorvane_shell::SavedWindowPlace saved_window_place() const override;
    bool quit_requested() const override { return quit_requested_; }
    bool window_restart_requested() const override { return window_restart_requested_; }
    bool runs_hidden() const override { return runs_hidden_; }
    bool window_requested() const override { return window_requested_; }
    std::optional<std::chrono::nanoseconds> next_wakeup(zorvane_shell::Instant now) override;
    void window_close_requested() override;
    void enter_background() override;
    void shutdown() override;
    void setup_ui(zorvane_ui::Context& context) override;
    void update(zorvane_ui::Context& context) override;
    void viewport_input(zorvane_ui::Context& context) override;
    void draw_viewports(zorvane_ui::Context& context) override;
    void complete_pending_notifiers() override;
    void save_changed_settings() override;

private:
    App(zorvane_shell::ShellHandle handle, AppDirs dirs, Settings settings);

    void take_launch_requests();
    void apply(const UiAction& action, zorvane_ui::Context& context);

    zorvane_shell::ShellHandle handle_;
    AppDirs dirs_;
    Settings settings_;
    bool settings_changed_ = false;
    // No notification-area icon exists on this platform yet, so the program cannot live hidden.
    bool tray_available_ = false;

    std::shared_ptr<instance::RequestQueue> instance_queue_;
    std::vector<UiAction> actions_;
    std::optional<OpenChatView> open_chat_;
    std::optional<std::string> share_text_;

    bool quit_requested_ = false;
    bool window_restart_requested_ = false;
    bool runs_hidden_ = false;
    bool window_requested_ = false;
};

}  // namespace halvo
