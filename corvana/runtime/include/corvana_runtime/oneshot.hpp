#pragma once

#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "corvana_runtime/error.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana_runtime {

// A channel for one value: the promise-like reply slot of a request. Safe from any thread.
template <class T>
class OneShot {
    struct State {
        std::mutex mutex;
        std::optional<T> value;
        bool sender_gone = false;
        bool receiver_gone = false;
        Notify ready;
    };

public:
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

        // Delivers the value; only the first call counts. Fails with `ChannelError::Closed` when
        // the receiver is gone or a value was already set.
        std::expected<void, ChannelError> set_value(T value) {
            auto state = std::move(state_);
            if (!state) return std::unexpected(ChannelError::Closed);
            {
                std::lock_guard lock(state->mutex);
                state->sender_gone = true;
                if (state->receiver_gone) return std::unexpected(ChannelError::Closed);
                state->value.emplace(std::move(value));
            }
            state->ready.notify_one();
            return {};
        }
        // True when nobody will receive a value any more.
        bool is_closed() const {
            if (!state_) return true;
            std::lock_guard lock(state_->mutex);
            return state_->receiver_gone;
        }

    private:
        friend class OneShot;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void drop() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                state_->sender_gone = true;
            }
            state_->ready.notify_one();
            state_.reset();
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(Receiver&&) noexcept = default;
        Receiver& operator=(Receiver&& other) noexcept {
            if (this != &other) {
                drop();
                state_ = std::move(other.state_);
            }
            return *this;
        }
        ~Receiver() { drop(); }

        // The value, or `ChannelError::Closed` when the sender went away without one. The
        // value stays in the channel until a receive completes, so a cancelled receive loses
        // nothing.
        Task<std::expected<T, ChannelError>> receive() { return receive_from(state_); }
        std::expected<T, ChannelError> try_receive() {
            if (!state_) return std::unexpected(ChannelError::Closed);
            return take(*state_).value_or(std::unexpected(ChannelError::Empty));
        }

    private:
        friend class OneShot;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {}
        void drop() {
            if (!state_) return;
            {
                std::lock_guard lock(state_->mutex);
                state_->receiver_gone = true;
            }
            state_.reset();
        }
        // The outcome when there is one yet.
        static std::optional<std::expected<T, ChannelError>> take(State& state) {
            std::lock_guard lock(state.mutex);
            if (state.value) {
                std::expected<T, ChannelError> out(std::move(*state.value));
                state.value.reset();
                return out;
            }
            if (state.sender_gone) {
                return std::expected<T, ChannelError>(std::unexpected(ChannelError::Closed));
            }
            return std::nullopt;
        }
        static Task<std::expected<T, ChannelError>> receive_from(std::shared_ptr<State> state) {
            if (!state) co_return std::unexpected(ChannelError::Closed);
            for (;;) {
                Notify::Waiter waiter(state->ready);
                if (auto out = take(*state)) co_return std::move(*out);
                co_await waiter.wait();
            }
        }

        std::shared_ptr<State> state_;
    };

    static std::pair<Sender, Receiver> make() {
        auto state = std::make_shared<State>();
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace corvana_runtime
