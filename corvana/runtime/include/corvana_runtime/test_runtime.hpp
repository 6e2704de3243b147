#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/time.hpp"

namespace corvana_runtime {

// A runtime for tests, in virtual time. Everything runs on the test's own thread, and only
// inside `run_until_idle()` and `advance()`; `sleep` completes only when virtual time reaches
// its deadline. Blocking jobs run on real threads; `run_until_idle()` waits for them.
class TestRuntime final : public Runtime {
public:
    // Where `time_provider()` starts its Unix clock unless `set_unix_millis` moves it.
    static constexpr std::int64_t default_unix_millis = 1'700'000'000'000;

    TestRuntime();
    TestRuntime(const TestRuntime&) = delete;
    TestRuntime& operator=(const TestRuntime&) = delete;
    // Destroys every task still suspended.
    ~TestRuntime() override;

    asio::any_io_executor executor() override;
    AbortHandle spawn(Task<void> task) override;
    void spawn_detached(Task<void> task) override;
    Task<void> sleep(Duration duration) override;
    Task<void> spawn_blocking(std::function<void()> job) override;
    std::optional<Task<void>> yield_now() override { return std::nullopt; }
    std::uint32_t yield_interval() const override { return 10; }

    // Runs every ready task and completion, including those of sleeps already due and of
    // blocking jobs in flight (it waits for those), until nothing is ready. Virtual time stands.
    void run_until_idle();
    // Moves virtual time forward by `duration`: step by step to each pending sleep deadline
    // within it, in deadline order, running everything that became ready after each step.
    void advance(Duration duration);
    // Virtual time passed since the runtime was made.
    Duration elapsed() const;
    // How many sleeps are waiting for their deadline.
    std::size_t pending_sleeps() const;
    // Sets what the Unix clock of `time_provider()` reads now; it moves on with virtual time.
    void set_unix_millis(std::int64_t millis);
    // Clocks that follow virtual time; install with `time::install` where code reads the time.
    std::shared_ptr<const TimeProvider> time_provider() const;

    // Runs `task` to completion, advancing virtual time to the next sleep deadline whenever
    // nothing else is ready, and gives its result or rethrows what it threw. Throws
    // std::logic_error when the task can never finish (nothing ready, no sleep pending).
    template <class T>
    T block_on(Task<T> task) {
        auto outcome = std::make_shared<Outcome<T>>();
        spawn_detached(record(std::move(task), outcome));
        drive([&] { return outcome->done; });
        if (outcome->error) std::rethrow_exception(outcome->error);
        if constexpr (!std::is_void_v<T>) return std::move(*outcome->value);
    }

private:
    template <class T>
    struct Outcome {
        bool done = false;
        std::exception_ptr error;
        std::optional<std::conditional_t<std::is_void_v<T>, bool, T>> value;
    };
    template <class T>
    static Task<void> record(Task<T> task, std::shared_ptr<Outcome<T>> outcome) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
            } else {
                outcome->value.emplace(co_await std::move(task));
            }
        } catch (...) {
            outcome->error = std::current_exception();
        }
        outcome->done = true;
    }
    void drive(const std::function<bool()>& done);

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvana_runtime
