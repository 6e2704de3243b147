#include "corvana_runtime/timeout.hpp"

#include <boost/asio/experimental/awaitable_operators.hpp>

#include "corvana_runtime/signal.hpp"

namespace corvana_runtime::runtime {

using namespace boost::asio::experimental::awaitable_operators;

Task<void> detail::race_with_sleep(Runtime& runtime, Duration limit, Task<void> operation) {
    // The operation goes first, so one that is already able to finish does so before the sleep
    // is even asked for.
    auto sleep = runtime.sleep(limit);
    co_await (std::move(operation) || std::move(sleep));
}

Task<RaceOutcome> race_with_signal(Runtime& runtime, Duration limit, Notify::Waiter* listener,
                                   const std::atomic<bool>& fired) {
    auto signal = wait_for_signal(listener, fired);
    auto raced = co_await timeout(runtime, limit, std::move(signal));
    co_return raced ? RaceOutcome::Completed : RaceOutcome::Elapsed;
}

}  // namespace corvana_runtime::runtime
