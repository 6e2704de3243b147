#pragma once

#include <expected>
#include <string_view>
#include <utility>

#include "zorvane_instance/error.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance::detail {

// Owns one file descriptor.
class UniqueFd {
  public:
    UniqueFd() = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    UniqueFd& operator=(UniqueFd&& other) noexcept {
        if (this != &other) reset(std::exchange(other.fd_, -1));
        return *this;
    }
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;
    ~UniqueFd() { reset(); }

    int get() const noexcept { return fd_; }
    explicit operator bool() const noexcept { return fd_ >= 0; }
    int release() noexcept { return std::exchange(fd_, -1); }
    void reset(int fd = -1) noexcept;

  private:
    int fd_ = -1;
};

// Opens `name` in `folder` with `flags` (close-on-exec, without following a link, without
// waiting for a FIFO's other end and without taking a terminal; created 0600), and keeps it only
// when it is a regular file: anything else is an invalid-data error `not_regular`.
std::expected<UniqueFd, InstanceError> open_regular(const DataFolder& folder, const char* name,
                                                    int flags, std::string_view not_regular);

// Writes all of `bytes` to a socket; interrupted writes are retried, and a closed peer is an
// error rather than a signal.
std::expected<void, InstanceError> send_all(int socket, std::string_view bytes);

bool is_utf8(std::string_view bytes);

// The text up to the first line feed (or all of it), without one carriage return before the
// line feed.
std::string_view first_line(std::string_view text);

}  // namespace zorvane_instance::detail
