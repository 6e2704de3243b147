#pragma once

#include <source_location>
#include <string_view>

namespace zorvane_shell {

// An internal invariant does not hold: reports `message` as a panic and ends the process.
[[noreturn]] void fatal(std::string_view message,
                        std::source_location location = std::source_location::current());

}  // namespace zorvane_shell
