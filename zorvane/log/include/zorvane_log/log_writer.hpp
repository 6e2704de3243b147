#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <variant>

namespace zorvane_log {

struct WriteError {
    // The file took no bytes at all.
    struct WriteZero {};
    struct Os {
        std::error_code code;
    };
    std::variant<WriteZero, Os> kind;

    std::string to_string() const;
};

// Writes all bytes to the standard error stream, ignoring every error.
void write_standard_error(std::string_view bytes) noexcept;

// The destination while a log file is open: the standard error stream, then the file. The file
// is written without buffering and closed with the writer.
class LogWriter {
  public:
    // Opens `path` for writing, created with mode 0600 when missing and truncated. A symbolic
    // link in its place is refused (too_many_symbolic_link_levels).
    static std::expected<LogWriter, std::error_code> open(const std::filesystem::path& path);

    LogWriter(LogWriter&& other) noexcept;
    LogWriter& operator=(LogWriter&& other) noexcept;
    LogWriter(const LogWriter&) = delete;
    LogWriter& operator=(const LogWriter&) = delete;
    ~LogWriter();

    // All bytes to standard error (errors there ignored), then all bytes to the file.
    std::expected<std::size_t, WriteError> write(std::string_view bytes);
    // Standard error is written unbuffered; nothing is held back.
    void flush() noexcept;

  private:
    explicit LogWriter(int file) noexcept : file_(file) {}
    int file_ = -1;
};

}  // namespace zorvane_log
