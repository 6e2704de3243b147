#pragma once

#include <cstddef>
#include <expected>
#include <memory>

#include "corvana_runtime/error.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime {

namespace detail {
class SemaphoreState;
}

// A counting semaphore for tasks. Waiters are served strictly in arrival order: a request for
// many permits at the head of the queue holds back later, smaller ones. Safe from any thread.
class Semaphore {
public:
    // Permits taken from a semaphore; gives them back when destroyed.
    class Permit {
    public:
        // Holds nothing; what a moved-from permit is, and what Asio fills results with.
        Permit() = default;
        Permit(Permit&& other) noexcept;
        Permit& operator=(Permit&& other) noexcept;
        ~Permit();

        std::size_t count() const { return count_; }
        // Keeps the permits out of the semaphore for good.
        void forget();

    private:
        friend class Semaphore;
        Permit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count);
        void release();

        std::shared_ptr<detail::SemaphoreState> state_;
        std::size_t count_ = 0;
    };

    explicit Semaphore(std::size_t permits);
    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;
    ~Semaphore();

    // Waits until `count` permits are free and this request is at the head of the queue.
    // Fails with `AcquireError::Closed` once the semaphore is closed. Cancelling the wait leaves
    // the queue; permits granted to it in the meantime go back to the semaphore.
    Task<std::expected<Permit, AcquireError>> acquire(std::size_t count = 1);
    // Takes `count` permits when they are free and nobody waits.
    std::expected<Permit, AcquireError> try_acquire(std::size_t count = 1);
    // Adds permits and serves the waiters they are enough for.
    void add_permits(std::size_t count);
    std::size_t available_permits() const;
    // Fails every waiter and every later acquire with `AcquireError::Closed`.
    void close();
    bool is_closed() const;

private:
    static Task<std::expected<Permit, AcquireError>> acquire_from(
        std::shared_ptr<detail::SemaphoreState> state, std::size_t count);

    std::shared_ptr<detail::SemaphoreState> state_;
};

}  // namespace corvana_runtime
