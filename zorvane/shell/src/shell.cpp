#include "zorvane_shell/shell.hpp"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <iterator>
#include <utility>

#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "fatal.hpp"
#include "zorvane/app_id.hpp"
#include "zorvane_icons/icon.hpp"
#include "zorvane_icons/svg.hpp"
#include "zorvane_shell/app_slot.hpp"
#include "zorvane_shell/placement.hpp"
#include "zorvane_shell/shell_window.hpp"

namespace zorvane_shell::shell {
namespace {

constexpr std::uint32_t icon_side = 128;

std::optional<float> parse_float(std::string_view text) {
    float value = 0.0f;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

enum class Next { OpenWindow, Hidden, End };

// Reads the state's verdict after its window has closed.
Next after_window(AppSlot& slot) {
    auto app = slot.borrow();
    if (!app) {
        corvana_runtime::log::error("zorvane_shell",
                                    "the window closed without returning the app state");
        return Next::End;
    }
    if (app->quit_requested()) return Next::End;
    // A restart keeps everything, detached windows included: no background hook.
    if (app->window_restart_requested()) return Next::OpenWindow;
    if (app->runs_hidden()) return Next::Hidden;
    return Next::End;
}

// Runs the application without a window until it wants one again or quits.
Next run_hidden(AppSlot& slot, const ShellHandle& handle) {
    zorvane_ui::Context windowless;
    {
        auto app = slot.borrow();
        if (app) app->enter_background();
    }
    for (;;) {
        std::optional<std::chrono::nanoseconds> wait;
        {
            auto app = slot.borrow();
            if (!app) return Next::End;
            app->update(windowless);
            // Quitting wins over a window request of the same pass.
            if (app->quit_requested()) return Next::End;
            if (app->window_requested()) return Next::OpenWindow;
            wait = app->next_wakeup(corvana_runtime::time::provider().now());
        }
        handle.wait_for_wake(wait.value_or(ShellHandle::no_limit));
    }
}

// Opens one window, lends it the state and waits until it has closed.
std::expected<void, StartFailure> run_window(AppSlot& slot, const ShellHandle& handle,
                                             WindowRunner& runner,
                                             std::span<const std::string> arguments) {
    WindowOptions options;
    {
        auto app = slot.borrow();
        if (!app) fatal("the app waits in the shell until the window takes it");
        options = window_options(app->saved_window_place(), arguments);
    }
    options.icon = app_icon();

    // The creation step's own references; dropped once the window holds the state.
    auto creation_slot = std::make_shared<std::optional<AppSlot>>(slot);
    auto creation_handle = std::make_shared<std::optional<ShellHandle>>(handle);
    const WindowCreator create = [creation_slot, creation_handle](
                                     zorvane_ui::Context& context) -> std::unique_ptr<WindowApp> {
        if (!*creation_slot) fatal("the shell hands out one lease per window");
        if (*creation_handle) (*creation_handle)->attach_context(context);
        std::unique_ptr<ShellApp> state;
        {
            auto app = (*creation_slot)->borrow();
            if (!app) fatal("the shell hands out one lease per window");
            state = std::move(app.state());
        }
        WindowLease lease(std::move(state), **creation_slot);
        creation_slot->reset();
        creation_handle->reset();
        lease.app().setup_ui(context);
        return std::make_unique<ShellWindow>(std::move(lease));
    };

    auto ran = runner.run_window(options, create);
    // The window is gone either way; its context must not take wakes any more.
    handle.detach_context();
    return ran;
}

}  // namespace

std::optional<zorvane_ui::Vec2> demo_size(std::span<const std::string> arguments) {
    const auto flag = std::find(arguments.begin(), arguments.end(), "--demo-size");
    if (flag == arguments.end() || std::next(flag) == arguments.end()) return std::nullopt;
    const std::string_view value = *std::next(flag);
    const auto x = value.find('x');
    if (x == std::string_view::npos) return std::nullopt;
    const auto width = parse_float(value.substr(0, x));
    const auto height = parse_float(value.substr(x + 1));
    if (!width || !height) return std::nullopt;
    return zorvane_ui::Vec2{*width, *height};
}

WindowOptions window_options(const SavedWindowPlace& saved,
                             std::span<const std::string> arguments) {
    WindowOptions options{
        .title = "Mivo",
        .app_name = "Halvo",
        .app_id = zorvane::app_id::resolve("halvo"),
        .inner_size = demo_size(arguments).value_or(default_inner_size),
        .min_inner_size = min_inner_size,
        .position = std::nullopt,
        .maximized = saved.maximized,
        .icon = {},
    };
    if (saved.width && saved.height && valid_window_size(*saved.width, *saved.height))
        options.inner_size = {*saved.width, *saved.height};
    if (saved.x && saved.y && valid_window_position(*saved.x, *saved.y))
        options.position = zorvane_ui::Vec2{*saved.x, *saved.y};
    return options;
}

zorvane_ui::RgbaImage app_icon() {
    auto pixels = zorvane_icons::svg::rasterize(zorvane_icons::app_icon_svg(), icon_side);
    if (!pixels) pixels = zorvane_icons::icon::fallback_disc(icon_side);
    return zorvane_ui::RgbaImage{icon_side, icon_side, std::move(*pixels)};
}

std::vector<std::string> process_arguments() {
    std::ifstream file("/proc/self/cmdline", std::ios::binary);
    std::vector<std::string> arguments;
    for (std::string argument; std::getline(file, argument, '\0');)
        arguments.push_back(std::move(argument));
    return arguments;
}

std::expected<void, StartFailure> run_with(std::unique_ptr<ShellApp> app, ShellHandle handle,
                                           bool start_hidden, WindowRunner& runner,
                                           std::span<const std::string> arguments) {
    AppSlot slot(std::move(app));
    Next next = Next::OpenWindow;
    {
        auto state = slot.borrow();
        if (start_hidden && state && state->can_start_hidden()) {
            state->window_close_requested();
            next = Next::Hidden;
        }
    }
    while (next != Next::End) {
        if (next == Next::OpenWindow) {
            if (auto ran = run_window(slot, handle, runner, arguments); !ran)
                return std::unexpected(std::move(ran.error()));
            next = after_window(slot);
        } else {
            next = run_hidden(slot, handle);
        }
    }

    std::unique_ptr<ShellApp> state;
    {
        auto borrow = slot.borrow();
        state = std::move(borrow.state());
    }
    if (state) {
        state->shutdown();
        state.reset();
    }
    return {};
}

std::expected<void, StartFailure> run(std::unique_ptr<ShellApp> app, ShellHandle handle,
                                      bool start_hidden) {
    const std::vector<std::string> arguments = process_arguments();
    const auto runner = make_desktop_window_runner();
    return run_with(std::move(app), std::move(handle), start_hidden, *runner, arguments);
}

}  // namespace zorvane_shell::shell
