#include "halvo_app/handoff.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::handoff {
namespace {

namespace fs = std::filesystem;

// What the installer does to see whether a copy still runs.
bool copy_runs(const fs::path& run_dir) {
    const int fd = ::open((run_dir / "running.lock").c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    const bool locked = ::flock(fd, LOCK_EX | LOCK_NB) != 0;
    ::close(fd);
    return locked;
}

TEST(RunningMarker, HeldWhileTheHandleLives) {
    const mivo_test_service::TempDir folder;
    const fs::path run = folder.path() / "state" / "run";
    {
        auto marker = single_instance(run);
        ASSERT_TRUE(marker.has_value());
        EXPECT_TRUE(copy_runs(run));
        // A second copy may hold it too, as with a named mutex.
        auto second = single_instance(run);
        ASSERT_TRUE(second.has_value());
        marker.reset();
        EXPECT_TRUE(copy_runs(run));
        RunningMarker moved = std::move(*second);
        second.reset();
        EXPECT_TRUE(copy_runs(run));
    }
    EXPECT_FALSE(copy_runs(run));

    struct stat status {};
    ASSERT_EQ(::stat(run.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((run / "running.lock").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST(RunningMarker, NoneWhenTheFolderCannotBeMade) {
    const mivo_test_service::TempDir folder;
    mivo_test_service::write_file(folder.path() / "file", "");
    const mivo_test_service::LogCapture log;
    EXPECT_FALSE(single_instance(folder.path() / "file" / "run").has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(
        log.lines()[0].rfind("warning halvo::update::handoff: could not mark Mivo as running: ", 0),
        0u)
        << log.lines()[0];
}

// The marker is made only inside a folder that was checked to be this user's own, never through
// a link in its place.
TEST(RunningMarker, NeverMadeThroughALink) {
    const mivo_test_service::TempDir folder;
    fs::create_directory(folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "run");
    const mivo_test_service::LogCapture log;

    EXPECT_FALSE(single_instance(folder.path() / "run").has_value());
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere" / "running.lock"));
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "warning halvo::update::handoff: could not mark Mivo as running: the instance "
              "folder is a symbolic link");
}

TEST(RunningMarker, OnlyARegularFileServes) {
    const mivo_test_service::TempDir folder;
    ASSERT_EQ(::mkfifo((folder.path() / "running.lock").c_str(), 0600), 0);
    const mivo_test_service::LogCapture log;

    EXPECT_FALSE(single_instance(folder.path()).has_value());
    ASSERT_EQ(log.lines().size(), 1u);
    EXPECT_EQ(log.lines()[0],
              "warning halvo::update::handoff: could not mark Mivo as running: running.lock is "
              "not a regular file");
}

// The marker goes into the folder that was opened, even when its path is taken over later.
TEST(RunningMarker, MadeThroughTheOpenFolder) {
    const mivo_test_service::TempDir folder;
    const auto run = zorvane_instance::DataFolder::open(folder.path() / "run");
    ASSERT_TRUE(run.has_value());
    fs::rename(folder.path() / "run", folder.path() / "moved");
    fs::create_directory(folder.path() / "elsewhere");
    fs::create_directory_symlink(folder.path() / "elsewhere", folder.path() / "run");

    auto marker = single_instance(instance::RunFolder(*run));
    ASSERT_TRUE(marker.has_value());
    EXPECT_TRUE(copy_runs(folder.path() / "moved"));
    EXPECT_FALSE(fs::exists(folder.path() / "elsewhere" / "running.lock"));
}

}  // namespace
}  // namespace halvo::handoff
