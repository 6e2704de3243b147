#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "mivo_test_service/temp_dir.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance {
namespace {

using mivo_test_service::TempDir;

unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
    return st.st_mode & 0777;
}

TEST(TryLock, CreatesAPrivateFolderAndGrantsTheLockToOneHolderAtATime) {
    TempDir root;
    const auto dir = root.path() / "nested" / "run";

    auto first = try_lock(dir);
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    ASSERT_TRUE(first->has_value());
    EXPECT_EQ(mode_of(dir), 0700u);
    EXPECT_EQ(mode_of(dir / "instance.lock"), 0600u);

    auto second = try_lock(dir);
    ASSERT_TRUE(second.has_value());
    EXPECT_FALSE(second->has_value()) << "the lock is already held";

    first->reset();  // the holder ends
    auto third = try_lock(dir);
    ASSERT_TRUE(third.has_value());
    EXPECT_TRUE(third->has_value());
}

TEST(TryLock, NarrowsTheRightsOfAnExistingFolder) {
    TempDir root;
    const auto dir = root.path() / "run";
    std::filesystem::create_directory(dir);
    ::chmod(dir.c_str(), 0755);

    auto lock = try_lock(dir);
    ASSERT_TRUE(lock.has_value());
    EXPECT_EQ(mode_of(dir), 0700u);
}

TEST(TryLock, RefusesAFolderThatIsASymlink) {
    TempDir root;
    std::filesystem::create_directory(root.path() / "elsewhere");
    std::filesystem::create_directory_symlink(root.path() / "elsewhere", root.path() / "run");

    auto lock = try_lock(root.path() / "run");
    EXPECT_FALSE(lock.has_value());
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "elsewhere"));
}

TEST(TryLock, RefusesALockFileThatIsNotARegularFile) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir.path() / "instance.lock").c_str(), 0600), 0);
    auto lock = try_lock(dir.path());
    ASSERT_FALSE(lock.has_value());
    EXPECT_EQ(lock.error().to_string(), "the instance lock file is not a regular file");
}

TEST(DataFolder, OnlyARealFolderOfThisUserIsOpened) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::string error;
    };
    std::vector<Case> cases = {
        {"a link to a folder",
         [](const auto& path) {
             std::filesystem::create_directory(path.parent_path() / "elsewhere");
             std::filesystem::create_directory_symlink(path.parent_path() / "elsewhere", path);
         },
         "the instance folder is a symbolic link"},
        {"a dangling link",
         [](const auto& path) { std::filesystem::create_symlink(path.parent_path() / "gone", path); },
         "the instance folder is a symbolic link"},
        {"a file", [](const auto& path) { std::ofstream(path) << "x"; },
         "the instance folder is not a folder"},
    };
    // Only the superuser can hand a folder to another user.
    if (::geteuid() == 0) {
        cases.push_back({"another user's folder",
                         [](const auto& path) {
                             std::filesystem::create_directory(path);
                             ASSERT_EQ(::chown(path.c_str(), 65534, 65534), 0);
                         },
                         "the instance folder belongs to another user"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto dir = root.path() / "run";
        c.make(dir);
        for (bool create : {true, false}) {
            auto folder = DataFolder::open(dir, create);
            ASSERT_FALSE(folder.has_value());
            EXPECT_EQ(folder.error().code, make_error_code(InstanceErrc::foreign_folder));
            EXPECT_EQ(folder.error().to_string(), c.error);
        }
        EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere" / "instance.lock"));
    }
}

TEST(DataFolder, IsMadeOnlyWhenAsked) {
    TempDir root;
    auto missing = DataFolder::open(root.path() / "run", false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(std::filesystem::exists(root.path() / "run"));

    auto made = DataFolder::open(root.path() / "run");
    ASSERT_TRUE(made.has_value()) << made.error().to_string();
    EXPECT_EQ(made->path(), root.path() / "run");
    EXPECT_EQ(mode_of(root.path() / "run"), 0700u);
}

// The files go into the folder that was checked, even when its path is taken over afterwards.
TEST(DataFolder, FilesFollowTheOpenFolderNotItsPath) {
    TempDir root;
    const auto dir = root.path() / "run";
    auto folder = DataFolder::open(dir);
    ASSERT_TRUE(folder.has_value());

    std::filesystem::rename(dir, root.path() / "moved");
    std::filesystem::create_directory(root.path() / "elsewhere");
    std::filesystem::create_directory_symlink(root.path() / "elsewhere", dir);

    auto lock = try_lock(*folder);
    ASSERT_TRUE(lock.has_value() && lock->has_value());
    ASSERT_TRUE(write_key_file(*folder, 80, "ab").has_value());
    EXPECT_TRUE(std::filesystem::exists(root.path() / "moved" / "instance.lock"));
    EXPECT_TRUE(std::filesystem::exists(root.path() / "moved" / "instance.key"));
    EXPECT_TRUE(std::filesystem::is_empty(root.path() / "elsewhere"));
}

TEST(SetSocketTimeout, RefusesZeroAndRoundsASubMillisecondUp) {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);

    auto zero = set_socket_timeout(fds[0], std::chrono::nanoseconds(0));
    ASSERT_FALSE(zero.has_value());
    EXPECT_EQ(zero.error().to_string(), "cannot set a 0 duration timeout");
    EXPECT_TRUE(zero.error().is(std::errc::invalid_argument));

    // Half a millisecond becomes one, not a zero that would mean "wait for ever".
    ASSERT_TRUE(set_socket_timeout(fds[0], std::chrono::microseconds(500)).has_value());
    for (int option : {SO_RCVTIMEO, SO_SNDTIMEO}) {
        timeval tv{};
        socklen_t size = sizeof tv;
        ASSERT_EQ(::getsockopt(fds[0], SOL_SOCKET, option, &tv, &size), 0);
        EXPECT_GT(tv.tv_sec * 1000000 + tv.tv_usec, 0);
    }
    ::close(fds[0]);
    ::close(fds[1]);
}

TEST(DeclineText, DropsOneTrailingColon) {
    EXPECT_EQ(decline_text("halvo:"), "halvo!declined");
    EXPECT_EQ(decline_text("halvo"), "halvo!declined");
    EXPECT_EQ(decline_text("a::"), "a:!declined");
}

}  // namespace
}  // namespace zorvane_instance
