#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

// Counts tasks that must finish before something may go on (the client's acknowledgements
// before a forced reconnect). Bit 0 of the state closes the scope; each counted task adds 2
// while pending. When the last one ends, everyone waiting is woken.
class FlushScope : public std::enable_shared_from_this<FlushScope> {
public:
    // One counted task; ends when destroyed.
    class Hold {
    public:
        Hold() = default;
        Hold(Hold&& other) noexcept : scope_(std::move(other.scope_)) {}
        Hold& operator=(Hold&& other) noexcept;
        ~Hold() { release(); }
        void release();
        explicit operator bool() const { return scope_ != nullptr; }

    private:
        friend class FlushScope;
        explicit Hold(std::shared_ptr<FlushScope> scope) : scope_(std::move(scope)) {}
        std::shared_ptr<FlushScope> scope_;
    };

    // None when the scope is closed or the count is at its limit.
    std::optional<Hold> try_hold();
    void close() { state_.fetch_or(1, std::memory_order_acq_rel); }
    void open() { state_.fetch_and(~std::uint64_t{1}, std::memory_order_acq_rel); }
    bool is_closed() const { return (state_.load(std::memory_order_acquire) & 1) != 0; }
    std::uint64_t pending() const { return state_.load(std::memory_order_acquire) >> 1; }

    // Completes when nothing is pending, or after `limit` on the runtime's clock, then logs
    // "FlushScope timed out with {} pending task(s)". True when nothing was pending any more.
    corvana_runtime::Task<bool> wait(corvana_runtime::Runtime& runtime,
                                     std::chrono::nanoseconds limit);

private:
    std::atomic<std::uint64_t> state_{0};
    corvana_runtime::Notify drained_;
};

}  // namespace corvana
