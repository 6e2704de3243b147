#include "halvo_update/verify.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <system_error>
#include <vector>

#include <fmt/format.h>
#include <openssl/evp.h>

namespace halvo::update {

namespace {

constexpr std::size_t chunk_size = 65536;

std::string errno_text(int error) {
    return std::error_code(error, std::generic_category()).message();
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

struct OpenFile {
    explicit OpenFile(int descriptor) : fd(descriptor) {}
    int fd;
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    ~OpenFile() { ::close(fd); }
};

struct DigestFree {
    void operator()(EVP_MD_CTX* context) const { EVP_MD_CTX_free(context); }
};

}  // namespace

std::optional<Sha256> parse_hex32(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    Sha256 bytes{};
    for (std::size_t i = 0; i < bytes.size(); ++i) {
        const int high = hex_value(text[2 * i]);
        const int low = hex_value(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return bytes;
}

std::expected<void, std::string> verify_file(const std::filesystem::path& file, std::uint64_t size,
                                             const Sha256& sha256) {
    // Not blocking, so that a pipe put in the installer's place cannot hold the start-up.
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0)
        return std::unexpected(fmt::format("could not open the update: {}", errno_text(errno)));
    const OpenFile guard(fd);
    struct stat status {};
    if (::fstat(fd, &status) != 0)
        return std::unexpected(fmt::format("could not open the update: {}", errno_text(errno)));
    if (!S_ISREG(status.st_mode))
        return std::unexpected(std::string("could not open the update: not a regular file"));

    const std::unique_ptr<EVP_MD_CTX, DigestFree> context(EVP_MD_CTX_new());
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return std::unexpected(std::string("the download stopped: SHA-256 is unavailable"));

    std::vector<unsigned char> buffer(chunk_size);
    std::uint64_t total = 0;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(fmt::format("the download stopped: {}", errno_text(errno)));
        }
        if (n == 0) break;
        total += static_cast<std::uint64_t>(n);
        if (total > size)
            return std::unexpected(
                fmt::format("the data is larger than the {} bytes expected", size));
        if (EVP_DigestUpdate(context.get(), buffer.data(), static_cast<std::size_t>(n)) != 1)
            return std::unexpected(std::string("the download stopped: SHA-256 failed"));
    }
    if (total != size)
        return std::unexpected(fmt::format("the download has {} bytes, expected {}", total, size));
    Sha256 digest{};
    unsigned int length = 0;
    if (EVP_DigestFinal_ex(context.get(), digest.data(), &length) != 1 || length != digest.size() ||
        digest != sha256)
        return std::unexpected(std::string("the download does not match its SHA-256"));
    return {};
}

std::expected<void, std::string> verify_pending(const std::filesystem::path& cache_dir,
                                                const Pending& pending) {
    const auto sha256 = parse_hex32(pending.sha256);
    if (!sha256) return std::unexpected(std::string("the update record has no valid SHA-256"));
    // The name is joined to the folder; anything but a plain name of the folder is refused.
    if (!is_allowed_file_name(pending.file_name))
        return std::unexpected(std::string("the update's file name is not allowed"));
    return verify_file(updates_dir(cache_dir) / pending.file_name, pending.size, *sha256);
}

}  // namespace halvo::update
