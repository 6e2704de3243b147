#pragma once

#include <string>
#include <system_error>

namespace halvo {

// A failed file-system step: the system's code and the text shown for it.
struct FileError {
    std::error_code code;
    std::string text;

    const std::string& to_string() const { return text; }

    friend bool operator==(const FileError&, const FileError&) = default;
};

}  // namespace halvo
