#include "halvo_update/installer.hpp"

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <gtest/gtest.h>

#include "halvo_update/pending.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::update {
namespace {

namespace fs = std::filesystem;

std::uint64_t seconds_now() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

Pending waiting() {
    return {.version = "1.6.0",
            .published = 1,
            .file_name = "halvo-setup",
            .size = 0,
            .sha256 = std::string(64, '0'),
            .url = "u",
            .attempts = 0,
            .attempted_at = std::nullopt};
}

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(InstallerArgs, SwitchesInTheirOrder) {
    const fs::path log = "/cache/updates/setup.log";
    EXPECT_EQ(installer_args({"/i", true, true}, 4242, log),
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                        "/WAITPID=4242", "/LOG=/cache/updates/setup.log",
                                        "/RELAUNCH=1", "/RELAUNCHHIDDEN=1"}));
    EXPECT_EQ(installer_args({"/i", false, false}, 7, log),
              (std::vector<std::string>{"/VERYSILENT", "/SUPPRESSMSGBOXES", "/NORESTART",
                                        "/WAITPID=7", "/LOG=/cache/updates/setup.log"}));
}

TEST(StartInstaller, CountsTheAttemptAndStartsTheInstallerWithItsSwitches) {
    const mivo_test_service::TempDir cache;
    const fs::path folder = updates_dir(cache.path());
    ASSERT_TRUE(write_pending(cache.path(), waiting()).has_value());
    // The installer writes each argument it got on a line of its own; a name with a blank and a
    // quote shows that no shell reads the command line.
    const fs::path installer = folder / "halvo setup \"1\"";
    mivo_test_service::write_file(installer,
                     "#!/bin/sh\nfor a in \"$0\" \"$@\"; do echo \"$a\"; done > \"$(dirname "
                     "\"$0\")/args.txt\"\n");
    fs::permissions(installer, fs::perms::owner_all);

    const std::uint64_t before = seconds_now();
    const auto started = start_installer({installer, true, false}, cache.path());
    ASSERT_TRUE(started.has_value()) << started.error();
    int status = 0;
    ASSERT_GT(::waitpid(-1, &status, 0), 0);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);

    EXPECT_EQ(lines_of(mivo_test_service::read_file(folder / "args.txt")),
              (std::vector<std::string>{installer.string(), "/VERYSILENT", "/SUPPRESSMSGBOXES",
                                        "/NORESTART", "/WAITPID=" + std::to_string(::getpid()),
                                        "/LOG=" + (folder / "setup.log").string(), "/RELAUNCH=1"}));
    const auto pending = read_pending(cache.path());
    ASSERT_TRUE(pending.has_value());
    EXPECT_EQ(pending->attempts, 1u);
    ASSERT_TRUE(pending->attempted_at.has_value());
    EXPECT_GE(*pending->attempted_at, before);
    EXPECT_LE(*pending->attempted_at, seconds_now());
}

TEST(StartInstaller, AFailedStartStillCountsAsAnAttempt) {
    const mivo_test_service::TempDir cache;
    ASSERT_TRUE(write_pending(cache.path(), waiting()).has_value());
    const auto started =
        start_installer({updates_dir(cache.path()) / "missing", true, false}, cache.path());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "could not start the installer: No such file or directory");
    EXPECT_EQ(read_pending(cache.path())->attempts, 1u);
}

TEST(StartInstaller, NothingStartsWithoutARecord) {
    const mivo_test_service::TempDir cache;
    const fs::path marker = cache.path() / "ran";
    const fs::path installer = cache.path() / "installer";
    mivo_test_service::write_file(installer, "#!/bin/sh\ntouch \"" + marker.string() + "\"\n");
    fs::permissions(installer, fs::perms::owner_all);

    const auto started = start_installer({installer, true, false}, cache.path());
    ASSERT_FALSE(started.has_value());
    EXPECT_EQ(started.error(), "could not note the update attempt: no update is waiting");
    EXPECT_FALSE(fs::exists(marker));
}

TEST(ExitInstaller, SlotIsEmptyUntilSetAndEmptiedByTaking) {
    EXPECT_EQ(take_exit_installer(), std::nullopt);
    set_exit_installer({"/a", true, false});
    set_exit_installer({"/b", false, true});  // a later plan replaces an earlier one
    EXPECT_EQ(take_exit_installer(), (InstallerLaunch{"/b", false, true}));
    EXPECT_EQ(take_exit_installer(), std::nullopt);
}

}  // namespace
}  // namespace halvo::update
