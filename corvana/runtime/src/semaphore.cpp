#include "corvana_runtime/semaphore.hpp"

#include <utility>

#include "corvana_runtime/mutex.hpp"
#include "corvana_runtime/rw_lock.hpp"
#include "park.hpp"

namespace corvana_runtime {

namespace detail {

class SemaphoreState final : public ParkOwner {
public:
    struct Node final : ParkNode {
        Node(std::shared_ptr<ParkOwner> owner, std::size_t count)
            : ParkNode(std::move(owner)), count(count) {}
        const std::size_t count;
    };

    explicit SemaphoreState(std::size_t permits) : permits(permits) {}

    void on_cancel(ParkNode& node, Wakes& wakes) override {
        auto& waiter = static_cast<Node&>(node);
        if (waiter.linked) {
            // A large request at the head may have been holding back smaller ones behind it.
            const bool was_head = waiters.front() == &waiter;
            waiters.erase(waiter);
            if (was_head) grant(wakes);
        } else if (waiter.settled == ParkNode::Settled::Granted) {
            waiter.settled = ParkNode::Settled::None;
            permits += waiter.count;
            grant(wakes);
        }
    }

    // Under `mutex`: serves waiters from the head while the free permits suffice.
    void grant(Wakes& wakes) {
        while (!waiters.empty()) {
            auto* head = static_cast<Node*>(waiters.front());
            if (head->count > permits) break;
            permits -= head->count;
            waiters.pop_front();
            settle(*head, ParkNode::Settled::Granted, wakes);
        }
    }

    void release(std::size_t count) {
        Wakes wakes;
        {
            std::lock_guard lock(mutex);
            permits += count;
            grant(wakes);
        }
        run(wakes);
    }

    std::size_t permits;
    bool closed = false;
    WaitList waiters;
};

}  // namespace detail

std::string_view to_string(AcquireError error) {
    switch (error) {
        case AcquireError::Closed:
            return "semaphore closed";
        case AcquireError::NoPermits:
            return "no permits available";
    }
    return "semaphore closed";
}

Semaphore::Permit::Permit(std::shared_ptr<detail::SemaphoreState> state, std::size_t count)
    : state_(std::move(state)), count_(count) {}

Semaphore::Permit::Permit(Permit&& other) noexcept
    : state_(std::move(other.state_)), count_(std::exchange(other.count_, 0)) {}

Semaphore::Permit& Semaphore::Permit::operator=(Permit&& other) noexcept {
    if (this != &other) {
        release();
        state_ = std::move(other.state_);
        count_ = std::exchange(other.count_, 0);
    }
    return *this;
}

Semaphore::Permit::~Permit() { release(); }

void Semaphore::Permit::forget() {
    state_.reset();
    count_ = 0;
}

void Semaphore::Permit::release() {
    if (state_ && count_ > 0) state_->release(count_);
    forget();
}

Semaphore::Semaphore(std::size_t permits)
    : state_(std::make_shared<detail::SemaphoreState>(permits)) {}

Semaphore::~Semaphore() = default;

Task<std::expected<Semaphore::Permit, AcquireError>> Semaphore::acquire(std::size_t count) {
    return acquire_from(state_, count);
}

Task<std::expected<Semaphore::Permit, AcquireError>> Semaphore::acquire_from(
    std::shared_ptr<detail::SemaphoreState> state, std::size_t count) {
    std::shared_ptr<detail::SemaphoreState::Node> node;
    bool closed = false;
    {
        std::lock_guard lock(state->mutex);
        if (state->closed) {
            closed = true;
        } else if (state->waiters.empty() && state->permits >= count) {
            state->permits -= count;
        } else {
            node = std::make_shared<detail::SemaphoreState::Node>(state, count);
            state->waiters.push_back(*node);
        }
    }
    if (closed) co_return std::unexpected(AcquireError::Closed);
    if (node) {
        detail::ParkScope scope(node);
        const detail::ParkResult parked = co_await detail::park(node);
        if (parked == detail::ParkResult::Closed) {
            co_return std::unexpected(AcquireError::Closed);
        }
    }
    co_return Permit(std::move(state), count);
}

std::expected<Semaphore::Permit, AcquireError> Semaphore::try_acquire(std::size_t count) {
    std::lock_guard lock(state_->mutex);
    if (state_->closed) return std::unexpected(AcquireError::Closed);
    if (!state_->waiters.empty() || state_->permits < count) {
        return std::unexpected(AcquireError::NoPermits);
    }
    state_->permits -= count;
    return Permit(state_, count);
}

void Semaphore::add_permits(std::size_t count) { state_->release(count); }

std::size_t Semaphore::available_permits() const {
    std::lock_guard lock(state_->mutex);
    return state_->permits;
}

void Semaphore::close() {
    detail::Wakes wakes;
    {
        std::lock_guard lock(state_->mutex);
        if (state_->closed) return;
        state_->closed = true;
        while (auto* waiter = state_->waiters.pop_front()) {
            detail::settle(*waiter, detail::ParkNode::Settled::Closed, wakes);
        }
    }
    detail::run(wakes);
}

bool Semaphore::is_closed() const {
    std::lock_guard lock(state_->mutex);
    return state_->closed;
}

Task<Mutex::Guard> Mutex::lock() {
    auto permit = co_await semaphore_.acquire(1);
    co_return Guard(std::move(*permit));
}

std::optional<Mutex::Guard> Mutex::try_lock() {
    auto permit = semaphore_.try_acquire(1);
    if (!permit) return std::nullopt;
    return Guard(std::move(*permit));
}

bool Mutex::is_locked() const { return semaphore_.available_permits() == 0; }

Task<RwLock::ReadGuard> RwLock::read() {
    auto permit = co_await semaphore_.acquire(1);
    co_return ReadGuard(std::move(*permit));
}

Task<RwLock::WriteGuard> RwLock::write() {
    auto permit = co_await semaphore_.acquire(max_readers);
    co_return WriteGuard(std::move(*permit));
}

std::optional<RwLock::ReadGuard> RwLock::try_read() {
    auto permit = semaphore_.try_acquire(1);
    if (!permit) return std::nullopt;
    return ReadGuard(std::move(*permit));
}

std::optional<RwLock::WriteGuard> RwLock::try_write() {
    auto permit = semaphore_.try_acquire(max_readers);
    if (!permit) return std::nullopt;
    return WriteGuard(std::move(*permit));
}

}  // namespace corvana_runtime
