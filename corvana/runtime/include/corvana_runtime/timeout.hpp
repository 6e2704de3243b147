#pragma once

#include <atomic>
#include <expected>
#include <optional>
#include <utility>

#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime::runtime {

// The time limit passed before the operation ended.
struct Elapsed {
    friend bool operator==(const Elapsed&, const Elapsed&) = default;
};

namespace detail {
// Races `operation` against a sleep of `limit` that starts when this is first awaited. The
// wrappers below record whether the operation ran to its end, so one that completes in the same
// turn as the sleep still counts.
Task<void> race_with_sleep(Runtime& runtime, Duration limit, Task<void> operation);

template <class T>
Task<void> store_into(Task<T> operation, std::optional<T>& out) {
    out.emplace(co_await std::move(operation));
}
inline Task<void> mark_done(Task<void> operation, bool& done) {
    co_await std::move(operation);
    done = true;
}
}  // namespace detail

// The operation's output, or `Elapsed` when `limit` passed first on the runtime's clock (then
// the operation is cancelled and dropped). The limit runs from the first await.
template <class T>
Task<std::expected<T, Elapsed>> timeout(Runtime& runtime, Duration limit, Task<T> operation) {
    std::optional<T> out;
    auto wrapped = detail::store_into(std::move(operation), out);
    co_await detail::race_with_sleep(runtime, limit, std::move(wrapped));
    if (!out) co_return std::unexpected(Elapsed{});
    co_return std::move(*out);
}

inline Task<std::expected<void, Elapsed>> timeout(Runtime& runtime, Duration limit,
                                                  Task<void> operation) {
    bool done = false;
    auto wrapped = detail::mark_done(std::move(operation), done);
    co_await detail::race_with_sleep(runtime, limit, std::move(wrapped));
    if (!done) co_return std::unexpected(Elapsed{});
    co_return std::expected<void, Elapsed>{};
}

enum class RaceOutcome : std::uint8_t {
    Completed,  // the signal fired before the limit (or had already fired)
    Elapsed,    // the limit passed first
};

// A sleep of `limit` that a shutdown signal ends early: `timeout` around `wait_for_signal`. With
// no listener and the flag clear, only the limit ends it.
Task<RaceOutcome> race_with_signal(Runtime& runtime, Duration limit, Notify::Waiter* listener,
                                   const std::atomic<bool>& fired);

}  // namespace corvana_runtime::runtime
