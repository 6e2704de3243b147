#pragma once

// A large file sent as media without holding its ciphertext: a first pass encrypts the file once
// for its digests, then the HTTP upload reads the upload stream, which encrypts the file again with
// the same key while checking that it did not change in between. A resumed upload re-encrypts from
// the start and drops what the host already holds; it never seeks.

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "corvana_core/upload/media_encryptor.hpp"
#include "corvana_http_client/byte_reader.hpp"
#include "corvana_runtime/error.hpp"
#include "corvana_runtime/io_error.hpp"

namespace corvana_core::upload {

// The sink of the first pass: its buffer is the encryptor's output and is emptied once it holds
// 8192 bytes, so the ciphertext is never kept.
class ScratchSink final : public MediaSink {
  public:
    static constexpr std::size_t limit = 8192;
    std::vector<std::uint8_t> buffer;

    std::expected<void, corvana_runtime::Error> write(const std::vector<std::uint8_t>& output,
                                                      std::size_t offset) override;
};

// The first pass over a file: its digests, length and media key, and the sidecar when asked for.
std::expected<EncryptedMedia, corvana_runtime::Error> encrypt_file_digests(
    const std::filesystem::path& file, std::span<const std::uint8_t, 32> media_key,
    media::MediaType type, bool with_sidecar);

// Shared with the worker, which reads the progress and may stop the transfer.
struct UploadProgress {
    std::atomic<std::uint64_t> total{0};  // ciphertext bytes handed out, skipped ones included
    std::atomic<bool> stop{false};
};

class UploadStream final : public corvana_http_client::ByteReader {
  public:
    struct Expected {
        std::uint64_t length = 0;                    // plaintext bytes
        std::array<std::uint8_t, 32> encrypted_sha256{};  // ciphertext and MAC
    };

    // Opens the file for the second pass. `skip` ciphertext bytes are dropped from the start.
    static std::expected<UploadStream, corvana_runtime::IoError> open(
        const std::filesystem::path& file, std::span<const std::uint8_t, 32> media_key,
        media::MediaType type, Expected expected, std::uint64_t skip,
        std::shared_ptr<const std::atomic<bool>> transfer_stop,
        std::shared_ptr<UploadProgress> progress);

    UploadStream(UploadStream&& other) noexcept;
    UploadStream& operator=(UploadStream&&) = delete;
    ~UploadStream() override;

    // Bytes written into `buffer`; 0 at the end. "the transfer was stopped" once either stop flag
    // is set, "the file changed while it was being sent" when the file differs from the first
    // pass. After a failure every read gives that failure again.
    std::expected<std::size_t, corvana_runtime::IoError> read_bytes(std::span<std::uint8_t> buffer);
    // The same, for the HTTP client: a failure is the body source's.
    std::expected<std::size_t, corvana_http_client::HttpError> read(
        std::span<std::uint8_t> buffer) override;

    // Ciphertext bytes counted as sent, skipped ones included.
    std::uint64_t total() const { return total_; }

  private:
    UploadStream() = default;
    std::expected<std::size_t, corvana_runtime::IoError> next(std::span<std::uint8_t> buffer);
    bool stopped() const;

    std::optional<MediaEncryptor> encryptor_;
    int fd_ = -1;
    std::vector<std::uint8_t> read_buffer_;
    std::vector<std::uint8_t> staging_;
    std::size_t staging_start_ = 0;
    std::uint64_t bytes_read_ = 0;
    Expected expected_;
    std::uint64_t skip_ = 0;
    std::uint64_t total_ = 0;
    std::shared_ptr<const std::atomic<bool>> transfer_stop_;
    std::shared_ptr<UploadProgress> progress_;
    std::optional<corvana_runtime::IoError> failure_;
};

}  // namespace corvana_core::upload
