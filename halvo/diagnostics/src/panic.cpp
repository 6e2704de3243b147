#include "halvo_diagnostics/panic.hpp"

#include <utility>

#include "zorvane_log/panic.hpp"

namespace halvo::panic {

void install_hook() {
    auto previous = zorvane_log::take_panic_hook();
    zorvane_log::set_panic_hook(
        [previous = std::move(previous)](const zorvane_log::PanicInfo& info) { previous(info); });
}

}  // namespace halvo::panic
