#pragma once

#include <functional>
#include <mutex>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/cancellation_signal.hpp>

#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime {

struct AbortHandle::State {
    std::mutex mutex;
    bool finished = false;
    // Where the task runs, while it runs; released when it ends so that a handle may outlive
    // the runtime.
    asio::any_io_executor executor;
    asio::cancellation_signal signal;
};

namespace detail {

// Starts the task on `executor` (a strand, or a single-threaded context) with a handle that
// cancels it there.
AbortHandle spawn_abortable(asio::any_io_executor executor, Task<void> task);
// Starts the task on `executor`; an exception escaping it is reported.
void spawn_unowned(asio::any_io_executor executor, Task<void> task);

// Runs `job` on `pool` and resumes the caller on its own executor. A job that throws is
// reported and the operation still completes. `posted` runs when the job is handed to the
// pool, `done` on the pool thread once the caller's resumption is posted.
Task<void> run_on_pool(asio::any_io_executor pool, std::function<void()> job,
                       std::function<void()> posted = {}, std::function<void()> done = {});

}  // namespace detail
}  // namespace corvana_runtime
