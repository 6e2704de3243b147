#include "halvo_startup/waiting_update.hpp"

#include <corvana_runtime/log.hpp>
#include <halvo_update/install_kind.hpp>
#include <halvo_update/pending.hpp>
#include <halvo_update/verify.hpp>
#include <halvo_update/version.hpp>

#include "halvo_startup/version.hpp"

namespace halvo {

namespace {

namespace log = corvana_runtime::log;

constexpr std::string_view log_target = "halvo";
// How long an installer started at an earlier start is taken to be still at work.
constexpr std::uint64_t installer_grace_seconds = 60;

}  // namespace

WaitingUpdateHooks WaitingUpdateHooks::system() {
    return {
        [] { return update::unix_seconds_now(); },
        [] { return update::install_kind(); },
        [](const update::InstallerLaunch& launch, const std::filesystem::path& cache_dir) {
            return update::start_installer(launch, cache_dir);
        },
    };
}

bool install_waiting_update(const std::filesystem::path& cache_dir, const Cli& cli) {
    return install_waiting_update(cache_dir, cli, WaitingUpdateHooks::system());
}

bool install_waiting_update(const std::filesystem::path& cache_dir, const Cli& cli,
                            const WaitingUpdateHooks& hooks) {
    // Most starts find no record; they need not look at the program folder or the clock.
    const auto pending = update::read_pending(cache_dir);
    if (!pending || !hooks.installed()) return false;

    // Before the flags: an outdated record goes whatever this start was asked to do.
    if (!update::version_newer(pending->version, app_version)) {
        log::info(log_target,
                  "removing the waiting update {}, which is not newer than this version",
                  pending->version);
        update::discard_pending(cache_dir);
        return false;
    }
    if (cli.after_update) return false;

    // Before the target and toast tests: a second start while the installer works ends quietly.
    const std::uint64_t now = hooks.now();
    if (pending->attempted_at && now >= *pending->attempted_at &&
        now - *pending->attempted_at < installer_grace_seconds) {
        log::info(log_target, "an installer started a moment ago still runs, leaving quietly");
        return true;
    }
    if (cli.target || cli.toast_activated || pending->attempts > 1) return false;

    if (auto verified = update::verify_pending(cache_dir, *pending); !verified) {
        log::info(log_target, "the waiting update is not installed: {}", verified.error());
        return false;
    }

    const update::InstallerLaunch launch{update::updates_dir(cache_dir) / pending->file_name, true,
                                         cli.start_hidden};
    if (auto started = hooks.start_installer(launch, cache_dir); !started) {
        log::error(log_target, "could not start the update installer: {}", started.error());
        return false;
    }
    log::info(log_target, "started the update installer");
    return true;
}

}  // namespace halvo
