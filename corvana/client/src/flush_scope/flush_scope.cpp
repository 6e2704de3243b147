#include "corvana/flush_scope.hpp"

#include "../saturating.hpp"

#include <algorithm>
#include <limits>
#include <utility>

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/log.hpp"

namespace corvana {

namespace {

constexpr std::string_view log_target = "corvana::flush_scope";

std::uint64_t monotonic_nanos(const corvana_runtime::TimeProvider& clock) {
    const auto nanos =
        std::chrono::duration_cast<std::chrono::nanoseconds>(clock.now().time_since_epoch())
            .count();
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

corvana_runtime::Task<void> run_tracked(corvana_runtime::Task<void> task, FlushScope::Guard guard) {
    // The guard leaves the scope when this frame ends, finished or dropped unfinished.
    auto member = std::move(guard);
    co_await std::move(task);
}

}  // namespace

FlushScope::Guard& FlushScope::Guard::operator=(Guard&& other) noexcept {
    if (this != &other) {
        if (scope_) scope_->leave();
        scope_ = std::move(other.scope_);
    }
    return *this;
}

FlushScope::Guard::~Guard() {
    release();
}

void FlushScope::Guard::release() {
    if (scope_) std::exchange(scope_, nullptr)->leave();
}

std::shared_ptr<FlushScope> FlushScope::create(
    std::shared_ptr<const corvana_runtime::TimeProvider> clock) {
    return std::make_shared<FlushScope>(Private{}, std::move(clock));
}

FlushScope::FlushScope(Private, std::shared_ptr<const corvana_runtime::TimeProvider> clock)
    : clock_(std::move(clock)) {}

std::optional<FlushScope::Guard> FlushScope::try_enter() {
    std::uintptr_t state = state_.load(std::memory_order_relaxed);
    for (;;) {
        if ((state & closed_bit) != 0 || state > std::numeric_limits<std::uintptr_t>::max() - 3)
            return std::nullopt;
        if (state_.compare_exchange_weak(state, state + 2, std::memory_order_acq_rel,
                                         std::memory_order_relaxed))
            return Guard(shared_from_this());
    }
}

void FlushScope::leave() {
    const std::uintptr_t previous = state_.fetch_sub(2, std::memory_order_release);
    if ((previous & ~closed_bit) == 2) {
        std::atomic_thread_fence(std::memory_order_seq_cst);
        done_.notify_waiters();
    }
}

void FlushScope::spawn_tracked(corvana_runtime::Runtime& runtime,
                               corvana_runtime::Task<void> task) {
    std::optional<Guard> guard = try_enter();
    if (!guard) return;
    runtime.spawn_detached(run_tracked(std::move(task), std::move(*guard)));
}

void FlushScope::close() {
    state_.fetch_or(closed_bit, std::memory_order_acq_rel);
}

void FlushScope::reopen() {
    state_.fetch_and(~closed_bit, std::memory_order_acq_rel);
}

corvana_runtime::Task<void> FlushScope::finish(std::chrono::nanoseconds timeout,
                                               corvana_runtime::Runtime& runtime) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto& clock = clock_ ? *clock_ : corvana_runtime::time::provider();
    const std::uint64_t limit =
        timeout.count() < 0 ? 0 : static_cast<std::uint64_t>(timeout.count());
    const std::uint64_t deadline = saturating_add(monotonic_nanos(clock), limit);
    for (;;) {
        // Registered before the state is read: a last task ending in between is not missed.
        corvana_runtime::Notify::Waiter waiter(done_);
        if (state_.load(std::memory_order_acquire) < 2) co_return;
        const std::uint64_t now = monotonic_nanos(clock);
        const std::uint64_t remaining = deadline > now ? deadline - now : 0;
        if (remaining == 0) break;
        auto woken = waiter.wait();
        auto slept = runtime.sleep(std::chrono::nanoseconds(static_cast<std::int64_t>(
            std::min<std::uint64_t>(remaining, std::numeric_limits<std::int64_t>::max()))));
        auto first = co_await (std::move(woken) || std::move(slept));
        if (first.index() == 1) break;
    }
    corvana_runtime::log::warn(log_target, "FlushScope timed out with {} pending task(s)",
                               state_.load(std::memory_order_acquire) / 2);
}

}  // namespace corvana
