#include "halvo_startup/run.hpp"

#include <iostream>
#include <optional>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "corvana_runtime/log.hpp"
#include "halvo_app/app.hpp"
#include "halvo_app/handoff.hpp"
#include "halvo_app/i18n.hpp"
#include "halvo_app/paths.hpp"
#include "halvo_app/settings.hpp"
#include "halvo_diagnostics/diagnostics.hpp"
#include "halvo_diagnostics/panic.hpp"
#include "halvo_instance/instance.hpp"
#include "halvo_instance/launch.hpp"
#include "halvo_startup/version.hpp"
#include "halvo_startup/waiting_update.hpp"
#include "halvo_text/target.hpp"
#include "halvo_theme/font_scan.hpp"
#include "halvo_update/installer.hpp"
#include "zorvane_log/logger.hpp"
#include "zorvane_shell/message_box.hpp"
#include "zorvane_shell/shell.hpp"

namespace halvo {

namespace fs = std::filesystem;
namespace log = corvana_runtime::log;
using zorvane_shell::StartFailure;

namespace {

constexpr std::string_view log_target = "halvo";

StartFailure setup_failure(std::string cause) {
    return StartFailure{StartFailure::Setup{std::move(cause)}};
}

void start_exit_installer(const AppDirs& dirs) {
    auto launch = update::take_exit_installer();
    if (!launch) return;
    auto started = update::start_installer(*launch, dirs.cache);
    if (!started) {
        log::error(log_target, "could not start the update installer: {}", started.error());
        return;
    }
    log::info(log_target, "started the update installer, Mivo starts again afterwards: {}",
              launch->relaunch);
}

}  // namespace

std::string default_log_filter(bool verbose) {
    if (verbose) return "info,halvo=debug,corvana=debug,corvana_core=debug";
    // The clipboard lives in Qt, whose messages do not pass through this logger.
    return "warn,halvo=info,zorvane_fonts=info,Client=info,zorvane_clipboard=error";
}

bool start_hidden_flag(const Cli& cli, bool target_given) {
    return (cli.start_hidden || cli.toast_activated) && !target_given;
}

std::string failure_text(const StartFailure& failure, const fs::path& log_file) {
    const std::string_view headline =
        failure.group() == StartFailure::Group::Graphics
            ? i18n::translate(
                  "Mivo could not start because the graphics driver does not offer OpenGL 2.1 or "
                  "newer, which Mivo needs to draw its window.\n\nInstall the current driver from "
                  "the maker of the graphics chip (Intel, AMD or NVIDIA). The Microsoft Basic "
                  "Display Adapter, some virtual machines and some remote desktop sessions offer "
                  "no usable OpenGL.")
            : i18n::translate("Mivo could not start.");
    const std::string details = fmt::format(fmt::runtime(i18n::translate("Details: {details}")),
                                            fmt::arg("details", failure.to_string()));
    const std::string log_line = fmt::format(fmt::runtime(i18n::translate("The log may say more: {path}")),
                                             fmt::arg("path", log_file.string()));
    return fmt::format("{}\n\n{}\n\n{}", headline, details, log_line);
}

std::expected<int, StartFailure> run(std::vector<std::string> args) {
    const Cli cli = Cli::parse(drop_embedding_args(std::move(args)));
    const AppDirs dirs = paths::app_dirs();
    const fs::path private_run = paths::private_run_folder(dirs);

    if (cli.command == Subcommand::ReloadThemes) {
        const auto run_folder = instance::open_run_folder(dirs.run, private_run, false);
        return reload_themes(run_folder ? run_folder->path() : dirs.run, std::cerr);
    }

    std::optional<target::Target> target;
    if (cli.target) {
        target = target::parse(*cli.target);
        if (!target) {
            std::cerr << "Mivo cannot read a phone number from " << *cli.target << '\n';
            return 2;
        }
    }

    // The single-instance step comes before logging: a launch that only hands its request over
    // creates no log file and no folders.
    zorvane_shell::ShellHandle handle;
    const std::string request = launch_request(target, cli.start_hidden, cli.toast_activated);
    // A link or another user's folder in place of the run folder is passed over for the private
    // one, so that this copy keeps its single-instance guard.
    const instance::RunFolder run_folder = instance::open_run_folder(dirs.run, private_run);
    instance::StartOutcome outcome =
        instance::start_listener(run_folder, [handle] { handle.wake(); }, request);
    if (auto hand_off = after_start(
            outcome, {cli.target.has_value(), cli.start_hidden, cli.toast_activated})) {
        return finish_hand_off(*hand_off, run_folder ? run_folder->path() : dirs.run, std::cerr);
    }
    // Held until the shell has returned; released on every way out of this function.
    auto marker = handoff::single_instance(run_folder);

    if (auto moved = paths::migrate_legacy(dirs); !moved) {
        return std::unexpected(setup_failure(moved.error().to_string()));
    }
    for (const fs::path& folder : {dirs.config, dirs.state, dirs.cache}) {
        std::error_code error;
        fs::create_directories(folder, error);
        if (error) {
            return std::unexpected(
                setup_failure(fmt::format("{}: {}", folder.string(), error.message())));
        }
    }

    auto config = zorvane_log::LogConfig::make(std::string(app_name), std::string(app_version));
    config.default_filter = default_log_filter(cli.verbose);
    config.panic_file = paths::panic_file(dirs);
    config.message_hook = log_message_hook;
    config.log_file = paths::log_file(dirs);
    if (zorvane_log::logger::init(std::move(config))) {
        return std::unexpected(setup_failure("a logger is already installed"));
    }
    panic::install_hook();

    if (install_waiting_update(dirs.cache, cli)) return 0;

    if (auto moved = paths::migrate_account_files(dirs); !moved) {
        log::error(log_target, "could not move the linked account into its folder: {}",
                   moved.error().to_string());
        return std::unexpected(setup_failure(moved.error().to_string()));
    }

    Settings settings = Settings::load(paths::settings_file(dirs));
    theme::start_font_scan(settings.font);
    i18n::set_current_language(settings.interface_language.value_or(i18n::language_from_system()));

    auto app = App::make(handle, dirs, std::move(settings), true);
    if (!app) return std::unexpected(setup_failure(app.error().to_string()));
    (*app)->attach_instance_queue(outcome.queue());
    if (target) (*app)->queue_target(*target);

    const bool start_hidden = start_hidden_flag(cli, target.has_value());
    auto shell = zorvane_shell::shell::run(std::move(*app), handle, start_hidden);
    if (!shell) return std::unexpected(std::move(shell.error()));

    outcome.release_guard();
    marker.reset();
    start_exit_installer(dirs);
    return 0;
}

int main_entry(std::vector<std::string> args) {
    auto ended = run(std::move(args));
    if (ended) return *ended;

    const fs::path log_file = paths::log_file(paths::app_dirs());
    zorvane_shell::message_box::show_error("Mivo", failure_text(ended.error(), log_file));
    std::cerr << "Error: " << ended.error().to_string() << '\n';
    return 1;
}

}  // namespace halvo
