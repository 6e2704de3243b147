#include "key_file.hpp"

#include <array>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <optional>

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "io.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance {

namespace detail {

namespace {

constexpr std::string_view damaged = "the instance key file is damaged";
// A key file holds a port and 64 digits; anything much larger is not one.
constexpr std::size_t max_key_file_size = 4096;

// Lines end at a line feed, with one carriage return before it dropped; a final line feed does
// not start another line.
std::optional<std::string_view> next_line(std::string_view& rest) {
    if (rest.empty()) return std::nullopt;
    std::string_view line = first_line(rest);
    const std::size_t end = rest.find('\n');
    rest = end == std::string_view::npos ? std::string_view{} : rest.substr(end + 1);
    return line;
}

// Decimal with one optional leading "+", at most 65535.
std::optional<std::uint16_t> parse_port(std::string_view text) {
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        if (value > 65535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace

std::expected<KeyFile, InstanceError> parse_key_file(std::string_view text) {
    auto port_line = next_line(text);
    auto key_line = next_line(text);
    if (!port_line || !key_line)
        return std::unexpected(InstanceError::invalid_data(std::string(damaged)));
    auto port = parse_port(*port_line);
    if (!port) return std::unexpected(InstanceError::invalid_data(std::string(damaged)));
    return KeyFile{*port, std::string(*key_line)};
}

std::expected<KeyFile, InstanceError> read_key_file(const DataFolder& data_dir) {
    // Opened without waiting: a FIFO put in its place would otherwise hold every later launch.
    auto fd = open_regular(data_dir, key_file_name, O_RDONLY,
                           "the instance key file is not a regular file");
    if (!fd) return std::unexpected(fd.error());
    struct stat st {};
    if (::fstat(fd->get(), &st) != 0) return std::unexpected(InstanceError::system(errno));
    if (static_cast<std::uintmax_t>(st.st_size) > max_key_file_size)
        return std::unexpected(InstanceError::invalid_data(std::string(damaged)));
    std::string text;
    std::array<char, 512> buf;
    while (true) {
        ssize_t n = ::read(fd->get(), buf.data(), buf.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(InstanceError::system(errno));
        }
        if (n == 0) break;
        text.append(buf.data(), static_cast<std::size_t>(n));
        if (text.size() > max_key_file_size)
            return std::unexpected(InstanceError::invalid_data(std::string(damaged)));
    }
    if (!is_utf8(text))
        return std::unexpected(InstanceError::invalid_data("stream did not contain valid UTF-8"));
    return parse_key_file(text);
}

std::expected<KeyFile, InstanceError> read_key_file(const std::filesystem::path& data_dir) {
    auto folder = DataFolder::open(data_dir, false);
    if (!folder) return std::unexpected(folder.error());
    return read_key_file(*folder);
}

}  // namespace detail

std::expected<std::string, InstanceError> new_key() {
    std::array<unsigned char, 32> bytes;
    std::size_t filled = 0;
    while (filled < bytes.size()) {
        ssize_t n = ::getrandom(bytes.data() + filled, bytes.size() - filled, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(InstanceError::system(errno));
        }
        filled += static_cast<std::size_t>(n);
    }
    static constexpr char digits[] = "0123456789abcdef";
    std::string key;
    key.reserve(64);
    for (unsigned char b : bytes) {
        key.push_back(digits[b >> 4]);
        key.push_back(digits[b & 0x0F]);
    }
    return key;
}

std::expected<void, InstanceError> write_key_file(const DataFolder& data_dir, std::uint16_t port,
                                                  std::string_view key) {
    // A fresh file each time: whatever an older copy left under the partial name (a file with
    // wider rights, a FIFO that would hold the open) is not written into.
    if (::unlinkat(data_dir.descriptor(), detail::partial_key_file_name, 0) != 0 && errno != ENOENT)
        return std::unexpected(InstanceError::system(errno));
    auto fd = detail::open_regular(data_dir, detail::partial_key_file_name,
                                   O_WRONLY | O_CREAT | O_EXCL,
                                   "the partial instance key file is not a regular file");
    if (!fd) return std::unexpected(fd.error());
    // The key is a secret: 0600 whatever the process's file-creation mask.
    if (::fchmod(fd->get(), 0600) != 0) return std::unexpected(InstanceError::system(errno));

    std::string text = std::to_string(port);
    text += '\n';
    text += key;
    text += '\n';
    std::string_view rest = text;
    while (!rest.empty()) {
        ssize_t n = ::write(fd->get(), rest.data(), rest.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(InstanceError::system(errno));
        }
        if (n == 0) return std::unexpected(InstanceError::write_zero());
        rest.remove_prefix(static_cast<std::size_t>(n));
    }
    if (::close(fd->release()) != 0) return std::unexpected(InstanceError::system(errno));

    if (::renameat(data_dir.descriptor(), detail::partial_key_file_name, data_dir.descriptor(),
                   detail::key_file_name) != 0)
        return std::unexpected(InstanceError::system(errno));
    return {};
}

std::expected<void, InstanceError> write_key_file(const std::filesystem::path& data_dir,
                                                  std::uint16_t port, std::string_view key) {
    auto folder = DataFolder::open(data_dir, false);
    if (!folder) return std::unexpected(folder.error());
    return write_key_file(*folder, port, key);
}

}  // namespace zorvane_instance
