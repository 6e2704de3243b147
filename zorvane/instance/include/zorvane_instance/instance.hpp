#pragma once

// One running copy of an application per data folder, and a loopback channel through which a
// later launch hands that copy one line of text.
//
// The running copy holds an exclusive lock on "instance.lock" and writes "instance.key": the port
// it listens on and a fresh random key, one per line. A later launch fails to take the lock,
// reads the key file, connects to 127.0.0.1 on that port and sends the key, a line feed, the
// application's prefix, the request and a line feed. The running copy answers the prefix and "ok"
// when it accepted the request, the prefix without its colon and "!declined" when it refused it,
// and nothing at all when the key or the prefix is wrong.

#include <chrono>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "zorvane_instance/error.hpp"

namespace zorvane_instance {

// The channel settings of one application.
struct Config {
    std::filesystem::path
        data_dir;        // holds "instance.lock", "instance.key", "instance.key.partial"
    std::string prefix;  // the application identifier and one colon, e.g. "halvo:"
    std::chrono::milliseconds forward_timeout{3000};  // how long a later launch keeps trying
};

// What became of a request handed to the running copy.
struct Forwarded {
    struct Answered {
        std::string text;  // the answer after the prefix
        friend bool operator==(const Answered&, const Answered&) = default;
    };
    struct Declined {
        friend bool operator==(const Declined&, const Declined&) = default;
    };
    struct Failed {
        friend bool operator==(const Failed&, const Failed&) = default;
    };
    std::variant<Answered, Declined, Failed> kind;

    friend bool operator==(const Forwarded&, const Forwarded&) = default;
};

// An open data folder: a real folder (no link) of this user that no one else may enter. The
// channel's files are opened through its descriptor, so the folder that was checked is the one
// used, whatever becomes of its path meanwhile. Copies share the descriptor.
class DataFolder {
  public:
    // Opens `dir` without following a link; with `create`, makes it (0700) and its parents when
    // missing. A link, anything but a folder, or another user's folder in its place is refused
    // with `InstanceErrc::foreign_folder`; wider rights than 0700 are narrowed.
    static std::expected<DataFolder, InstanceError> open(const std::filesystem::path& dir,
                                                         bool create = true);

    const std::filesystem::path& path() const { return path_; }
    int descriptor() const { return *fd_; }

  private:
    DataFolder(std::filesystem::path path, std::shared_ptr<const int> fd)
        : path_(std::move(path)), fd_(std::move(fd)) {}

    std::filesystem::path path_;
    std::shared_ptr<const int> fd_;
};

// The exclusive lock on "instance.lock"; held until this value is destroyed.
class InstanceLock {
  public:
    explicit InstanceLock(int fd) noexcept : fd_(fd) {}
    InstanceLock(InstanceLock&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    InstanceLock& operator=(InstanceLock&& other) noexcept;
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;
    ~InstanceLock();

  private:
    int fd_;
};

// Takes the lock without waiting, creating the lock file (0600) when missing; anything but a
// regular file in its place is refused. None: another process holds the lock.
std::expected<std::optional<InstanceLock>, InstanceError> try_lock(const DataFolder& data_dir);
// The same after opening the data folder with `DataFolder::open`, creating it when missing.
std::expected<std::optional<InstanceLock>, InstanceError> try_lock(
    const std::filesystem::path& data_dir);

// 32 random bytes from the system's generator as 64 lower-case hexadecimal digits.
std::expected<std::string, InstanceError> new_key();

// Replaces "instance.key" atomically with the port and the key, one line each; the file is 0600.
// Whatever stands at "instance.key.partial" is removed first (a folder there is an error).
std::expected<void, InstanceError> write_key_file(const DataFolder& data_dir, std::uint16_t port,
                                                  std::string_view key);
// The same in the existing folder `data_dir`, opened with `DataFolder::open`.
std::expected<void, InstanceError> write_key_file(const std::filesystem::path& data_dir,
                                                  std::uint16_t port, std::string_view key);

// One attempt to hand `request` to the running copy; gives the answer after the prefix. The key
// file is read only from a data folder that `DataFolder::open` accepts, and only when it is a
// regular file of a key file's size; a FIFO, a device or a link in its place is an error.
std::expected<std::string, InstanceError> exchange(const Config& config, std::string_view request);

// Repeats `exchange` every 100 ms until an answer, a refusal or `forward_timeout`.
Forwarded forward_request(const Config& config, std::string_view request);

// Sets the receive and then the send time-out of a connected socket, rounded up to whole
// milliseconds; a zero duration is refused.
std::expected<void, InstanceError> set_socket_timeout(int socket, std::chrono::nanoseconds timeout);

// The answer line of a refusal, without its line feed: "halvo:" gives "halvo!declined".
std::string decline_text(std::string_view prefix);

}  // namespace zorvane_instance
