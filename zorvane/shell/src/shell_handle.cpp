#include "zorvane_shell/shell_handle.hpp"

#include <condition_variable>
#include <mutex>
#include <optional>
#include <utility>

namespace zorvane_shell {

struct ShellHandle::ContextHolder {
    std::mutex mutex;
    std::optional<zorvane_ui::Context> context;

    std::optional<zorvane_ui::Context> get() {
        std::lock_guard lock(mutex);
        return context;
    }
};

struct ShellHandle::WakeState {
    std::mutex mutex;
    bool woken = false;
    std::condition_variable condition;
};

ShellHandle::ShellHandle()
    : context_(std::make_shared<ContextHolder>()), wake_(std::make_shared<WakeState>()) {}

void ShellHandle::wake() const {
    // The holder's lock is released before the context is asked, so a slow repaint request
    // never holds up a thread that attaches or detaches.
    if (auto context = context_->get()) context->request_repaint();
    {
        std::lock_guard lock(wake_->mutex);
        wake_->woken = true;
    }
    wake_->condition.notify_all();
}

void ShellHandle::wake_after(Duration delay) const {
    if (auto context = context_->get()) context->request_repaint_after(delay);
}

void ShellHandle::attach_context(const zorvane_ui::Context& context) const {
    std::optional<zorvane_ui::Context> previous;
    std::optional<zorvane_ui::Context> fresh = context;
    std::lock_guard lock(context_->mutex);
    previous = std::exchange(context_->context, std::move(fresh));
    // `previous` is released after the lock, in reverse order of declaration.
}

void ShellHandle::detach_context() const {
    std::optional<zorvane_ui::Context> previous;
    std::lock_guard lock(context_->mutex);
    previous = std::exchange(context_->context, std::nullopt);
}

void ShellHandle::wait_for_wake(Duration limit) const {
    using Clock = std::chrono::steady_clock;
    std::unique_lock lock(wake_->mutex);
    const Clock::time_point start = Clock::now();
    limit = std::max(limit, Duration::zero());
    // A limit beyond the clock's range means no limit; adding it would overflow.
    const bool unlimited = limit >= Clock::time_point::max() - start;
    const Clock::time_point deadline =
        unlimited ? Clock::time_point::max()
                  : start + std::chrono::duration_cast<Clock::duration>(limit);
    while (!wake_->woken) {
        if (unlimited) {
            wake_->condition.wait(lock);
            continue;
        }
        if (Clock::now() >= deadline) break;
        wake_->condition.wait_until(lock, deadline);
    }
    wake_->woken = false;
}

}  // namespace zorvane_shell
