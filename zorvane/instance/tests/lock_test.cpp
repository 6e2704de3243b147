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
