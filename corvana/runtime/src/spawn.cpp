#include "spawn.hpp"

#include <exception>
#include <memory>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>

#include "task_failure.hpp"

namespace corvana_runtime {

void AbortHandle::abort() {
    if (!state_) return;
    std::lock_guard lock(state_->mutex);
    if (state_->finished || !state_->executor) return;
    // The signal is emitted on the task's own executor, so it never races the task's progress.
    asio::post(state_->executor, [state = state_] {
        {
            std::lock_guard lock(state->mutex);
            if (state->finished) return;
        }
        state->signal.emit(asio::cancellation_type::terminal);
    });
}

bool AbortHandle::is_finished() const {
    if (!state_) return true;
    std::lock_guard lock(state_->mutex);
    return state_->finished;
}

namespace detail {

namespace {

bool is_cancellation(std::exception_ptr error) {
    try {
        std::rethrow_exception(error);
    } catch (const boost::system::system_error& e) {
        return e.code() == asio::error::operation_aborted;
    } catch (...) {
        return false;
    }
}

// Completion of a spawned task. It also runs its clean-up when the task is destroyed unfinished
// with the runtime, so the handle never keeps the runtime's executor.
class TaskDone {
public:
    using cancellation_slot_type = asio::cancellation_slot;

    TaskDone(std::shared_ptr<AbortHandle::State> state, bool abortable)
        : state_(std::move(state)), abortable_(abortable) {}
    TaskDone(TaskDone&&) noexcept = default;
    TaskDone& operator=(TaskDone&&) = delete;
    ~TaskDone() { finish(); }

    // No associated executor on purpose: the emitted signal then reaches the task directly,
    // and `abort` already emits it on the task's executor.
    cancellation_slot_type get_cancellation_slot() const noexcept {
        return state_ ? state_->signal.slot() : cancellation_slot_type();
    }

    void operator()(std::exception_ptr error) {
        // Reported before the task counts as finished, so a finished task has been logged.
        if (error && !(abortable_ && is_cancellation(error))) {
            report_task_failure(abortable_ ? "task failed" : "detached task failed", error);
        }
        finish();
    }

private:
    void finish() {
        if (!state_) return;
        std::lock_guard lock(state_->mutex);
        state_->finished = true;
        state_->executor = nullptr;
    }

    std::shared_ptr<AbortHandle::State> state_;
    bool abortable_;
};

struct InitiateBlocking {
    asio::any_io_executor pool;
    std::function<void()> job;
    std::function<void()> posted;
    std::function<void()> done;

    template <class Handler>
    void operator()(Handler handler) {
        if (posted) posted();
        asio::post(pool, [job = std::move(job), done = std::move(done),
                          handler = std::move(handler)]() mutable {
            try {
                job();
            } catch (...) {
                report_task_failure("blocking job failed", std::current_exception());
            }
            // What the job holds is released before its caller resumes.
            job = nullptr;
            auto executor = asio::get_associated_executor(handler);
            asio::post(executor, std::move(handler));
            if (done) done();
        });
    }
};

}  // namespace

AbortHandle spawn_abortable(asio::any_io_executor executor, Task<void> task) {
    auto state = std::make_shared<AbortHandle::State>();
    state->executor = executor;
    asio::co_spawn(executor, std::move(task), TaskDone(state, true));
    return AbortHandle(std::move(state));
}

void spawn_unowned(asio::any_io_executor executor, Task<void> task) {
    asio::co_spawn(executor, std::move(task), TaskDone(nullptr, false));
}

Task<void> run_on_pool(asio::any_io_executor pool, std::function<void()> job,
                       std::function<void()> posted, std::function<void()> done) {
    return asio::async_initiate<const asio::use_awaitable_t<>&, void()>(
        InitiateBlocking{std::move(pool), std::move(job), std::move(posted), std::move(done)},
        asio::use_awaitable);
}

}  // namespace detail
}  // namespace corvana_runtime
