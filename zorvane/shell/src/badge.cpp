#include "zorvane_shell/badge.hpp"

namespace zorvane_shell::badge {

void BadgeState::reset_for_recreated_button() {
    shown.reset();
    retry.reset();
    taskbar_list.reset();
}

// Windows of this platform have no taskbar button of their own to watch.
bool watch_taskbar_button(NativeHandle) {
    return false;
}

std::optional<NativeHandle> take_recreated_button() {
    return std::nullopt;
}

}  // namespace zorvane_shell::badge
