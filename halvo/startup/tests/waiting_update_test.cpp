#include "halvo_startup/waiting_update.hpp"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <halvo_update/pending.hpp>

#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/sha256.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t now = 1'700'000'000;
constexpr std::string_view installer_bytes = "the installer";
constexpr const char* installer_name = "halvo-1.6.0-setup";

using mivo_test_service::sha256_hex;

Cli flags(bool start_hidden, bool toast_activated, bool after_update,
          std::optional<std::string> target = std::nullopt) {
    Cli cli;
    cli.start_hidden = start_hidden;
    cli.toast_activated = toast_activated;
    cli.after_update = after_update;
    cli.target = std::move(target);
    return cli;
}

struct Record {
    std::string version;
    std::uint32_t attempts;
    std::optional<std::uint64_t> attempted_at;
    std::string file_name;
    std::string file_bytes;  // what lies in the updates folder; empty: nothing
};

Record record(std::string version = "1.6.0", std::uint32_t attempts = 0,
              std::optional<std::uint64_t> attempted_at = std::nullopt) {
    return {std::move(version), attempts, attempted_at, installer_name,
            std::string(installer_bytes)};
}

Record with_file(std::string file_name, std::string file_bytes) {
    Record changed = record();
    changed.file_name = std::move(file_name);
    changed.file_bytes = std::move(file_bytes);
    return changed;
}

// The checks of a start, in their order: each row passes the earlier ones.
TEST(WaitingUpdate, ChecksInTheirOrder) {
    using Launch = update::InstallerLaunch;
    const std::string not_newer_log =
        "info halvo: removing the waiting update 1.5.0, which is not newer than this version";
    const std::string still_runs_log =
        "info halvo: an installer started a moment ago still runs, leaving quietly";
    const std::string started_log = "info halvo: started the update installer";
    const Launch launch{installer_name, true, false};  // its folder is added below
    const Launch hidden{installer_name, true, true};
    const Cli plain;
    const Cli after_update = flags(false, false, true);
    const Cli with_chat = flags(false, false, false, "5511999999999");
    struct Case {
        const char* name;
        std::optional<Record> record;
        bool installed;
        Cli cli;
        bool start_fails;
        // Expected:
        bool ends;
        std::optional<Launch> launch;
        bool record_stays;
        std::vector<std::string> log;
    };
    const Case cases[] = {
        // name, record, installed, cli, start fails, ends, launch, record stays, log
        {"no record", std::nullopt, true, plain, false, false, std::nullopt, false, {}},
        {"portable copy", record(), false, plain, false, false, std::nullopt, true, {}},
        {"portable copy keeps even an old record",
         record("1.0.0"),
         false,
         plain,
         false,
         false,
         std::nullopt,
         true,
         {}},
        {"same version",
         record("1.5.0"),
         true,
         plain,
         false,
         false,
         std::nullopt,
         false,
         {not_newer_log}},
        {"old version goes even after an update",
         record("1.5.0"),
         true,
         after_update,
         false,
         false,
         std::nullopt,
         false,
         {not_newer_log}},
        {"started by the installer",
         record(),
         true,
         after_update,
         false,
         false,
         std::nullopt,
         true,
         {}},
        {"30 s after an attempt",
         record("1.6.0", 1, now - 30),
         true,
         plain,
         false,
         true,
         std::nullopt,
         true,
         {still_runs_log}},
        {"30 s after an attempt, with a chat",
         record("1.6.0", 1, now - 30),
         true,
         with_chat,
         false,
         true,
         std::nullopt,
         true,
         {still_runs_log}},
        {"30 s after an attempt, started by the installer",
         record("1.6.0", 1, now - 30),
         true,
         after_update,
         false,
         false,
         std::nullopt,
         true,
         {}},
        {"60 s after an attempt",
         record("1.6.0", 1, now - 60),
         true,
         plain,
         false,
         true,
         launch,
         true,
         {started_log}},
        {"attempt in the future",
         record("1.6.0", 1, now + 5),
         true,
         plain,
         false,
         true,
         launch,
         true,
         {started_log}},
        {"chat target", record(), true, with_chat, false, false, std::nullopt, true, {}},
        {"toast answer",
         record(),
         true,
         flags(false, true, false),
         false,
         false,
         std::nullopt,
         true,
         {}},
        {"two attempts made",
         record("1.6.0", 2, now - 3600),
         true,
         plain,
         false,
         false,
         std::nullopt,
         true,
         {}},
        {"installer does not match",
         with_file(installer_name, "another installer"),
         true,
         plain,
         false,
         false,
         std::nullopt,
         true,
         {"info halvo: the waiting update is not installed: the data is larger than the 13 bytes "
          "expected"}},
        {"installer missing",
         with_file(installer_name, ""),
         true,
         plain,
         false,
         false,
         std::nullopt,
         true,
         {"info halvo: the waiting update is not installed: could not open the update: No such "
          "file or directory"}},
        // A record naming a file outside the updates folder is no record at all.
        {"path-like file name",
         with_file("../halvo-1.6.0-setup", std::string(installer_bytes)),
         true,
         plain,
         false,
         false,
         std::nullopt,
         true,
         {}},
        {"plain start", record(), true, plain, false, true, launch, true, {started_log}},
        {"login start relaunches hidden",
         record("1.6.0", 1),
         true,
         flags(true, false, false),
         false,
         true,
         hidden,
         true,
         {started_log}},
        {"installer cannot start",
         record(),
         true,
         plain,
         true,
         false,
         launch,
         true,
         {"error halvo: could not start the update installer: could not start the installer: "
          "Permission denied"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const mivo_test_service::TempDir cache;
        const fs::path updates = update::updates_dir(cache.path());
        if (c.record) {
            const update::Pending pending{.version = c.record->version,
                                          .published = 1,
                                          .file_name = c.record->file_name,
                                          .size = installer_bytes.size(),
                                          .sha256 = sha256_hex(installer_bytes),
                                          .url = "https://updates.example/linux/halvo",
                                          .attempts = c.record->attempts,
                                          .attempted_at = c.record->attempted_at};
            ASSERT_TRUE(update::write_pending(cache.path(), pending).has_value());
            if (!c.record->file_bytes.empty())
                mivo_test_service::write_file(updates / installer_name, c.record->file_bytes);
            // The file a path-like name would reach.
            mivo_test_service::write_file(cache.path() / installer_name, installer_bytes);
        }
        std::vector<update::InstallerLaunch> launches;
        const WaitingUpdateHooks hooks{
            [] { return now; }, [&] { return c.installed; },
            [&](const update::InstallerLaunch& launch,
                const fs::path& cache_dir) -> std::expected<void, std::string> {
                EXPECT_EQ(cache_dir, cache.path());
                launches.push_back(launch);
                if (c.start_fails)
                    return std::unexpected(
                        std::string("could not start the installer: Permission denied"));
                return {};
            }};

        const mivo_test_service::LogCapture log;
        EXPECT_EQ(install_waiting_update(cache.path(), c.cli, hooks), c.ends);

        std::vector<update::InstallerLaunch> expected;
        if (c.launch)
            expected.push_back(
                {updates / c.launch->installer, c.launch->relaunch, c.launch->relaunch_hidden});
        EXPECT_EQ(launches, expected);
        EXPECT_EQ(fs::exists(updates / "pending.json"), c.record_stays);
        if (c.record && !c.record->file_bytes.empty()) {
            EXPECT_EQ(fs::exists(updates / installer_name), c.record_stays);
        }
        EXPECT_EQ(log.lines(), c.log);
    }
}

// The outdated record is found through a linked updates folder, but removing it must not empty
// the folder the link points to.
TEST(WaitingUpdate, OutdatedRecordInALinkedFolderRemovesNothingThere) {
    const mivo_test_service::TempDir cache;
    const mivo_test_service::TempDir elsewhere;
    update::Pending pending{"1.0.0",
                            1,
                            installer_name,
                            installer_bytes.size(),
                            sha256_hex(installer_bytes),
                            "https://updates.example/setup",
                            0,
                            std::nullopt};
    ASSERT_TRUE(update::write_pending(elsewhere.path(), pending).has_value());
    const fs::path target = update::updates_dir(elsewhere.path());
    mivo_test_service::write_file(target / "notes.txt", "mine");
    mivo_test_service::write_file(target / "photos" / "a.jpg", "mine");
    fs::create_symlink(target, update::updates_dir(cache.path()));

    const WaitingUpdateHooks hooks{
        [] { return now; }, [] { return true; },
        [](const update::InstallerLaunch&, const fs::path&) -> std::expected<void, std::string> {
            return {};
        }};
    const mivo_test_service::LogCapture log;
    EXPECT_FALSE(install_waiting_update(cache.path(), Cli{}, hooks));
    EXPECT_TRUE(fs::exists(target / "pending.json"));
    EXPECT_EQ(mivo_test_service::read_file(target / "notes.txt"), "mine");
    EXPECT_EQ(mivo_test_service::read_file(target / "photos" / "a.jpg"), "mine");
}

}  // namespace
}  // namespace halvo
