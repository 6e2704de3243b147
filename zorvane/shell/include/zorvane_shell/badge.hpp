#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

// The unread count on the program's taskbar button. Only the Win32 window system gives windows
// taskbar buttons with badges; the shell keeps the record and the steps so that a desktop
// integration for it has a place, and on other systems none of it runs.
namespace zorvane_shell::badge {

using Instant = std::chrono::steady_clock::time_point;
using NativeHandle = std::uintptr_t;

struct Retry {
    std::optional<Instant> at;  // none: never again for this count
    std::uint32_t count = 0;
    std::uint32_t attempts = 0;
};

enum class ComState : std::uint8_t { NotAttempted, InitialisedHere, OtherMode };

// What the taskbar button shows and how it is reached, kept per window.
struct BadgeState {
    std::optional<std::uint32_t> shown;
    std::optional<Retry> retry;
    std::shared_ptr<void> taskbar_list;  // the window system's taskbar interface, once made
    bool subclass_attempted = false;     // the recreated-button watch was installed or tried
    ComState com = ComState::NotAttempted;

    // After the window system recreated the taskbar button: nothing is shown there any more.
    void reset_for_recreated_button();
};

// Installs the watch for a recreated taskbar button on `window`; false when it cannot.
bool watch_taskbar_button(NativeHandle window);
// The window whose taskbar button was recreated since the last call on this thread, if any.
std::optional<NativeHandle> take_recreated_button();

}  // namespace zorvane_shell::badge
