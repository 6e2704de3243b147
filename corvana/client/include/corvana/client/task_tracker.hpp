#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

// Counts background tasks so that a shutdown can wait until the last one has ended.
class TaskTracker : public std::enable_shared_from_this<TaskTracker> {
public:
    // Held by one task; the task counts until the token is destroyed.
    class Token {
    public:
        Token(Token&& other) noexcept : tracker_(std::move(other.tracker_)) {}
        Token& operator=(Token&&) = delete;
        ~Token();

    private:
        friend class TaskTracker;
        explicit Token(std::shared_ptr<TaskTracker> tracker) : tracker_(std::move(tracker)) {}
        std::shared_ptr<TaskTracker> tracker_;
    };

    Token token();
    // From now on, the end of the last task wakes those waiting.
    void close();
    bool is_closed() const { return closed_.load(std::memory_order_acquire); }
    std::uint64_t count() const { return count_.load(std::memory_order_acquire); }
    // Completes once the tracker is closed and no task counts any more.
    corvana_runtime::Task<void> wait();

private:
    std::atomic<std::uint64_t> count_{0};
    std::atomic<bool> closed_{false};
    corvana_runtime::Notify idle_;
};

}  // namespace corvana
