#include "corvana/client/task_tracker.hpp"

namespace corvana {

TaskTracker::Token::~Token() {
    auto tracker = std::move(tracker_);
    if (!tracker) return;
    const std::uint64_t left = tracker->count_.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0 && tracker->is_closed()) tracker->idle_.notify_waiters();
}

TaskTracker::Token TaskTracker::token() {
    count_.fetch_add(1, std::memory_order_acq_rel);
    return Token(shared_from_this());
}

void TaskTracker::close() {
    closed_.store(true, std::memory_order_release);
    if (count() == 0) idle_.notify_waiters();
}

corvana_runtime::Task<void> TaskTracker::wait() {
    auto self = shared_from_this();
    for (;;) {
        corvana_runtime::Notify::Waiter waiter(idle_);
        if (is_closed() && count() == 0) co_return;
        co_await waiter.wait();
    }
}

}  // namespace corvana
