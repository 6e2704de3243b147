#pragma once

#include <chrono>
#include <memory>

#include "zorvane_ui/context.hpp"

namespace zorvane_shell {

using Duration = std::chrono::nanoseconds;

// The thread-safe handle on the window shell. Any thread that has produced something the
// interface must show calls `wake`: while a window is open that becomes a repaint request of the
// window's context, and while none is open it ends the shell's `wait_for_wake`.
//
// Copies share the same two parts (the context holder and the wake state), so every copy sees
// the same state; the parts live as long as any copy. No operation fails or blocks for longer
// than a brief lock, apart from `wait_for_wake`.
class ShellHandle {
  public:
    // The limit that means "until woken": the largest duration there is.
    static constexpr Duration no_limit = Duration::max();

    // No context, no pending wake.
    ShellHandle();

    // Asks the held context (if any) for an immediate repaint of its current viewport, then
    // records a wake and wakes every waiter.
    void wake() const;
    // Asks the held context (if any) for a repaint of its current viewport after `delay`. With no
    // context it does nothing at all: no wake is recorded.
    void wake_after(Duration delay) const;

    // Holds `context` (a new reference), releasing the one held before.
    void attach_context(const zorvane_ui::Context& context) const;
    // Releases the held context, if any.
    void detach_context() const;

    // Blocks until a wake that no wait has consumed yet, or until `limit` has passed, then
    // consumes the wake. Any number of wakes since the last wait count as one. Meant for the
    // shell's main thread while no window is open; `no_limit` waits for a wake only.
    void wait_for_wake(Duration limit) const;

  private:
    struct ContextHolder;
    struct WakeState;
    std::shared_ptr<ContextHolder> context_;
    std::shared_ptr<WakeState> wake_;
};

}  // namespace zorvane_shell
