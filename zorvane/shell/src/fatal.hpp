#pragma once

#include <string_view>

namespace zorvane_shell {

// An internal invariant does not hold: logs `message` at error level and ends the process.
[[noreturn]] void fatal(std::string_view message);

}  // namespace zorvane_shell
