#include "halvo_update/pending.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <corvana_runtime/log.hpp>
#include <corvana_runtime/time.hpp>

#include "halvo_json/read_file.hpp"
#include "halvo_update/update_json.hpp"
#include "halvo_update/verify.hpp"

namespace halvo::update {

namespace fs = std::filesystem;
namespace log = corvana_runtime::log;

namespace {

constexpr std::string_view log_target = "halvo::update";
constexpr std::string_view record_name = "pending.json";
// Far above any real record (a few hundred bytes); a larger one is not read.
constexpr std::size_t max_record_bytes = 64 * 1024;

FolderError from_errno(int error) {
    const std::error_code code(error, std::generic_category());
    return {code, code.message()};
}

FolderError from_code(std::error_code code) {
    return {code, code.message()};
}

// Writes `bytes` to `part` and renames it over `target`, so `target` is always whole.
std::expected<void, FolderError> replace_file(const fs::path& target, const fs::path& part,
                                              std::string_view bytes) {
    const int fd = ::open(part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return std::unexpected(from_errno(errno));
    std::size_t written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            if (errno == EINTR) continue;
            const int error = errno;
            ::close(fd);
            return std::unexpected(from_errno(error));
        }
        written += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0) {
        const int error = errno;
        ::close(fd);
        return std::unexpected(from_errno(error));
    }
    if (::close(fd) != 0) return std::unexpected(from_errno(errno));
    std::error_code code;
    fs::rename(part, target, code);
    if (code) return std::unexpected(from_code(code));
    return {};
}

// A folder descriptor, closed with this value.
class Folder {
  public:
    explicit Folder(int fd) : fd_(fd) {}
    Folder(Folder&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    Folder& operator=(Folder&&) = delete;
    ~Folder() {
        if (fd_ >= 0) ::close(fd_);
    }
    int get() const { return fd_; }

  private:
    int fd_;
};

// The updates folder itself, never a link in its place and never another user's folder, so a
// clean-up cannot reach files elsewhere. None when there is no such folder.
std::optional<Folder> open_updates_folder(const fs::path& cache_dir) {
    const fs::path path = updates_dir(cache_dir);
    Folder folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (folder.get() < 0) {
        const int error = errno;
        struct stat link {};
        // A link fails as "not a directory" or "too many levels of symbolic links".
        if ((error == ENOTDIR || error == ELOOP) && ::lstat(path.c_str(), &link) == 0 &&
            S_ISLNK(link.st_mode))
            log::warn(log_target, "not cleaning the updates folder {}: it is a symbolic link",
                      path.string());
        else if (error != ENOENT)
            log::warn(log_target, "not cleaning the updates folder {}: {}", path.string(),
                      std::error_code(error, std::generic_category()).message());
        return std::nullopt;
    }
    struct stat status {};
    if (::fstat(folder.get(), &status) != 0) return std::nullopt;
    if (status.st_uid != ::geteuid()) {
        log::warn(log_target, "not cleaning the updates folder {}: it belongs to another user",
                  path.string());
        return std::nullopt;
    }
    return folder;
}

// The names directly inside the folder.
std::vector<std::string> entry_names(const Folder& folder) {
    std::vector<std::string> names;
    // The listing gets a descriptor of its own: closedir closes it.
    const int listed = ::dup(folder.get());
    if (listed < 0) return names;
    DIR* dir = ::fdopendir(listed);
    if (dir == nullptr) {
        ::close(listed);
        return names;
    }
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name != "." && name != "..") names.emplace_back(name);
    }
    ::closedir(dir);
    return names;
}

// Removes `name` from the folder when it is a regular file; links, folders and anything else
// are left alone.
void remove_file(const Folder& folder, const std::string& name) {
    struct stat status {};
    if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno != ENOENT)
            log::debug(log_target, "could not remove an old update file: {}",
                       std::error_code(errno, std::generic_category()).message());
        return;
    }
    if (!S_ISREG(status.st_mode)) return;
    if (::unlinkat(folder.get(), name.c_str(), 0) != 0 && errno != ENOENT)
        log::debug(log_target, "could not remove an old update file: {}",
                   std::error_code(errno, std::generic_category()).message());
}

// Removes every regular file of the opened updates folder that the record does not need.
void clean(const Folder& folder, const fs::path& cache_dir) {
    std::vector<std::string> keep = {std::string(record_name)};
    if (const auto pending = read_pending(cache_dir)) {
        keep.push_back(pending->file_name);
        keep.emplace_back("setup.log");
    }
    for (const auto& name : entry_names(folder))
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) remove_file(folder, name);
}

}  // namespace

fs::path updates_dir(const fs::path& cache_dir) {
    return cache_dir / "updates";
}

bool is_allowed_file_name(std::string_view name) {
    if (name.empty() || name.front() == '.' || name.find("..") != std::string_view::npos)
        return false;
    for (const char c : name) {
        const bool allowed = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                             (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!allowed) return false;
    }
    return true;
}

std::optional<Pending> read_pending(const fs::path& cache_dir) {
    const auto bytes = json::read_file(updates_dir(cache_dir) / record_name, max_record_bytes);
    if (!bytes) return std::nullopt;
    auto pending = update_json::read_pending(*bytes);
    if (!pending) return std::nullopt;
    if (!parse_hex32(pending->sha256) || !is_allowed_file_name(pending->file_name))
        return std::nullopt;
    return std::move(*pending);
}

std::expected<void, FolderError> write_pending(const fs::path& cache_dir, const Pending& pending) {
    const fs::path folder = updates_dir(cache_dir);
    std::error_code code;
    fs::create_directories(folder, code);
    if (code) return std::unexpected(from_code(code));
    return replace_file(folder / record_name, folder / "pending.json.part",
                        update_json::write_pending(pending));
}

std::uint64_t unix_seconds_now() {
    const std::int64_t millis = corvana_runtime::time::unix_millis_now();
    return millis < 0 ? 0 : static_cast<std::uint64_t>(millis / 1000);
}

std::expected<void, FolderError> record_attempt(const fs::path& cache_dir, std::uint64_t now) {
    auto pending = read_pending(cache_dir);
    if (!pending)
        return std::unexpected(FolderError{
            std::make_error_code(std::errc::no_such_file_or_directory), "no update is waiting"});
    if (pending->attempts < std::numeric_limits<std::uint32_t>::max()) ++pending->attempts;
    pending->attempted_at = now;
    return write_pending(cache_dir, *pending);
}

void discard_pending(const fs::path& cache_dir) {
    const auto folder = open_updates_folder(cache_dir);
    if (!folder) return;
    if (::unlinkat(folder->get(), std::string(record_name).c_str(), 0) != 0 && errno != ENOENT)
        log::info(log_target, "could not remove the update record: {}",
                  std::error_code(errno, std::generic_category()).message());
    clean(*folder, cache_dir);
}

void clean_folder(const fs::path& cache_dir) {
    if (const auto folder = open_updates_folder(cache_dir)) clean(*folder, cache_dir);
}

}  // namespace halvo::update
