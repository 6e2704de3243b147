#pragma once

#include <cstddef>
#include <deque>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "corvana_runtime/error.hpp"
#include "corvana_runtime/notify.hpp"
#include "corvana_runtime/runtime.hpp"
#include "corvana_runtime/semaphore.hpp"

namespace corvana_runtime {

// A value that could not be sent, handed back with the reason.
template <class T>
struct SendError {
    ChannelError error;  // Full or Closed
    T value;
};

// A bounded multi-producer multi-consumer channel, safe from any thread. Senders wait while it
// is full and are let in in arrival order. It closes when `close()` is called on either side,
// when the last sender is gone or when the last receiver is gone; receivers still get every
// value queued before that, then `ChannelError::Closed`.
template <class T>
class Channel {
    struct State {
        explicit State(std::size_t capacity) : free_places(capacity), capacity(capacity) {}

        // Closes once; senders waiting for a place fail, receivers drain what is queued.
        void close() {
            {
                std::lock_guard lock(mutex);
                if (closed) return;
                closed = true;
            }
            free_places.close();
            readable.notify_waiters();
        }

        Semaphore free_places;
        const std::size_t capacity;
        std::mutex mutex;
        std::deque<T> items;
        bool closed = false;
        std::size_t senders = 0;
        std::size_t receivers = 0;
        Notify readable;
    };

public:
    class Sender {
    public:
        Sender(const Sender& other) : Sender(other.state_) {}
        Sender(Sender&& other) noexcept : state_(std::move(other.state_)) {}
        Sender& operator=(Sender other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Sender() {
            if (!state_) return;
            bool last;
            {
                std::lock_guard lock(state_->mutex);
                last = --state_->senders == 0;
            }
            if (last) state_->close();
        }

        // Queues the value, waiting while the channel is full. Cancelling the wait leaves the
        // queue of senders without sending.
        Task<std::expected<void, SendError<T>>> send(T value) {
            return send_to(state_, std::move(value));
        }
        std::expected<void, SendError<T>> try_send(T value) {
            auto place = state_->free_places.try_acquire(1);
            if (!place) {
                auto error = place.error() == AcquireError::Closed ? ChannelError::Closed
                                                                   : ChannelError::Full;
                return std::unexpected(SendError<T>{error, std::move(value)});
            }
            return push(*state_, std::move(*place), std::move(value));
        }
        void close() { state_->close(); }
        bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->closed;
        }
        std::size_t capacity() const { return state_->capacity; }

    private:
        friend class Channel;
        explicit Sender(std::shared_ptr<State> state) : state_(std::move(state)) {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->senders;
        }

        static std::expected<void, SendError<T>> push(State& state, Semaphore::Permit place,
                                                      T value) {
            {
                std::lock_guard lock(state.mutex);
                if (state.closed) {
                    return std::unexpected(SendError<T>{ChannelError::Closed, std::move(value)});
                }
                state.items.push_back(std::move(value));
                // The place stays taken until a receiver removes the value.
                place.forget();
            }
            state.readable.notify_one();
            return {};
        }
        static Task<std::expected<void, SendError<T>>> send_to(std::shared_ptr<State> state,
                                                               T value) {
            auto place = co_await state->free_places.acquire(1);
            if (!place) {
                co_return std::unexpected(SendError<T>{ChannelError::Closed, std::move(value)});
            }
            co_return push(*state, std::move(*place), std::move(value));
        }

        std::shared_ptr<State> state_;
    };

    class Receiver {
    public:
        Receiver(const Receiver& other) : Receiver(other.state_) {}
        Receiver(Receiver&& other) noexcept : state_(std::move(other.state_)) {}
        Receiver& operator=(Receiver other) noexcept {
            std::swap(state_, other.state_);
            return *this;
        }
        ~Receiver() {
            if (!state_) return;
            bool last;
            {
                std::lock_guard lock(state_->mutex);
                last = --state_->receivers == 0;
            }
            if (last) state_->close();
        }

        // The next value; `ChannelError::Closed` once the channel is closed and drained. A
        // value is taken only by a receive that completes, so a cancelled receive loses none.
        Task<std::expected<T, ChannelError>> receive() { return receive_from(state_); }
        // The next value, `ChannelError::Empty` when none is queued, or `ChannelError::Closed`.
        std::expected<T, ChannelError> try_receive() {
            return take(*state_).value_or(std::unexpected(ChannelError::Empty));
        }
        void close() { state_->close(); }
        bool is_closed() const {
            std::lock_guard lock(state_->mutex);
            return state_->closed;
        }
        std::size_t size() const {
            std::lock_guard lock(state_->mutex);
            return state_->items.size();
        }

    private:
        friend class Channel;
        explicit Receiver(std::shared_ptr<State> state) : state_(std::move(state)) {
            if (!state_) return;
            std::lock_guard lock(state_->mutex);
            ++state_->receivers;
        }

        // The outcome of a receive when there is one yet.
        static std::optional<std::expected<T, ChannelError>> take(State& state) {
            std::optional<T> value;
            {
                std::lock_guard lock(state.mutex);
                if (state.items.empty()) {
                    if (!state.closed) return std::nullopt;
                    return std::expected<T, ChannelError>(std::unexpected(ChannelError::Closed));
                }
                value.emplace(std::move(state.items.front()));
                state.items.pop_front();
            }
            state.free_places.add_permits(1);
            return std::expected<T, ChannelError>(std::move(*value));
        }
        static Task<std::expected<T, ChannelError>> receive_from(std::shared_ptr<State> state) {
            for (;;) {
                Notify::Waiter waiter(state->readable);
                if (auto outcome = take(*state)) co_return std::move(*outcome);
                co_await waiter.wait();
            }
        }

        std::shared_ptr<State> state_;
    };

    // A channel holding at most `capacity` values (at least 1).
    static std::pair<Sender, Receiver> make(std::size_t capacity) {
        auto state = std::make_shared<State>(capacity == 0 ? 1 : capacity);
        return {Sender(state), Receiver(state)};
    }
};

}  // namespace corvana_runtime
