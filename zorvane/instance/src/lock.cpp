#include <cerrno>
#include <memory>
#include <optional>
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

// What stands at `dir` when it is not this user's folder; none when something else went wrong.
std::optional<InstanceError> why_not_a_folder(const std::filesystem::path& dir) {
    struct stat st {};
    if (::lstat(dir.c_str(), &st) != 0) return std::nullopt;
    if (S_ISLNK(st.st_mode))
        return InstanceError::foreign_folder("the instance folder is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return InstanceError::foreign_folder("the instance folder is not a folder");
    if (st.st_uid != ::geteuid())
        return InstanceError::foreign_folder("the instance folder belongs to another user");
    return std::nullopt;
}

}  // namespace

// The folder holds the channel's secret and its lock, so it must be a real folder of this user
// that no one else may look into.
std::expected<DataFolder, InstanceError> DataFolder::open(const std::filesystem::path& dir,
                                                          bool create) {
    if (create) {
        std::error_code ec;
        if (dir.has_parent_path()) {
            std::filesystem::create_directories(dir.parent_path(), ec);
            if (ec) return std::unexpected(InstanceError{ec, {}});
        }
        if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST)
            return std::unexpected(InstanceError::system(errno));
    }

    detail::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NOFOLLOW));
    if (!fd) {
        const int error = errno;
        if (auto why = why_not_a_folder(dir)) return std::unexpected(*why);
        return std::unexpected(InstanceError::system(error));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(InstanceError::system(errno));
    if (st.st_uid != ::geteuid())
        return std::unexpected(
            InstanceError::foreign_folder("the instance folder belongs to another user"));
    if ((st.st_mode & 077) != 0 && ::fchmod(fd.get(), 0700) != 0)
        return std::unexpected(InstanceError::system(errno));

    auto shared = std::shared_ptr<const int>(new int(fd.release()), [](const int* owned) {
        ::close(*owned);
        delete owned;
    });
    return DataFolder(dir, std::move(shared));
}

std::expected<std::optional<InstanceLock>, InstanceError> try_lock(const DataFolder& data_dir) {
    // Close-on-exec: a child started later must not keep the lock alive after this copy ends.
    auto fd = detail::open_regular(data_dir, detail::lock_file_name, O_RDWR | O_CREAT,
                                   "the instance lock file is not a regular file");
    if (!fd) return std::unexpected(fd.error());
    while (::flock(fd->get(), LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>{};
        return std::unexpected(InstanceError::system(errno));
    }
    return std::optional<InstanceLock>(InstanceLock(fd->release()));
}

std::expected<std::optional<InstanceLock>, InstanceError> try_lock(
    const std::filesystem::path& data_dir) {
    auto folder = DataFolder::open(data_dir);
    if (!folder) return std::unexpected(folder.error());
    return try_lock(*folder);
}

}  // namespace zorvane_instance
