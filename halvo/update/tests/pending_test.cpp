#include "halvo_update/pending.hpp"

#include <unistd.h>

#include <algorithm>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "halvo_update/update_json.hpp"
#include "halvo_update/verify.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/sha256.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::update {
namespace {

namespace fs = std::filesystem;
using mivo_test_service::read_file;
using mivo_test_service::sha256_hex;
using mivo_test_service::TempDir;
using mivo_test_service::write_file;

// The names in a folder, sorted.
std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

Pending record_for(std::string_view installer) {
    return {.version = "1.6.0",
            .published = 7,
            .file_name = "halvo-setup",
            .size = installer.size(),
            .sha256 = sha256_hex(installer),
            .url = "https://updates.example/linux/halvo-setup",
            .attempts = 0,
            .attempted_at = std::nullopt};
}

TEST(PendingFolder, UpdatesFolderLiesInTheCacheFolder) {
    EXPECT_EQ(updates_dir("/c"), fs::path("/c/updates"));
}

TEST(PendingFolder, WrittenRecordReadsBack) {
    const TempDir cache;
    const auto pending = record_for("data");
    ASSERT_TRUE(write_pending(cache.path(), pending).has_value());
    EXPECT_FALSE(fs::exists(updates_dir(cache.path()) / "pending.json.part"));
    EXPECT_EQ(read_file(updates_dir(cache.path()) / "pending.json"),
              update_json::write_pending(pending));
    EXPECT_EQ(read_pending(cache.path()), pending);
}

TEST(PendingFolder, RecordsThatCannotBeTrustedCountAsNone) {
    struct Case {
        std::string name;
        std::string sha256;
        std::string file_name;
    };
    const std::string good_sha = std::string(64, 'c');
    const Case cases[] = {
        {"upper-case digest", std::string(64, 'C'), "halvo-setup"},
        {"short digest", std::string(63, 'c'), "halvo-setup"},
        {"parent folder", good_sha, "../halvo-setup"},
        {"sub-folder", good_sha, "sub/halvo-setup"},
        {"absolute path", good_sha, "/usr/bin/env"},
        {"empty name", good_sha, ""},
        {"hidden name", good_sha, ".halvo-setup"},
        {"two dots inside", good_sha, "halvo..setup"},
        {"blank", good_sha, "halvo setup"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir cache;
        auto pending = record_for("data");
        pending.sha256 = c.sha256;
        pending.file_name = c.file_name;
        ASSERT_TRUE(write_pending(cache.path(), pending).has_value());
        EXPECT_EQ(read_pending(cache.path()), std::nullopt);
    }
    const TempDir cache;
    EXPECT_EQ(read_pending(cache.path()), std::nullopt);  // no folder at all
    write_file(updates_dir(cache.path()) / "pending.json", "{\"version\": ");
    EXPECT_EQ(read_pending(cache.path()), std::nullopt);
}

TEST(PendingFolder, AttemptIsCountedAndTimed) {
    const TempDir cache;
    auto pending = record_for("data");
    ASSERT_TRUE(write_pending(cache.path(), pending).has_value());
    ASSERT_TRUE(record_attempt(cache.path(), 1000).has_value());
    ASSERT_TRUE(record_attempt(cache.path(), 2000).has_value());
    auto read = read_pending(cache.path());
    ASSERT_TRUE(read.has_value());
    EXPECT_EQ(read->attempts, 2u);
    EXPECT_EQ(read->attempted_at, 2000u);

    pending.attempts = std::numeric_limits<std::uint32_t>::max();
    ASSERT_TRUE(write_pending(cache.path(), pending).has_value());
    ASSERT_TRUE(record_attempt(cache.path(), 3000).has_value());
    read = read_pending(cache.path());
    EXPECT_EQ(read->attempts, std::numeric_limits<std::uint32_t>::max());
    EXPECT_EQ(read->attempted_at, 3000u);
}

TEST(PendingFolder, AttemptWithoutRecordFails) {
    const TempDir cache;
    const auto noted = record_attempt(cache.path(), 1000);
    ASSERT_FALSE(noted.has_value());
    EXPECT_EQ(noted.error().text, "no update is waiting");
    EXPECT_EQ(noted.error().code, std::errc::no_such_file_or_directory);
}

TEST(PendingFolder, CleaningKeepsWhatTheRecordNeeds) {
    const TempDir cache;
    const fs::path folder = updates_dir(cache.path());
    ASSERT_TRUE(write_pending(cache.path(), record_for("data")).has_value());
    for (const char* name : {"halvo-setup", "setup.log", "halvo-setup.part", "halvo-old-setup",
                             "pending.json.part", "leftover/file"})
        write_file(folder / name, "x");
    // Only regular files directly inside go: a link and what it points to stay.
    const TempDir elsewhere;
    write_file(elsewhere / "precious", "keep");
    fs::create_symlink(elsewhere / "precious", folder / "link");

    clean_folder(cache.path());
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"halvo-setup", "leftover", "link",
                                                          "pending.json", "setup.log"}));
    EXPECT_EQ(read_file(folder / "leftover" / "file"), "x");
    EXPECT_EQ(read_file(elsewhere / "precious"), "keep");
}

TEST(PendingFolder, ALinkedUpdatesFolderIsNeverEmptied) {
    const TempDir cache;
    const TempDir elsewhere;
    for (const char* name : {"document.txt", "pending.json", "sub/file"})
        write_file(elsewhere / name, "x");
    fs::create_symlink(elsewhere.path(), updates_dir(cache.path()));

    const mivo_test_service::LogCapture log;
    discard_pending(cache.path());
    clean_folder(cache.path());
    EXPECT_EQ(names_in(elsewhere.path()),
              (std::vector<std::string>{"document.txt", "pending.json", "sub"}));
    EXPECT_EQ(read_file(elsewhere / "sub" / "file"), "x");
    EXPECT_TRUE(fs::is_symlink(updates_dir(cache.path())));
    EXPECT_EQ(log.count(corvana_runtime::log::Level::Warn, "not cleaning the updates folder " +
                                                               updates_dir(cache.path()).string() +
                                                               ": it is a symbolic link"),
              2u);
}

TEST(PendingFolder, AnotherUsersUpdatesFolderIsNeverEmptied) {
    const TempDir cache;
    const fs::path folder = updates_dir(cache.path());
    write_file(folder / "stray", "x");
    if (::chown(folder.c_str(), 65534, 65534) != 0) GTEST_SKIP() << "needs the right to chown";

    const mivo_test_service::LogCapture log;
    clean_folder(cache.path());
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"stray"});
    EXPECT_EQ(log.count(corvana_runtime::log::Level::Warn, "not cleaning the updates folder " +
                                                               folder.string() +
                                                               ": it belongs to another user"),
              1u);
}

TEST(PendingFolder, OversizedRecordIsNotReadAndNotReplaced) {
    const TempDir cache;
    ASSERT_TRUE(write_pending(cache.path(), record_for("data")).has_value());
    const fs::path file = updates_dir(cache.path()) / "pending.json";
    // A valid record padded just past 64 KiB.
    std::string text = read_file(file);
    text.insert(1, 64 * 1024 + 1 - text.size(), ' ');
    write_file(file, text);

    EXPECT_EQ(read_pending(cache.path()), std::nullopt);
    EXPECT_FALSE(record_attempt(cache.path(), 1000).has_value());
    EXPECT_EQ(read_file(file), text);

    text.erase(1, 1);  // at the limit it is read
    write_file(file, text);
    EXPECT_EQ(read_pending(cache.path()), record_for("data"));
}

TEST(PendingFolder, DiscardRemovesTheRecordAndItsFiles) {
    const TempDir cache;
    const fs::path folder = updates_dir(cache.path());
    ASSERT_TRUE(write_pending(cache.path(), record_for("data")).has_value());
    write_file(folder / "halvo-setup", "data");
    write_file(folder / "setup.log", "log");

    discard_pending(cache.path());
    EXPECT_TRUE(fs::is_directory(folder));
    EXPECT_TRUE(fs::is_empty(folder));
    discard_pending(cache.path());  // nothing left to remove is no failure
}

TEST(VerifyPending, ChecksLengthAndDigestOfTheInstaller) {
    const std::string installer = "installer bytes";
    struct Case {
        std::string name;
        std::optional<std::string> file;  // none: no file
        std::string sha256;
        std::string file_name;
        std::string error;  // empty: passes
    };
    const std::string sha = sha256_hex(installer);
    const Case cases[] = {
        {"matching", installer, sha, "halvo-setup", ""},
        {"missing file", std::nullopt, sha, "halvo-setup", "could not open the update: "},
        {"shorter", installer.substr(1), sha, "halvo-setup",
         "the download has 14 bytes, expected 15"},
        {"longer", installer + "!", sha, "halvo-setup",
         "the data is larger than the 15 bytes expected"},
        {"other bytes", "Installer bytes", sha, "halvo-setup",
         "the download does not match its SHA-256"},
        {"upper-case digest", installer, std::string(64, 'A'), "halvo-setup",
         "the update record has no valid SHA-256"},
        {"parent folder", installer, sha, "../halvo-setup",
         "the update's file name is not allowed"},
        {"sub-folder", installer, sha, "x/halvo-setup", "the update's file name is not allowed"},
        {"empty name", installer, sha, "", "the update's file name is not allowed"},
        {"dot", installer, sha, ".", "the update's file name is not allowed"},
        {"two dots", installer, sha, "..", "the update's file name is not allowed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const TempDir cache;
        if (c.file) write_file(updates_dir(cache.path()) / "halvo-setup", *c.file);
        // A file the refused names would reach, so a refusal cannot come from a missing file.
        write_file(cache.path() / "halvo-setup", installer);
        auto pending = record_for(installer);
        pending.sha256 = c.sha256;
        pending.file_name = c.file_name;

        const auto verified = verify_pending(cache.path(), pending);
        if (c.error.empty()) {
            EXPECT_TRUE(verified.has_value()) << verified.error();
        } else {
            ASSERT_FALSE(verified.has_value());
            EXPECT_EQ(verified.error().substr(0, c.error.size()), c.error);
        }
    }
}

TEST(VerifyPending, FolderInPlaceOfTheInstallerIsRefused) {
    const TempDir cache;
    fs::create_directories(updates_dir(cache.path()) / "halvo-setup");
    const auto verified = verify_pending(cache.path(), record_for("x"));
    ASSERT_FALSE(verified.has_value());
    EXPECT_EQ(verified.error().rfind("could not open the update: ", 0), 0u) << verified.error();
}

TEST(VerifyPending, DigestTextIsExactly64LowerCaseDigits) {
    const auto bytes = parse_hex32("00ff" + std::string(60, '1'));
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ((*bytes)[0], 0x00);
    EXPECT_EQ((*bytes)[1], 0xff);
    EXPECT_EQ((*bytes)[31], 0x11);
    EXPECT_FALSE(parse_hex32("00FF" + std::string(60, '1')));
    EXPECT_FALSE(parse_hex32(std::string(65, '1')));
    EXPECT_FALSE(parse_hex32(std::string(63, '1') + "g"));
}

}  // namespace
}  // namespace halvo::update
