#pragma once

#include <optional>

#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/semaphore.hpp"

namespace corvana_runtime {

// A lock for tasks: waiting for it suspends the task instead of blocking the thread, so it may
// be held across `co_await`. Fair: waiters get it in arrival order. Safe from any thread.
class Mutex {
public:
    // Ownership of the lock; unlocks when destroyed.
    class Guard {
    public:
        // Owns nothing; what Asio fills results with (for example in `lock() || other`).
        Guard() = default;
        Guard(Guard&&) noexcept = default;
        Guard& operator=(Guard&&) noexcept = default;

    private:
        friend class Mutex;
        explicit Guard(Semaphore::Permit permit) : permit_(std::move(permit)) {}
        Semaphore::Permit permit_;
    };

    Mutex() = default;

    // Waits for the lock. A cancelled wait leaves the queue and never takes the lock.
    Task<Guard> lock();
    std::optional<Guard> try_lock();
    bool is_locked() const;

private:
    Semaphore semaphore_{1};
};

}  // namespace corvana_runtime
