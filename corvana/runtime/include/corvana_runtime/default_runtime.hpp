#pragma once

#include <cstddef>
#include <cstdint>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>

#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime {

// The runtime of the program: worker threads running the tasks, each task on its own strand so
// that its cancellation is serialised with its progress, and a separate pool for blocking work.
class DefaultRuntime final : public Runtime {
public:
    // Zero picks the defaults: one worker per hardware thread (at least 2), and twice as many
    // blocking threads (at least 8).
    explicit DefaultRuntime(std::size_t worker_threads = 0, std::size_t blocking_threads = 0);
    DefaultRuntime(const DefaultRuntime&) = delete;
    DefaultRuntime& operator=(const DefaultRuntime&) = delete;
    // Shuts down.
    ~DefaultRuntime() override;

    asio::any_io_executor executor() override;
    AbortHandle spawn(Task<void> task) override;
    void spawn_detached(Task<void> task) override;
    Task<void> sleep(Duration duration) override;
    Task<void> spawn_blocking(std::function<void()> job) override;
    std::optional<Task<void>> yield_now() override { return std::nullopt; }
    std::uint32_t yield_interval() const override { return 10; }

    // Stops the threads, waits for them (and for blocking jobs already running) and destroys
    // every task still suspended. Not to be called from one of the runtime's own threads; after
    // it, the runtime runs nothing and its executor must not be used.
    void shutdown();

    // Runs `task` to completion from a thread outside the runtime and gives its result, or
    // rethrows what it threw.
    template <class T>
    T block_on(Task<T> task) {
        std::promise<T> promise;
        auto result = promise.get_future();
        spawn_detached(fulfil(std::move(task), std::move(promise)));
        return result.get();
    }

private:
    template <class T>
    static Task<void> fulfil(Task<T> task, std::promise<T> promise) {
        try {
            if constexpr (std::is_void_v<T>) {
                co_await std::move(task);
                promise.set_value();
            } else {
                promise.set_value(co_await std::move(task));
            }
        } catch (...) {
            promise.set_exception(std::current_exception());
        }
    }

    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace corvana_runtime
