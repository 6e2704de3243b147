#pragma once

#include <optional>
#include <string>

#include <fmt/core.h>

#include "corvana_runtime/error_ref.hpp"

namespace corvana_runtime {

// A failure of an operating-system operation: its kind ("NotFound", "PermissionDenied",
// "Other"), its message and, when the system gave one, the error number.
struct IoError {
    std::string kind = "Other";
    std::string message;
    std::optional<int> os_code;

    // The failure of a system call that set `errno` to `code`.
    static IoError os(int code);
    // A failure found by the program itself.
    static IoError other(std::string message) { return {"Other", std::move(message), {}}; }

    // "No such file or directory (os error 2)", or the message alone.
    std::string to_string() const;
    // Os { code: 2, kind: NotFound, message: "No such file or directory" }, or
    // Custom { kind: Other, error: "..." }
    std::string debug_string() const;
    friend bool operator==(const IoError&, const IoError&) = default;
};

}  // namespace corvana_runtime

template <>
struct fmt::formatter<corvana_runtime::IoError>
    : corvana_runtime::ErrorFormatter<corvana_runtime::IoError> {};
