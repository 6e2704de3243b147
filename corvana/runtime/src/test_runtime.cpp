#include "corvana_runtime/test_runtime.hpp"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <limits>
#include <map>
#include <mutex>
#include <stdexcept>
#include <utility>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/thread_pool.hpp>

#include "park.hpp"
#include "spawn.hpp"

namespace corvana_runtime {

namespace {

using Nanos = std::int64_t;

Nanos saturating_add(Nanos a, Nanos b) {
    if (b > 0 && a > std::numeric_limits<Nanos>::max() - b) {
        return std::numeric_limits<Nanos>::max();
    }
    return a + b;
}

// Virtual time, shared with the time providers handed out, which may outlive the runtime.
struct VirtualClock {
    std::atomic<Nanos> elapsed{0};
    std::atomic<std::int64_t> unix_millis_at_start{TestRuntime::default_unix_millis};
};

class VirtualTime final : public TimeProvider {
public:
    explicit VirtualTime(std::shared_ptr<const VirtualClock> clock) : clock_(std::move(clock)) {}

    std::int64_t unix_millis_now() const override {
        return clock_->unix_millis_at_start.load() + clock_->elapsed.load() / 1'000'000;
    }
    Instant now() const override {
        return Instant{} + std::chrono::nanoseconds(clock_->elapsed.load());
    }

private:
    std::shared_ptr<const VirtualClock> clock_;
};

// The pending sleeps, in deadline order (ties in the order they began).
class SleepQueue final : public detail::ParkOwner {
public:
    struct Node final : detail::ParkNode {
        using ParkNode::ParkNode;
        Nanos deadline = 0;
        std::uint64_t seq = 0;
    };
    using Key = std::pair<Nanos, std::uint64_t>;

    void on_cancel(detail::ParkNode& node, detail::Wakes&) override {
        auto& sleep = static_cast<Node&>(node);
        if (!sleep.linked) return;
        sleepers.erase({sleep.deadline, sleep.seq});
        sleep.linked = false;
    }

    std::map<Key, Node*> sleepers;
    std::uint64_t next_seq = 0;
};

Task<void> sleep_in(std::shared_ptr<SleepQueue> queue, std::shared_ptr<VirtualClock> clock,
                    Duration duration) {
    auto node = std::make_shared<SleepQueue::Node>(queue);
    {
        std::lock_guard lock(queue->mutex);
        node->deadline =
            saturating_add(clock->elapsed.load(), std::max<Nanos>(duration.count(), 0));
        node->seq = queue->next_seq++;
        queue->sleepers.emplace(SleepQueue::Key{node->deadline, node->seq}, node.get());
        node->linked = true;
    }
    detail::ParkScope scope(node);
    co_await detail::park(node);
}

}  // namespace

struct TestRuntime::Impl {
    asio::io_context context{1};
    asio::executor_work_guard<asio::io_context::executor_type> keep_running{context.get_executor()};
    std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
    std::shared_ptr<SleepQueue> sleeps = std::make_shared<SleepQueue>();

    std::mutex blocking_mutex;
    std::condition_variable blocking_changed;
    std::size_t blocking_in_flight = 0;
    std::uint64_t blocking_finished = 0;
    // Declared last, so destroyed first: a running job is waited for, and jobs it drops post
    // their tasks' unwinding to `context`.
    asio::thread_pool blocking{4};

    // Wakes the sleeps that are due; returns how many.
    std::size_t fire_due() {
        detail::Wakes wakes;
        std::size_t fired = 0;
        {
            std::lock_guard lock(sleeps->mutex);
            const Nanos now = clock->elapsed.load();
            while (!sleeps->sleepers.empty() && sleeps->sleepers.begin()->first.first <= now) {
                auto* node = sleeps->sleepers.begin()->second;
                sleeps->sleepers.erase(sleeps->sleepers.begin());
                node->linked = false;
                detail::settle(*node, detail::ParkNode::Settled::Granted, wakes);
                ++fired;
            }
        }
        detail::run(wakes);
        return fired;
    }

    std::optional<Nanos> next_deadline() {
        std::lock_guard lock(sleeps->mutex);
        if (sleeps->sleepers.empty()) return std::nullopt;
        return sleeps->sleepers.begin()->first.first;
    }

    void run_until_idle() {
        for (;;) {
            std::uint64_t finished_before;
            {
                std::lock_guard lock(blocking_mutex);
                finished_before = blocking_finished;
            }
            if (context.stopped()) context.restart();
            std::size_t ran = context.poll();
            ran += fire_due();
            if (ran > 0) continue;
            std::unique_lock lock(blocking_mutex);
            if (blocking_in_flight == 0 && blocking_finished == finished_before) return;
            // A job finishing posts its caller's resumption before it counts as finished.
            blocking_changed.wait(lock, [&] { return blocking_finished != finished_before; });
        }
    }

    void move_clock_to(Nanos when) {
        if (when > clock->elapsed.load()) clock->elapsed.store(when);
    }
};

TestRuntime::TestRuntime() : impl_(std::make_unique<Impl>()) {}

TestRuntime::~TestRuntime() { impl_->keep_running.reset(); }

asio::any_io_executor TestRuntime::executor() { return impl_->context.get_executor(); }

AbortHandle TestRuntime::spawn(Task<void> task) {
    return detail::spawn_abortable(impl_->context.get_executor(), std::move(task));
}

void TestRuntime::spawn_detached(Task<void> task) {
    detail::spawn_unowned(impl_->context.get_executor(), std::move(task));
}

Task<void> TestRuntime::sleep(Duration duration) {
    return sleep_in(impl_->sleeps, impl_->clock, duration);
}

Task<void> TestRuntime::spawn_blocking(std::function<void()> job) {
    Impl* impl = impl_.get();
    return detail::run_on_pool(
        impl->blocking.get_executor(), std::move(job),
        [impl] {
            std::lock_guard lock(impl->blocking_mutex);
            ++impl->blocking_in_flight;
        },
        [impl] {
            {
                std::lock_guard lock(impl->blocking_mutex);
                --impl->blocking_in_flight;
                ++impl->blocking_finished;
            }
            impl->blocking_changed.notify_all();
        });
}

void TestRuntime::run_until_idle() { impl_->run_until_idle(); }

void TestRuntime::advance(Duration duration) {
    const Nanos target =
        saturating_add(impl_->clock->elapsed.load(), std::max<Nanos>(duration.count(), 0));
    impl_->run_until_idle();
    for (auto next = impl_->next_deadline(); next && *next <= target;
         next = impl_->next_deadline()) {
        impl_->move_clock_to(*next);
        impl_->run_until_idle();
    }
    impl_->move_clock_to(target);
    impl_->run_until_idle();
}

Duration TestRuntime::elapsed() const { return Duration(impl_->clock->elapsed.load()); }

std::size_t TestRuntime::pending_sleeps() const {
    std::lock_guard lock(impl_->sleeps->mutex);
    return impl_->sleeps->sleepers.size();
}

void TestRuntime::set_unix_millis(std::int64_t millis) {
    impl_->clock->unix_millis_at_start.store(millis - impl_->clock->elapsed.load() / 1'000'000);
}

std::shared_ptr<const TimeProvider> TestRuntime::time_provider() const {
    return std::make_shared<VirtualTime>(impl_->clock);
}

void TestRuntime::drive(const std::function<bool()>& done) {
    for (;;) {
        impl_->run_until_idle();
        if (done()) return;
        auto next = impl_->next_deadline();
        if (!next) {
            throw std::logic_error(
                "the task can never finish: nothing is ready and no sleep is pending");
        }
        impl_->move_clock_to(*next);
    }
}

}  // namespace corvana_runtime
