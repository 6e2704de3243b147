#pragma once

#include <functional>
#include <mutex>
#include <utility>

namespace corvana_core {

// A one-shot callback, e.g. the abort of a spawned task. Running it takes it out first, so it runs
// at most once and may touch the slot itself; dropping the slot never runs it (the task is then
// detached and keeps running).
class CallbackSlot {
  public:
    CallbackSlot() = default;
    explicit CallbackSlot(std::function<void()> callback) : callback_(std::move(callback)) {}
    CallbackSlot(const CallbackSlot&) = delete;
    CallbackSlot& operator=(const CallbackSlot&) = delete;
    ~CallbackSlot() { drop(); }

    void set(std::function<void()> callback) {
        std::lock_guard lock(mutex_);
        callback_ = std::move(callback);
    }
    // Runs the stored callback once, outside the lock; nothing when none is stored.
    void take_and_run() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            callback = std::exchange(callback_, nullptr);
        }
        if (callback) callback();
    }
    // Destroys the stored callback without running it.
    void drop() {
        std::function<void()> callback;
        {
            std::lock_guard lock(mutex_);
            callback = std::exchange(callback_, nullptr);
        }
    }
    bool holds() const {
        std::lock_guard lock(mutex_);
        return static_cast<bool>(callback_);
    }

  private:
    mutable std::mutex mutex_;
    std::function<void()> callback_;
};

}  // namespace corvana_core
