#pragma once

// Handing the start to a downloaded update before anything else of the application runs.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <string>

#include <halvo_update/installer.hpp>

#include "halvo_startup/cli.hpp"

namespace halvo {

// What the decision reads from outside the updates folder; tests put fakes here.
struct WaitingUpdateHooks {
    std::function<std::uint64_t()> now;  // whole seconds since 1970, 0 for an earlier clock
    std::function<bool()> installed;     // `update::install_kind`
    std::function<std::expected<void, std::string>(const update::InstallerLaunch&,
                                                   const std::filesystem::path& cache_dir)>
        start_installer;  // `update::start_installer`

    // The system clock, the program's own install kind and the real installer start.
    static WaitingUpdateHooks system();
};

// Gives a waiting update its chance to install at start. True when this process must end now:
// its installer was started, or one started less than 60 seconds ago is still at work. Never
// installs for a portable copy, for a start made by the installer (`after_update`), for a start
// that was asked to open a chat or deliver a toast answer, or after two attempts; removes a
// record that is not newer than this version.
bool install_waiting_update(const std::filesystem::path& cache_dir, const Cli& cli);
bool install_waiting_update(const std::filesystem::path& cache_dir, const Cli& cli,
                            const WaitingUpdateHooks& hooks);

}  // namespace halvo
