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

std::optional<RunningMarker> single_instance(const std::filesystem::path& run_dir) {
    std::error_code code;
    if (run_dir.has_parent_path()) std::filesystem::create_directories(run_dir.parent_path(), code);
    if (::mkdir(run_dir.c_str(), 0700) != 0 && errno != EEXIST) {
        log_failure(errno_text(errno));
        return std::nullopt;
    }
    const std::filesystem::path file = run_dir / "running.lock";
    // Close-on-exec: an installer we start must not inherit the marker and keep it held.
    const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) {
        log_failure(errno_text(errno));
        return std::nullopt;
    }
    ::fchmod(fd, 0600);
    if (::flock(fd, LOCK_SH | LOCK_NB) != 0) {
        const int error = errno;
        ::close(fd);
        log_failure(errno_text(error));
        return std::nullopt;
    }
    return RunningMarker(fd);
}

}  // namespace halvo::handoff
