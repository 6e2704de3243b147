#include "corvana_runtime/default_runtime.hpp"

#include <algorithm>
#include <thread>
#include <utility>

#include <boost/asio/strand.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "spawn.hpp"

namespace corvana_runtime {

struct DefaultRuntime::Impl {
    std::optional<asio::thread_pool> workers;
    std::optional<asio::thread_pool> blocking;
};

namespace {

Task<void> sleep_for(Duration duration) {
    asio::steady_timer timer(co_await asio::this_coro::executor,
                             std::max(duration, Duration::zero()));
    co_await timer.async_wait(asio::use_awaitable);
}

}  // namespace

DefaultRuntime::DefaultRuntime(std::size_t worker_threads, std::size_t blocking_threads)
    : impl_(std::make_unique<Impl>()) {
    if (worker_threads == 0) {
        worker_threads = std::max<std::size_t>(2, std::thread::hardware_concurrency());
    }
    if (blocking_threads == 0) blocking_threads = std::max<std::size_t>(8, 2 * worker_threads);
    impl_->workers.emplace(worker_threads);
    impl_->blocking.emplace(blocking_threads);
}

DefaultRuntime::~DefaultRuntime() { shutdown(); }

void DefaultRuntime::shutdown() {
    if (!impl_->workers) return;
    impl_->workers->stop();
    impl_->blocking->stop();
    impl_->workers->join();
    impl_->blocking->join();
    // The blocking pool goes first: jobs it drops post their tasks' unwinding to the workers'
    // context, which must still be there to destroy them.
    impl_->blocking.reset();
    impl_->workers.reset();
}

asio::any_io_executor DefaultRuntime::executor() { return impl_->workers->get_executor(); }

AbortHandle DefaultRuntime::spawn(Task<void> task) {
    if (!impl_->workers) return {};
    return detail::spawn_abortable(asio::make_strand(impl_->workers->get_executor()),
                                   std::move(task));
}

void DefaultRuntime::spawn_detached(Task<void> task) {
    if (!impl_->workers) return;
    detail::spawn_unowned(asio::make_strand(impl_->workers->get_executor()), std::move(task));
}

Task<void> DefaultRuntime::sleep(Duration duration) { return sleep_for(duration); }

Task<void> DefaultRuntime::spawn_blocking(std::function<void()> job) {
    return detail::run_on_pool(impl_->blocking->get_executor(), std::move(job));
}

}  // namespace corvana_runtime
