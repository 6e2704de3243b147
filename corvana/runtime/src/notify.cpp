#include "corvana_runtime/notify.hpp"

#include <utility>

#include "corvana_runtime/signal.hpp"
#include "park.hpp"

namespace corvana_runtime {

namespace detail {

struct NotifyNode final : ParkNode {
    using ParkNode::ParkNode;
    // Woken by `notify_one`: such a wake-up is passed on if the waiter leaves without it.
    bool by_one = false;
};

class NotifyState final : public ParkOwner {
public:
    // A cancelled wait keeps its registration: the `Waiter` object owns it, not the wait.
    void on_cancel(ParkNode&, Wakes&) override {}

    // The following run under `mutex`.
    void notify_one(Wakes& wakes) {
        auto* waiter = static_cast<NotifyNode*>(waiters.pop_front());
        if (!waiter) {
            permit = true;
            return;
        }
        waiter->by_one = true;
        settle(*waiter, ParkNode::Settled::Granted, wakes);
    }

    void notify_waiters(Wakes& wakes) {
        while (auto* waiter = static_cast<NotifyNode*>(waiters.pop_front())) {
            waiter->by_one = false;
            settle(*waiter, ParkNode::Settled::Granted, wakes);
        }
    }

    void withdraw(NotifyNode& waiter, Wakes& wakes) {
        if (waiter.linked) {
            waiters.erase(waiter);
        } else if (waiter.settled == ParkNode::Settled::Granted && waiter.by_one) {
            notify_one(wakes);
        }
        waiter.settled = ParkNode::Settled::Taken;
    }

    WaitList waiters;
    bool permit = false;
};

namespace {

NotifyState& state_of(NotifyNode& node) { return static_cast<NotifyState&>(*node.owner); }

Task<void> wait_forever() {
    Notify never;
    Notify::Waiter waiter(never);
    co_await waiter.wait();
}

}  // namespace
}  // namespace detail

Notify::Notify() : state_(std::make_shared<detail::NotifyState>()) {}

Notify::~Notify() = default;

void Notify::notify_one() {
    detail::Wakes wakes;
    {
        std::lock_guard lock(state_->mutex);
        state_->notify_one(wakes);
    }
    detail::run(wakes);
}

void Notify::notify_waiters() {
    detail::Wakes wakes;
    {
        std::lock_guard lock(state_->mutex);
        state_->notify_waiters(wakes);
    }
    detail::run(wakes);
}

Task<void> Notify::notified() {
    Waiter waiter(*this);
    co_await waiter.wait();
}

Notify::Waiter::Waiter(Notify& notify)
    : node_(std::make_shared<detail::NotifyNode>(notify.state_)) {
    auto& state = *notify.state_;
    std::lock_guard lock(state.mutex);
    if (state.permit) {
        state.permit = false;
        node_->by_one = true;
        node_->settled = detail::ParkNode::Settled::Granted;
    } else {
        state.waiters.push_back(*node_);
    }
}

Notify::Waiter::Waiter(Waiter&& other) noexcept : node_(std::move(other.node_)) {}

Notify::Waiter& Notify::Waiter::operator=(Waiter&& other) noexcept {
    if (this != &other) {
        release();
        node_ = std::move(other.node_);
    }
    return *this;
}

Notify::Waiter::~Waiter() { release(); }

Task<void> Notify::Waiter::wait() {
    auto node = node_;
    if (!node) {
        co_await detail::wait_forever();
        co_return;
    }
    co_await detail::park(std::move(node));
}

bool Notify::Waiter::is_notified() const {
    if (!node_) return false;
    std::lock_guard lock(node_->owner->mutex);
    return node_->settled == detail::ParkNode::Settled::Granted ||
           node_->settled == detail::ParkNode::Settled::Taken;
}

void Notify::Waiter::release() {
    if (!node_) return;
    detail::Wakes wakes;
    {
        std::lock_guard lock(node_->owner->mutex);
        detail::state_of(*node_).withdraw(*node_, wakes);
    }
    detail::run(wakes);
    node_.reset();
}

Task<void> runtime::wait_for_signal(Notify::Waiter* listener, const std::atomic<bool>& flag) {
    if (flag.load(std::memory_order_acquire)) {
        if (listener) listener->release();
        co_return;
    }
    if (listener) {
        co_await listener->wait();
    } else {
        co_await detail::wait_forever();
    }
}

}  // namespace corvana_runtime
