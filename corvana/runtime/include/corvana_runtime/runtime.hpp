#pragma once

#include <chrono>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>

// The asynchronous runtime the protocol client runs on: coroutines on Boost.Asio.
namespace corvana_runtime {

namespace asio = boost::asio;

template <class T = void>
using Task = asio::awaitable<T>;

using Duration = std::chrono::nanoseconds;

// Cancels the task it was returned for. Dropping the handle leaves the task running.
class AbortHandle {
public:
    struct State;
    AbortHandle() = default;
    explicit AbortHandle(std::shared_ptr<State> state) : state_(std::move(state)) {}

    // Asks the task to stop at its next suspension point; harmless once it has ended.
    void abort();
    bool is_finished() const;

private:
    std::shared_ptr<State> state_;
};

// Where the client starts tasks, sleeps, runs blocking work and yields. The default runs on a
// thread pool of worker threads plus a blocking pool; tests use one that runs in virtual time.
class Runtime {
public:
    virtual ~Runtime() = default;

    // The executor that spawned tasks run on; channels and timers of the client bind to it.
    virtual asio::any_io_executor executor() = 0;

    virtual AbortHandle spawn(Task<void> task) = 0;
    // Starts the task and forgets it; it cannot be cancelled. A failure it throws is logged.
    virtual void spawn_detached(Task<void> task) = 0;
    // Completes once the duration has passed on this runtime's clock; cancellable.
    virtual Task<void> sleep(Duration duration) = 0;
    // Runs the job on the blocking pool and completes when it has run. A job that throws is
    // contained: the operation still completes.
    virtual Task<void> spawn_blocking(std::function<void()> job) = 0;
    // None when the runtime needs no explicit yield.
    virtual std::optional<Task<void>> yield_now() = 0;
    // How many items a long loop processes between two yields.
    virtual std::uint32_t yield_interval() const = 0;
};

// Runs `job` on the runtime's blocking pool and gives its result; rethrows what the job threw.
// The result lives apart from the awaiting frame, so a cancelled wait leaves the job nothing
// dangling to write into.
template <class T>
Task<T> run_blocking(Runtime& runtime, std::function<T()> job) {
    struct Outcome {
        std::optional<T> value;
        std::exception_ptr error;
    };
    auto outcome = std::make_shared<Outcome>();
    std::function<void()> run = [outcome, job = std::move(job)] {
        try {
            outcome->value.emplace(job());
        } catch (...) {
            outcome->error = std::current_exception();
        }
    };
    co_await runtime.spawn_blocking(std::move(run));
    if (outcome->error) std::rethrow_exception(outcome->error);
    co_return std::move(*outcome->value);
}

}  // namespace corvana_runtime
