#include "zorvane_log/log_writer.hpp"

#include <cerrno>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace zorvane_log {

std::string WriteError::to_string() const {
    if (const auto* os = std::get_if<Os>(&kind)) return os->code.message();
    return "failed to write whole buffer";
}

void write_standard_error(std::string_view bytes) noexcept {
    while (!bytes.empty()) {
        const ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        bytes.remove_prefix(static_cast<std::size_t>(written));
    }
}

std::expected<LogWriter, std::error_code> LogWriter::open(const std::filesystem::path& path) {
    // A link in the log's place is refused, so the log cannot truncate or fill a file elsewhere;
    // a pipe without a reader is refused at once instead of holding the start.
    int file = -1;
    do {
        file = ::open(path.c_str(),
                      O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return std::unexpected(std::error_code(errno, std::generic_category()));
    if (const int flags = ::fcntl(file, F_GETFL); flags >= 0)
        ::fcntl(file, F_SETFL, flags & ~O_NONBLOCK);
    // The log may name people and chats: a file left from before with wider rights is narrowed.
    struct stat status {};
    if (::fstat(file, &status) == 0 && S_ISREG(status.st_mode)) ::fchmod(file, 0600);
    return LogWriter(file);
}

LogWriter::LogWriter(LogWriter&& other) noexcept : file_(std::exchange(other.file_, -1)) {}

LogWriter& LogWriter::operator=(LogWriter&& other) noexcept {
    if (this != &other) {
        if (file_ >= 0) ::close(file_);
        file_ = std::exchange(other.file_, -1);
    }
    return *this;
}

LogWriter::~LogWriter() {
    if (file_ >= 0) ::close(file_);
}

std::expected<std::size_t, WriteError> LogWriter::write(std::string_view bytes) {
    write_standard_error(bytes);
    std::string_view rest = bytes;
    while (!rest.empty()) {
        const ssize_t written = ::write(file_, rest.data(), rest.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(
                WriteError{WriteError::Os{std::error_code(errno, std::generic_category())}});
        }
        if (written == 0) return std::unexpected(WriteError{WriteError::WriteZero{}});
        rest.remove_prefix(static_cast<std::size_t>(written));
    }
    return bytes.size();
}

void LogWriter::flush() noexcept {}

}  // namespace zorvane_log
