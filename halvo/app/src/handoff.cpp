#include "halvo_app/handoff.hpp"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <utility>

#include <corvana_runtime/log.hpp>

namespace halvo::handoff {

namespace {

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

void log_failure(const std::string& why) {
    corvana_runtime::log::warn("halvo::update::handoff", "could not mark Mivo as running: {}", why);
}

}  // namespace

RunningMarker::RunningMarker(RunningMarker&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

RunningMarker& RunningMarker::operator=(RunningMarker&& other) noexcept {
    if (this != &other) {
        if (fd_ >= 0) ::close(fd_);
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

RunningMarker::~RunningMarker() {
    // Closing the only descriptor releases the lock.
    if (fd_ >= 0) ::close(fd_);
}

std::optional<RunningMarker> single_instance(const instance::RunFolder& run_folder) {
    if (!run_folder) {
        log_failure(run_folder.error().to_string());
        return std::nullopt;
    }
    // Through the folder's descriptor: the file lands in the folder that was checked. Close-on-
    // exec: an installer we start must not inherit the marker and keep it held.
    const int fd = ::openat(run_folder->descriptor(), "running.lock",
                            O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600);
    if (fd < 0) {
        log_failure(errno_text(errno));
        return std::nullopt;
    }
    RunningMarker marker(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        log_failure("running.lock is not a regular file");
        return std::nullopt;
    }
    ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        log_failure(errno_text(errno));
        return std::nullopt;
    }
    return marker;
}

std::optional<RunningMarker> single_instance(const std::filesystem::path& run_dir) {
    return single_instance(zorvane_instance::DataFolder::open(run_dir));
}

}  // namespace halvo::handoff
