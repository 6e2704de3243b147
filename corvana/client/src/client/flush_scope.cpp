#include "corvana/client/flush_scope.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/log.hpp"

namespace corvana {

using namespace boost::asio::experimental::awaitable_operators;

namespace {
constexpr std::uint64_t max_state = ~std::uint64_t{0} - 1;
}  // namespace

FlushScope::Hold& FlushScope::Hold::operator=(Hold&& other) noexcept {
    if (this != &other) {
        release();
        scope_ = std::move(other.scope_);
    }
    return *this;
}

void FlushScope::Hold::release() {
    auto scope = std::move(scope_);
    if (!scope) return;
    const std::uint64_t after = scope->state_.fetch_sub(2, std::memory_order_acq_rel) - 2;
    if (after < 2) scope->drained_.notify_waiters();
}

std::optional<FlushScope::Hold> FlushScope::try_hold() {
    std::uint64_t state = state_.load(std::memory_order_acquire);
    for (;;) {
        if ((state & 1) != 0 || state >= max_state - 1) return std::nullopt;
        if (state_.compare_exchange_weak(state, state + 2, std::memory_order_acq_rel))
            return Hold(shared_from_this());
    }
}

corvana_runtime::Task<bool> FlushScope::wait(corvana_runtime::Runtime& runtime,
                                              std::chrono::nanoseconds limit) {
    // Keeps the scope alive while it is waited on.
    auto self = shared_from_this();
    auto timer = runtime.sleep(limit);
    auto drained = [](std::shared_ptr<FlushScope> scope) -> corvana_runtime::Task<void> {
        for (;;) {
            corvana_runtime::Notify::Waiter waiter(scope->drained_);
            if (scope->pending() == 0) co_return;
            co_await waiter.wait();
        }
    };
    auto done = drained(self);
    auto first = co_await (std::move(done) || std::move(timer));
    if (first.index() == 0) co_return true;
    const std::uint64_t left = pending();
    if (left == 0) co_return true;
    corvana_runtime::log::warn("corvana::flush_scope", "FlushScope timed out with {} pending task(s)", left);
    co_return false;
}

}  // namespace corvana
