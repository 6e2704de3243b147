#pragma once

#include <memory>

#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime {

namespace detail {
class NotifyState;
struct NotifyNode;
}  // namespace detail

// Wakes waiting tasks. `notify_one` wakes the longest-waiting waiter, or, when nobody waits,
// stores one permit that the next waiter takes (several calls store still one). `notify_waiters`
// wakes everyone registered at that moment and stores nothing. Safe from any thread.
class Notify {
public:
    // A registration with a `Notify`, made when the waiter is created. Register first, then
    // re-check the condition, then `wait()`: a notification that arrives in between is kept.
    class Waiter {
    public:
        explicit Waiter(Notify& notify);
        Waiter(Waiter&& other) noexcept;
        Waiter& operator=(Waiter&& other) noexcept;
        ~Waiter();

        // Completes once this waiter has been notified (at once if that already happened).
        // Cancelling the wait keeps the registration, and a notification that arrived stays
        // with the waiter. A released waiter waits for nothing: it completes only by cancellation.
        Task<void> wait();
        bool is_notified() const;
        // Gives up the registration; a `notify_one` it had received but not consumed goes to
        // the next waiter.
        void release();

    private:
        std::shared_ptr<detail::NotifyNode> node_;
    };

    Notify();
    Notify(const Notify&) = delete;
    Notify& operator=(const Notify&) = delete;
    ~Notify();

    void notify_one();
    void notify_waiters();
    // Registers and waits; the same as `Waiter(*this).wait()` kept alive for the wait.
    Task<void> notified();
    Waiter waiter() { return Waiter(*this); }

private:
    std::shared_ptr<detail::NotifyState> state_;
};

}  // namespace corvana_runtime
