#pragma once

// Starting the update installer, a separate program that replaces this one once it has ended.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace halvo::update {

struct InstallerLaunch {
    std::filesystem::path installer;  // the installer file (updates folder + its name)
    bool relaunch = false;            // start the program again when done
    bool relaunch_hidden = false;     // ... in the tray, without a window

    friend bool operator==(const InstallerLaunch&, const InstallerLaunch&) = default;
};

// The installer's switches, one argument each: quiet install, no system restart, wait for
// process `pid` to end, write the log to `log_file`, and the relaunch wishes.
std::vector<std::string> installer_args(const InstallerLaunch& launch, std::int64_t pid,
                                        const std::filesystem::path& log_file);

// Counts the attempt in the waiting update's record first (so a start that fails still counts),
// then starts the installer as a child process in a session of its own, with the switches as its
// argument vector (no shell), "setup.log" in the updates folder as its log and no descriptor of
// ours but the standard three. Does not wait for it. Failure sentences: "could not note the update
// attempt: {}" and "could not start the installer: {}".
std::expected<void, std::string> start_installer(const InstallerLaunch& launch,
                                                 const std::filesystem::path& cache_dir);

// The installer the program is to start once it has ended: one process-wide slot, empty at start.
void set_exit_installer(InstallerLaunch launch);
// Takes the launch out of the slot, leaving it empty.
std::optional<InstallerLaunch> take_exit_installer();

}  // namespace halvo::update
