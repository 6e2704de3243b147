#include "corvana_core/upload/upload_stream.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace corvana_core::upload {

namespace {

using corvana_runtime::Error;
using corvana_runtime::IoError;

constexpr std::size_t read_size = 64 * 1024;
constexpr std::string_view stopped_text = "the transfer was stopped";
constexpr std::string_view changed_text = "the file changed while it was being sent";

std::expected<int, IoError> open_file(const std::filesystem::path& file) {
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::unexpected(IoError::os(errno));
    return fd;
}

std::expected<std::size_t, IoError> read_some(int fd, std::span<std::uint8_t> buffer) {
    for (;;) {
        const ssize_t got = ::read(fd, buffer.data(), buffer.size());
        if (got >= 0) return static_cast<std::size_t>(got);
        if (errno != EINTR) return std::unexpected(IoError::os(errno));
    }
}

// The final block and the 10 MAC bytes appended to `output`, then the digests.
std::expected<EncryptedMedia, Error> finish_into(MediaEncryptor encryptor,
                                                 std::vector<std::uint8_t>& output,
                                                 MediaSink& sink) {
    if (auto done = encryptor.encrypt_final_block(output, sink); !done)
        return std::unexpected(std::move(done.error()));
    const auto mac = encryptor.finish_mac();
    output.insert(output.end(), mac.begin(), mac.begin() + 10);
    return MediaEncryptor::finish_digests(std::move(encryptor),
                                          std::span<const std::uint8_t, 10>(mac.data(), 10));
}

}  // namespace

std::expected<void, Error> ScratchSink::write(const std::vector<std::uint8_t>& output,
                                              std::size_t) {
    // The output is this sink's own buffer.
    if (&output == &buffer && buffer.size() >= limit) buffer.clear();
    return {};
}

std::expected<EncryptedMedia, Error> encrypt_file_digests(const std::filesystem::path& file,
                                                          std::span<const std::uint8_t, 32> media_key,
                                                          media::MediaType type, bool with_sidecar) {
    auto fd = open_file(file);
    if (!fd) return std::unexpected(Error::from(std::move(fd.error())));
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{*fd};

    auto encryptor = MediaEncryptor::create(media_key, type, with_sidecar);
    if (!encryptor) return std::unexpected(std::move(encryptor.error()));
    ScratchSink sink;
    std::vector<std::uint8_t> chunk(read_size);
    for (;;) {
        auto got = read_some(*fd, chunk);
        if (!got) return std::unexpected(Error::from(std::move(got.error())));
        if (*got == 0) break;
        auto done = encryptor->update(std::span(chunk).first(*got), sink.buffer, sink);
        if (!done) return std::unexpected(std::move(done.error()));
    }
    return finish_into(std::move(*encryptor), sink.buffer, sink);
}

std::expected<UploadStream, IoError> UploadStream::open(
    const std::filesystem::path& file, std::span<const std::uint8_t, 32> media_key,
    media::MediaType type, Expected expected, std::uint64_t skip,
    std::shared_ptr<const std::atomic<bool>> transfer_stop, std::shared_ptr<UploadProgress> progress) {
    // The sidecar went with the first pass; this pass only has to match its digest.
    auto encryptor = MediaEncryptor::create(media_key, type, false);
    if (!encryptor) return std::unexpected(IoError::other(encryptor.error().to_string()));
    auto fd = open_file(file);
    if (!fd) return std::unexpected(std::move(fd.error()));
    UploadStream stream;
    stream.encryptor_.emplace(std::move(*encryptor));
    stream.fd_ = *fd;
    stream.read_buffer_.resize(read_size);
    stream.expected_ = expected;
    stream.skip_ = skip;
    stream.transfer_stop_ = std::move(transfer_stop);
    stream.progress_ = progress ? std::move(progress) : std::make_shared<UploadProgress>();
    return stream;
}

UploadStream::UploadStream(UploadStream&& other) noexcept
    : encryptor_(std::move(other.encryptor_)),
      fd_(std::exchange(other.fd_, -1)),
      read_buffer_(std::move(other.read_buffer_)),
      staging_(std::move(other.staging_)),
      staging_start_(other.staging_start_),
      bytes_read_(other.bytes_read_),
      expected_(other.expected_),
      skip_(other.skip_),
      total_(other.total_),
      transfer_stop_(std::move(other.transfer_stop_)),
      progress_(std::move(other.progress_)),
      failure_(std::move(other.failure_)) {
    other.encryptor_.reset();
}

UploadStream::~UploadStream() {
    if (fd_ >= 0) ::close(fd_);
}

bool UploadStream::stopped() const {
    if (transfer_stop_ && transfer_stop_->load(std::memory_order_acquire)) return true;
    return progress_->stop.load(std::memory_order_acquire);
}

std::expected<std::size_t, IoError> UploadStream::read_bytes(std::span<std::uint8_t> buffer) {
    if (failure_) return std::unexpected(*failure_);
    auto result = next(buffer);
    if (!result) {
        failure_ = result.error();
        encryptor_.reset();
        staging_.clear();
        staging_start_ = 0;
    }
    return result;
}

std::expected<std::size_t, corvana_http_client::HttpError> UploadStream::read(
    std::span<std::uint8_t> buffer) {
    auto got = read_bytes(buffer);
    if (!got)
        return std::unexpected(corvana_http_client::HttpError{
            corvana_http_client::HttpError::Kind::BodySource, got.error().to_string(), {}});
    return *got;
}

std::expected<std::size_t, IoError> UploadStream::next(std::span<std::uint8_t> buffer) {
    for (;;) {
        if (stopped()) return std::unexpected(IoError::other(std::string(stopped_text)));
        if (buffer.empty()) return 0;
        if (staging_start_ < staging_.size()) {
            const std::size_t n = std::min(buffer.size(), staging_.size() - staging_start_);
            std::memcpy(buffer.data(), staging_.data() + staging_start_, n);
            staging_start_ += n;
            total_ += n;
            progress_->total.store(total_, std::memory_order_release);
            return n;
        }
        staging_.clear();
        staging_start_ = 0;
        if (!encryptor_) return 0;

        auto got = read_some(fd_, read_buffer_);
        if (!got) return std::unexpected(std::move(got.error()));
        bytes_read_ += *got;
        if (bytes_read_ > expected_.length)
            return std::unexpected(IoError::other(std::string(changed_text)));
        VecSink sink;
        if (*got > 0) {
            auto done = encryptor_->update(std::span(read_buffer_).first(*got), staging_, sink);
            if (!done) return std::unexpected(IoError::other(done.error().to_string()));
        } else {
            auto digests = finish_into(std::move(*encryptor_), staging_, sink);
            encryptor_.reset();
            if (!digests) return std::unexpected(IoError::other(digests.error().to_string()));
            if (bytes_read_ != expected_.length ||
                digests->file_enc_sha256 != expected_.encrypted_sha256)
                return std::unexpected(IoError::other(std::string(changed_text)));
        }
        if (skip_ != 0) {
            const std::uint64_t drop =
                std::min<std::uint64_t>(skip_, staging_.size() - staging_start_);
            staging_start_ += static_cast<std::size_t>(drop);
            skip_ -= drop;
            total_ += drop;
        }
    }
}

}  // namespace corvana_core::upload
