#include "io.hpp"

#include <cerrno>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include "corvana_runtime/utf8.hpp"

namespace zorvane_instance::detail {

void UniqueFd::reset(int fd) noexcept {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
}

std::expected<UniqueFd, InstanceError> open_regular(const DataFolder& folder, const char* name,
                                                    int flags, std::string_view not_regular) {
    UniqueFd fd(::openat(folder.descriptor(), name,
                         flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY, 0600));
    if (!fd) return std::unexpected(InstanceError::system(errno));
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(InstanceError::system(errno));
    if (!S_ISREG(st.st_mode)) return std::unexpected(InstanceError::invalid_data(std::string(not_regular)));
    return fd;
}

std::expected<void, InstanceError> send_all(int socket, std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::send(socket, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(InstanceError::system(errno));
        }
        if (n == 0) return std::unexpected(InstanceError::write_zero());
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return {};
}

bool is_utf8(std::string_view bytes) {
    return corvana_runtime::is_valid_utf8(bytes);
}

std::string_view first_line(std::string_view text) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) return text;
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return line;
}

}  // namespace zorvane_instance::detail
