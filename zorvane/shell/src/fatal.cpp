#include "fatal.hpp"

#include <cstdlib>

#include "corvana_runtime/log.hpp"

namespace zorvane_shell {

void fatal(std::string_view message) {
    corvana_runtime::log::error("zorvane_shell", "{}", message);
    std::abort();
}

}  // namespace zorvane_shell
