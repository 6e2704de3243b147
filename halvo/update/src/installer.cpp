#include "halvo_update/installer.hpp"

#include <spawn.h>
#include <sys/types.h>
#include <unistd.h>

#include <mutex>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "halvo_update/pending.hpp"

extern char** environ;

namespace halvo::update {

namespace {

struct SpawnAttributes {
    SpawnAttributes() { posix_spawnattr_init(&value); }
    ~SpawnAttributes() { posix_spawnattr_destroy(&value); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
    posix_spawnattr_t value;
};

struct SpawnActions {
    SpawnActions() { posix_spawn_file_actions_init(&value); }
    ~SpawnActions() { posix_spawn_file_actions_destroy(&value); }
    SpawnActions(const SpawnActions&) = delete;
    SpawnActions& operator=(const SpawnActions&) = delete;
    posix_spawn_file_actions_t value;
};

std::string start_failure(int error) {
    return fmt::format("could not start the installer: {}",
                       std::error_code(error, std::generic_category()).message());
}

std::mutex exit_slot_mutex;
std::optional<InstallerLaunch> exit_slot;

}  // namespace

std::vector<std::string> installer_args(const InstallerLaunch& launch, std::int64_t pid,
                                        const std::filesystem::path& log_file) {
    std::vector<std::string> args = {
        "/VERYSILENT",
        "/SUPPRESSMSGBOXES",
        "/NORESTART",
        fmt::format("/WAITPID={}", pid),
        "/LOG=" + log_file.string(),
    };
    if (launch.relaunch) args.emplace_back("/RELAUNCH=1");
    if (launch.relaunch_hidden) args.emplace_back("/RELAUNCHHIDDEN=1");
    return args;
}

std::expected<void, std::string> start_installer(const InstallerLaunch& launch,
                                                 const std::filesystem::path& cache_dir) {
    if (auto noted = record_attempt(cache_dir, unix_seconds_now()); !noted)
        return std::unexpected(
            fmt::format("could not note the update attempt: {}", noted.error().text));

    const std::string program = launch.installer.string();
    std::vector<std::string> args =
        installer_args(launch, ::getpid(), updates_dir(cache_dir) / "setup.log");
    std::vector<char*> argv;
    argv.reserve(args.size() + 2);
    argv.push_back(const_cast<char*>(program.c_str()));
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    SpawnAttributes attributes;
    // A session of its own: the installer outlives us and must not get our terminal's signals.
    if (const int error = posix_spawnattr_setflags(&attributes.value, POSIX_SPAWN_SETSID))
        return std::unexpected(start_failure(error));
    SpawnActions actions;
    // Only the standard three descriptors go along; locks and sockets of ours stay ours.
    if (const int error = posix_spawn_file_actions_addclosefrom_np(&actions.value, 3))
        return std::unexpected(start_failure(error));

    pid_t child = 0;
    if (const int error = posix_spawn(&child, program.c_str(), &actions.value, &attributes.value,
                                      argv.data(), environ))
        return std::unexpected(start_failure(error));
    return {};
}

void set_exit_installer(InstallerLaunch launch) {
    const std::lock_guard lock(exit_slot_mutex);
    exit_slot = std::move(launch);
}

std::optional<InstallerLaunch> take_exit_installer() {
    const std::lock_guard lock(exit_slot_mutex);
    return std::exchange(exit_slot, std::nullopt);
}

}  // namespace halvo::update
