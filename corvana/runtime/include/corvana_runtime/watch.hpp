#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <utility>

#include "corvana_runtime/error.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime {

// A single value that one sender replaces and any number of receivers observe. Receivers see the
// latest value, not every value. Safe from any thread.
template <class T>
class Watch {
    struct State {
        explicit State(T initial) : value(std::move(initial)) {}
        std::mutex mutex;
        T value;
        std::uint64_t version = 0;
        bool sender_gone = false;
        std::size_t receivers = 0;
        Notify changed;
    };

public:
    class Receiver;

    class Sender {
    public:
        Sender(Sender&&) noexcept = default;
        Sender& operator=(Sender&& other) noexcept {
            if (this != &other) {
                drop();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Sender() { drop(); }

        // Replaces the value and wakes every receiver waiting in `changed()`.
        void send(T value) {
            {
                std::lock_guard lock(state_->mutex);
                state_->value = std::move(value);
                ++state_->version;
            }
            state_->changed.notify_waiters();
        }
        T borrow() const {
            std::lock_guard lock(state_->mutex);
            return state_->value;
        }
        std::size_t receiver_count() const {
            std::lock_guard lock(state_->mutex);
            return state_->receivers;
        }
        // True when no receiver is left.
        bool is_closed() const { return receiver_count() == 0; }
        // A new receiver that has seen the current value.
        Receiver subscribe() const {
            std::uint64_t version;
            {
                std::lock_guard lock(state_->mutex);
                version = state_->version;
            }
            return Receiver(state_, version);
        }

    private:
        friend class Watch;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void drop() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                state_->sender_gone = true;
            }
            state_->changed.notify_waiters();
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(const Receiver& other) : Receiver(other.state_, other.seen_) {}
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)), seen_(other.seen_) {}
        Receiver& operator=(Receiver other) noexcept {
            std::swap(state_, other.state_);
            std::swap(seen_, other.seen_);
            return *this;
        }
        ~Receiver() {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            --state_->receivers;
        }

        // The current value; does not mark it seen.
        T borrow() const {
            std::lock_guard lock(state_->mutex);
            return state_->value;
        }
        // The current value, marked seen.
        T borrow_and_update() {
            std::lock_guard lock(state_->mutex);
            seen_ = state_->version;
            return state_->value;
        }
        // Whether a value newer than the last seen one is there; `ChannelError::Closed` once the
        // sender is gone.
        std::expected<bool, ChannelError> has_changed() const {
            std::lock_guard lock(state_->mutex);
            if (state_->sender_gone) return std::unexpected(ChannelError::Closed);
            return state_->version != seen_;
        }
        // Waits for a value newer than the last seen one and marks it seen. Fails with
        // `ChannelError::Closed` when the sender is gone and nothing newer came. The receiver
        // must outlive the wait.
        Task<std::expected<void, ChannelError>> changed() {
            auto state = state_;
            for (;;) {
                Notify::Waiter waiter(state->changed);
                switch (check(*state)) {
                    case Seen::Newer:
                        co_return std::expected<void, ChannelError>();
                    case Seen::SenderGone:
                        co_return std::unexpected(ChannelError::Closed);
                    case Seen::Nothing:
                        break;
                }
                co_await waiter.wait();
            }
        }

    private:
        friend class Watch;
        Receiver(std::shared_ptr<State> state, std::uint64_t seen)
            : state_(std::move(state)), seen_(seen) {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
        }

        enum class Seen { Newer, SenderGone, Nothing };
        // Marks a newer value seen.
        Seen check(State& state) {
            std::lock_guard lock(state.mutex);
            if (state.version != seen_) {
                seen_ = state.version;
                return Seen::Newer;
            }
            return state.sender_gone ? Seen::SenderGone : Seen::Nothing;
        }

        std::shared_ptr<State> state_;
        std::uint64_t seen_ = 0;
    };

    static std::pair<Sender, Receiver> make(T initial) {
        auto state = std::make_shared<State>(std::move(initial));
        return {Sender(state), Receiver(state, 0)};
    }
};

}  // namespace corvana_runtime
