#pragma once

// Counts the client's tracked background tasks (acknowledgements and other follow-ups of node
// handling), so that a teardown the client starts itself can stop new ones joining and wait a
// bounded time for those already running.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>

#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana {

class FlushScope : public std::enable_shared_from_this<FlushScope> {
    struct Private {};

  public:
    // One tracked task's membership; leaving the scope when dropped.
    class Guard {
      public:
        Guard(Guard&& other) noexcept = default;
        Guard& operator=(Guard&& other) noexcept;
        Guard(const Guard&) = delete;
        Guard& operator=(const Guard&) = delete;
        ~Guard();
        // Leaves the scope now rather than when dropped.
        void release();

      private:
        friend class FlushScope;
        explicit Guard(std::shared_ptr<FlushScope> scope) : scope_(std::move(scope)) {}
        std::shared_ptr<FlushScope> scope_;
    };

    // `clock` gives `finish` its deadline; absent: the process-wide time provider.
    static std::shared_ptr<FlushScope> create(
        std::shared_ptr<const corvana_runtime::TimeProvider> clock = {});
    FlushScope(Private, std::shared_ptr<const corvana_runtime::TimeProvider> clock);

    // A membership, or nothing while the scope is closed. Never blocks.
    std::optional<Guard> try_enter();
    // Runs `task` on `runtime` as a tracked task; drops it unrun while the scope is closed.
    void spawn_tracked(corvana_runtime::Runtime& runtime, corvana_runtime::Task<void> task);
    void close();
    void reopen();
    // Returns once no tracked task is left, or warns and returns when `timeout` has passed; the
    // tasks left keep running.
    corvana_runtime::Task<void> finish(std::chrono::nanoseconds timeout,
                                       corvana_runtime::Runtime& runtime);

    bool is_closed() const { return (state_.load(std::memory_order_acquire) & closed_bit) != 0; }
    std::uint64_t in_flight() const { return state_.load(std::memory_order_acquire) / 2; }

  private:
    static constexpr std::uintptr_t closed_bit = 1;
    void leave();

    // 2 × tasks in flight + the closed flag.
    std::atomic<std::uintptr_t> state_{0};
    corvana_runtime::Notify done_;
    std::shared_ptr<const corvana_runtime::TimeProvider> clock_;
};

}  // namespace corvana
