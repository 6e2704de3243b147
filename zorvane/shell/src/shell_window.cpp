#include "zorvane_shell/shell_window.hpp"

#include <utility>

#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "zorvane_shell/monitor.hpp"

namespace zorvane_shell {

ShellWindow::ShellWindow(WindowLease lease) : lease_(std::move(lease)) {}

ShellWindow::~ShellWindow() {
    lease_.release();
    badge_.taskbar_list.reset();
    // The COM apartment would be left here when this window entered it; no platform with
    // taskbar badges is built yet, so `badge_.com` never says so.
}

void ShellWindow::frame_logic(zorvane_ui::Context& context, const Frame& frame) {
    if (!placement_checked_) {
        placement_checked_ = true;
        window::ensure_on_monitor(context, frame);
    }
    ShellApp& app = lease_.app();
    app.update(context);
    app.viewport_input(context);
    update_badge(context, frame, app);
}

void ShellWindow::update_badge(zorvane_ui::Context& context, const Frame& frame, ShellApp& app) {
    if (!frame.native_window) return;
    const auto count = app.badge_count();
    if (!count) return;
    const auto handle = frame.native_window->win32_handle();
    if (!handle) return;

    if (!badge_.subclass_attempted) {
        badge_.subclass_attempted = true;
        if (!badge::watch_taskbar_button(*handle))
            corvana_runtime::log::debug("halvo::notify::badge_windows",
                                        "could not watch for a recreated taskbar button");
    }
    if (badge::take_recreated_button() == handle) badge_.reset_for_recreated_button();

    if (const auto again = app.update_taskbar(badge_, *handle, *count)) {
        const auto now = corvana_runtime::time::provider().now();
        using zorvane_ui::Duration;
        context.request_repaint_after(
            *again > now ? std::chrono::duration_cast<Duration>(*again - now) : Duration::zero());
    }
}

void ShellWindow::frame_ui(zorvane_ui::Context& context) {
    ShellApp& app = lease_.app();
    app.draw_viewports(context);
    app.complete_pending_notifiers();
}

void ShellWindow::exit_hook() {
    lease_.app().save_changed_settings();
}

}  // namespace zorvane_shell
