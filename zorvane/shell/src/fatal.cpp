#include "fatal.hpp"

#include "zorvane_log/panic.hpp"

namespace zorvane_shell {

void fatal(std::string_view message, std::source_location location) {
    zorvane_log::panic(message, location);
}

}  // namespace zorvane_shell
