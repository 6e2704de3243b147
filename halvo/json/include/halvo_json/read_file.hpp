#pragma once

// Reading a record file whole, the way every file the program reads at start is read: a file far
// larger than any real one, or something other than a file in its place, is refused before it
// costs memory or time.

#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <system_error>

namespace halvo::json {

// A file that could not be read: the system's code (file_too_large for one over the limit) and
// the text shown for it.
struct ReadFileError {
    std::error_code code;
    std::string text;

    const std::string& to_string() const { return text; }

    friend bool operator==(const ReadFileError&, const ReadFileError&) = default;
};

// The whole content of the regular file at `path` (a link to one is followed), at most
// `max_bytes` bytes. A missing file fails with no_such_file_or_directory and a folder with
// is_a_directory; a pipe, socket or device fails at once with not_supported; a longer file fails
// with file_too_large and "the file is larger than N bytes".
std::expected<std::string, ReadFileError> read_file(const std::filesystem::path& path,
                                                    std::size_t max_bytes);

}  // namespace halvo::json
