#include "halvo_app/app.hpp"

#include <utility>

#include "corvana_runtime/log.hpp"
#include "corvana_runtime/overloaded.hpp"
#include "halvo_text/target.hpp"
#include "halvo_update/pending.hpp"
#include "zorvane_shell/placement.hpp"

namespace halvo {

namespace log = corvana_runtime::log;
using corvana_runtime::Overloaded;

namespace {

constexpr std::string_view log_target = "halvo::app";

}  // namespace

App::App(zorvane_shell::ShellHandle handle, AppDirs dirs, Settings settings)
    : handle_(std::move(handle)), dirs_(std::move(dirs)), settings_(std::move(settings)) {}

std::expected<std::unique_ptr<App>, FileError> App::make(zorvane_shell::ShellHandle handle,
                                                         AppDirs dirs, Settings settings,
                                                         bool /*tray*/) {
    return std::unique_ptr<App>(new App(std::move(handle), std::move(dirs), std::move(settings)));
}

void App::attach_instance_queue(std::shared_ptr<instance::RequestQueue> queue) {
    instance_queue_ = std::move(queue);
}

void App::queue_action(UiAction action) {
    actions_.push_back(std::move(action));
}

void App::queue_target(const target::Target& target) {
    if (target.chat) {
        queue_action({UiAction::OpenChat{*target.chat, target::describe(target)}});
        if (target.text) queue_action({UiAction::OpenChatWithText{*target.chat, *target.text}});
    } else if (target.text) {
        queue_action({UiAction::ChooseChatForShare{*target.text}});
    }
}

void App::save_settings() {
    settings_changed_ = false;
    auto saved = settings_.serialize(paths::settings_file(dirs_));
    if (!saved) log::warn(log_target, "could not save settings: {}", saved.error().to_string());
}

bool App::can_start_hidden() const {
    return tray_available_ && settings_.keep_running_in_background;
}

zorvane_shell::SavedWindowPlace App::saved_window_place() const {
    return {settings_.window_width, settings_.window_height, settings_.window_x, settings_.window_y,
            settings_.window_maximized};
}

std::optional<std::chrono::nanoseconds> App::next_wakeup(zorvane_shell::Instant) {
    return std::nullopt;
}

void App::window_close_requested() {
    runs_hidden_ = true;
}

void App::enter_background() {
    window_requested_ = false;
    save_changed_settings();
}

void App::shutdown() {
    save_changed_settings();
    if (update::read_pending(dirs_.cache)) {
        log::info(log_target, "an update is waiting to be installed once Mivo has ended");
    }
}

void App::setup_ui(zorvane_ui::Context&) {}

void App::update(zorvane_ui::Context& context) {
    take_launch_requests();
    // Actions queued while these are applied wait for the next frame.
    const auto actions = std::exchange(actions_, {});
    for (const UiAction& action : actions) apply(action, context);
}

void App::take_launch_requests() {
    if (!instance_queue_) return;
    for (auto& request : instance_queue_->take_all()) {
        std::visit(
            Overloaded{
                [&](instance::LaunchRequest::Show&) { queue_action({UiAction::ShowWindow{}}); },
                [&](instance::LaunchRequest::ReloadThemes&) {
                    queue_action({UiAction::ReloadThemes{}});
                },
                [](instance::LaunchRequest::Ping&) {},
                [&](instance::LaunchRequest::Open& open) {
                    auto chat = corvana_binary::Jid::parse(open.target);
                    if (!chat) return;  // the listener only accepts phone-number addresses
                    queue_action({UiAction::ShowWindow{}});
                    queue_target({std::move(*chat), std::move(open.text)});
                },
                [&](instance::LaunchRequest::Share& share) {
                    queue_action({UiAction::ShowWindow{}});
                    queue_target({std::nullopt, std::move(share.text)});
                },
                [](instance::LaunchRequest::Notification&) {
                    // Toast answers are handled by the notification subsystem once it exists.
                },
            },
            request.kind);
    }
}

void App::apply(const UiAction& action, zorvane_ui::Context& context) {
    std::visit(Overloaded{
                   [&](const UiAction::ShowWindow&) {
                       if (runs_hidden_) {
                           runs_hidden_ = false;
                           window_requested_ = true;
                       } else {
                           context.send_viewport_cmd_to(zorvane_ui::ViewportId::root(),
                                                        zorvane_ui::viewport_command::Focus{});
                       }
                   },
                   [](const UiAction::ReloadThemes&) {
                       log::info(log_target, "reloading the colour themes");
                   },
                   [&](const UiAction::OpenChat& open) {
                       open_chat_ = OpenChatView{open.chat, open.title, {}};
                   },
                   [&](const UiAction::OpenChatWithText& open) {
                       if (!open_chat_ || open_chat_->chat != open.chat) {
                           const target::Target chat{open.chat, std::nullopt};
                           open_chat_ = OpenChatView{open.chat, target::describe(chat), {}};
                       }
                       open_chat_->composer_text = open.text;
                   },
                   [&](const UiAction::ChooseChatForShare& share) { share_text_ = share.text; },
               },
               action.kind);
}

void App::viewport_input(zorvane_ui::Context& context) {
    zorvane_shell::WindowPlacement placement;
    if (settings_.window_width && settings_.window_height) {
        placement.size = zorvane_ui::Vec2{*settings_.window_width, *settings_.window_height};
    }
    if (settings_.window_x && settings_.window_y) {
        placement.position = zorvane_ui::Vec2{*settings_.window_x, *settings_.window_y};
    }
    placement.maximized = settings_.window_maximized;
    if (!zorvane_shell::shell::track_placement(placement, context)) return;

    settings_.window_width = placement.size ? std::optional(placement.size->x) : std::nullopt;
    settings_.window_height = placement.size ? std::optional(placement.size->y) : std::nullopt;
    settings_.window_x = placement.position ? std::optional(placement.position->x) : std::nullopt;
    settings_.window_y = placement.position ? std::optional(placement.position->y) : std::nullopt;
    settings_.window_maximized = placement.maximized;
    settings_changed_ = true;
}

void App::draw_viewports(zorvane_ui::Context&) {}

void App::complete_pending_notifiers() {}

void App::save_changed_settings() {
    if (settings_changed_) save_settings();
}

}  // namespace halvo
