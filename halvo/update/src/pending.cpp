#include "halvo_update/pending.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <fstream>
#include <iterator>
#include <limits>
#include <vector>

#include <fmt/format.h>
#include <corvana_runtime/log.hpp>
#include <corvana_runtime/time.hpp>

#include "halvo_update/update_json.hpp"
#include "halvo_update/verify.hpp"

namespace halvo::update {

namespace fs = std::filesystem;
namespace log = corvana_runtime::log;

namespace {

constexpr std::string_view log_target = "halvo::update";
constexpr std::string_view record_name = "pending.json";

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

std::optional<std::string> read_whole(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    std::string bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) return std::nullopt;
    return bytes;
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
    const auto bytes = read_whole(updates_dir(cache_dir) / record_name);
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
    std::error_code code;
    fs::remove(updates_dir(cache_dir) / record_name, code);
    if (code && code != std::errc::no_such_file_or_directory)
        log::info(log_target, "could not remove the update record: {}", code.message());
    clean_folder(cache_dir);
}

void clean_folder(const fs::path& cache_dir) {
    const fs::path folder = updates_dir(cache_dir);
    std::error_code code;
    fs::directory_iterator entries(folder, code);
    if (code) return;

    std::vector<std::string> keep = {std::string(record_name)};
    if (const auto pending = read_pending(cache_dir)) {
        keep.push_back(pending->file_name);
        keep.emplace_back("setup.log");
    }
    std::vector<fs::path> doomed;
    for (const auto& entry : entries) {
        const std::string name = entry.path().filename().string();
        if (std::find(keep.begin(), keep.end(), name) == keep.end()) doomed.push_back(entry.path());
    }
    for (const auto& path : doomed) {
        // remove_all takes a link away without following it.
        fs::remove_all(path, code);
        if (code) log::debug(log_target, "could not remove an old update file: {}", code.message());
    }
}

}  // namespace halvo::update
