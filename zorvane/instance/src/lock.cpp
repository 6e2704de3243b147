#include <cerrno>
#include <system_error>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io.hpp"
#include "key_file.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance {

InstanceLock& InstanceLock::operator=(InstanceLock&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

InstanceLock::~InstanceLock() {
    if (fd_ >= 0) ::close(fd_);  // closing the last descriptor releases the lock
}

namespace {

// Opens the data folder, creating it 0700. The folder holds the channel's secret, so it must
// be a real folder of this user, and no one else may look inside it.
std::expected<detail::UniqueFd, InstanceError> open_data_dir(const std::filesystem::path& dir) {
    std::error_code ec;
    if (dir.has_parent_path()) {
        std::filesystem::create_directories(dir.parent_path(), ec);
        if (ec) return std::unexpected(InstanceError{ec, {}});
    }
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
        return std::unexpected(InstanceError::system(errno));

    detail::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) return std::unexpected(InstanceError::system(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(InstanceError::system(errno));
    if (st.st_uid != ::geteuid())
        return std::unexpected(InstanceError{std::make_error_code(std::errc::permission_denied),
                                             "the instance folder belongs to another user"});
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(InstanceError::system(errno));
    return fd;
}

}  // namespace

std::expected<std::optional<InstanceLock>, InstanceError> try_lock(
    const std::filesystem::path& data_dir) {
    auto dir = open_data_dir(data_dir);
    if (!dir) return std::unexpected(dir.error());

    // Close-on-exec: a child started later must not keep the lock alive after this copy ends.
    detail::UniqueFd fd(::openat(dir->get(), detail::lock_file_name,
                                 O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd) return std::unexpected(InstanceError::system(errno));
    while (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>{};
        return std::unexpected(InstanceError::system(errno));
    }
    return std::optional<InstanceLock>(InstanceLock(fd.release()));
}

}  // namespace zorvane_instance
