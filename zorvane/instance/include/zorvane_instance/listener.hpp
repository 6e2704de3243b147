#pragma once

// The running copy's side of the channel: a thread that serves later launches, up to 32
// connections side by side and each within a second of its accept, hands each request text to
// the application and queues what the application accepts.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "zorvane_instance/error.hpp"
#include "zorvane_instance/instance.hpp"

namespace zorvane_instance {

// The accepted requests waiting for the window, shared between the listener (which appends) and
// the window (which takes them all at once).
template <class T>
class RequestQueue {
  public:
    void push(T value) {
        std::lock_guard lock(mutex_);
        items_.push_back(std::move(value));
    }
    // Everything queued, in arrival order; the queue is empty afterwards.
    std::vector<T> take_all() {
        std::lock_guard lock(mutex_);
        return std::exchange(items_, {});
    }

  private:
    std::mutex mutex_;
    std::vector<T> items_;
};

// Given a request text, queues it and answers true, or refuses it and answers false.
using RequestHandler = std::function<bool(std::string_view request)>;

// The listening socket and its thread "zorvane-instance". Destroying it stops the thread: the
// connections in hand are finished first (within a second), then the thread is joined.
class Listener {
  public:
    Listener(Listener&&) noexcept;
    Listener& operator=(Listener&&) noexcept;
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    ~Listener();

    std::uint16_t port() const;

    struct State;

  private:
    explicit Listener(std::unique_ptr<State> state);
    friend std::expected<Listener, InstanceError> listen(const DataFolder&, std::string,
                                                         RequestHandler, std::function<void()>);
    std::unique_ptr<State> state_;
};

// Binds 127.0.0.1 on a port the system picks, draws a key, writes the key file into `data_dir`
// and starts the listener thread. `wake` runs after each accepted request has been queued.
std::expected<Listener, InstanceError> listen(const DataFolder& data_dir, std::string prefix,
                                              RequestHandler handler, std::function<void()> wake);
// The same in the existing folder `data_dir`, opened with `DataFolder::open`.
std::expected<Listener, InstanceError> listen(const std::filesystem::path& data_dir,
                                              std::string prefix, RequestHandler handler,
                                              std::function<void()> wake);

// A handler with the application's parser and queue: a parsed value is queued, none is refused.
template <class T>
RequestHandler queueing_handler(std::function<std::optional<T>(std::string_view)> parser,
                                std::shared_ptr<RequestQueue<T>> queue) {
    return [parser = std::move(parser), queue = std::move(queue)](std::string_view text) {
        std::optional<T> value = parser(text);
        if (!value) return false;
        queue->push(std::move(*value));
        return true;
    };
}

// `listen` with the application's parser and queue (`queueing_handler`).
template <class T>
std::expected<Listener, InstanceError> listen(
    const DataFolder& data_dir, std::string prefix,
    std::function<std::optional<T>(std::string_view)> parser,
    std::shared_ptr<RequestQueue<T>> queue, std::function<void()> wake) {
    return listen(data_dir, std::move(prefix),
                  queueing_handler<T>(std::move(parser), std::move(queue)), std::move(wake));
}
template <class T>
std::expected<Listener, InstanceError> listen(
    const std::filesystem::path& data_dir, std::string prefix,
    std::function<std::optional<T>(std::string_view)> parser,
    std::shared_ptr<RequestQueue<T>> queue, std::function<void()> wake) {
    return listen(data_dir, std::move(prefix),
                  queueing_handler<T>(std::move(parser), std::move(queue)), std::move(wake));
}

// What the running copy holds: the listener and the lock. Destroying it stops the listener first
// and then releases the lock, so a later launch never takes the lock while this copy still
// answers.
struct InstanceGuard {
    InstanceLock lock;  // declared first: destroyed last
    Listener listener;
};

}  // namespace zorvane_instance
