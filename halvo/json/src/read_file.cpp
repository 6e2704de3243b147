#include "halvo_json/read_file.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>

#include <fmt/format.h>

namespace halvo::json {

namespace {

ReadFileError from_errno(int error) {
    const std::error_code code(error, std::generic_category());
    return {code, code.message()};
}

ReadFileError too_large(std::size_t max_bytes) {
    return {std::make_error_code(std::errc::file_too_large),
            fmt::format("the file is larger than {} bytes", max_bytes)};
}

class Fd {
  public:
    explicit Fd(int fd) : fd_(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

}  // namespace

std::expected<std::string, ReadFileError> read_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes) {
    // Without O_NONBLOCK a pipe in the file's place would hold the start until a writer came.
    int opened = -1;
    do {
        opened = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    } while (opened < 0 && errno == EINTR);
    if (opened < 0) return std::unexpected(from_errno(errno));
    const Fd fd(opened);

    struct stat status {};
    if (::fstat(fd.get(), &status) != 0) return std::unexpected(from_errno(errno));
    if (S_ISDIR(status.st_mode)) return std::unexpected(from_errno(EISDIR));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(ReadFileError{std::make_error_code(std::errc::not_supported),
                                             "it is not a regular file"});
    if (status.st_size > 0 && static_cast<std::uintmax_t>(status.st_size) > max_bytes)
        return std::unexpected(too_large(max_bytes));

    // The size is only a hint: the file may grow while it is read, and some report none.
    std::string bytes;
    bytes.reserve(static_cast<std::size_t>(status.st_size));
    char buffer[16384];
    while (true) {
        const ssize_t n = ::read(fd.get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(from_errno(errno));
        }
        if (n == 0) break;
        if (static_cast<std::size_t>(n) > max_bytes - bytes.size())
            return std::unexpected(too_large(max_bytes));
        bytes.append(buffer, static_cast<std::size_t>(n));
    }
    return bytes;
}

}  // namespace halvo::json
