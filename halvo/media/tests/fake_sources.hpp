#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "halvo_media/voice_recording.hpp"
#include "zorvane_log/thread.hpp"

// Audio sources standing in for the microphone.
namespace halvo::test {

inline std::vector<float> constant(std::size_t count, float value) {
    return std::vector<float>(count, value);
}

// Hands out a fixed list of chunks, then ends. Notes the thread that reads it.
class ScriptedSource final : public AudioSource {
  public:
    explicit ScriptedSource(std::vector<std::vector<float>> chunks)
        : chunks_(chunks.begin(), chunks.end()) {}

    std::optional<std::vector<float>> read() override {
        std::lock_guard lock(mutex_);
        ++reads_;
        reader_ = zorvane_log::current_thread_name();
        if (chunks_.empty()) return std::nullopt;
        std::vector<float> next = std::move(chunks_.front());
        chunks_.pop_front();
        return next;
    }
    void interrupt() override {}

    int reads() const {
        std::lock_guard lock(mutex_);
        return reads_;
    }
    std::string reader() const {
        std::lock_guard lock(mutex_);
        return reader_;
    }

  private:
    mutable std::mutex mutex_;
    std::deque<std::vector<float>> chunks_;
    int reads_ = 0;
    std::string reader_;
};

// Gives one chunk, then waits for samples that never come, as a silent microphone would, until
// it is interrupted.
class HeldSource final : public AudioSource {
  public:
    explicit HeldSource(std::vector<float> first) : first_(std::move(first)) {}

    std::optional<std::vector<float>> read() override {
        std::unique_lock lock(mutex_);
        if (first_) return std::exchange(first_, std::nullopt);
        interrupted_signal_.wait(lock, [&] { return interrupted_; });
        return std::nullopt;
    }
    void interrupt() override {
        {
            std::lock_guard lock(mutex_);
            interrupted_ = true;
        }
        interrupted_signal_.notify_all();
    }

  private:
    std::mutex mutex_;
    std::condition_variable interrupted_signal_;
    std::optional<std::vector<float>> first_;
    bool interrupted_ = false;
};

// Never waits and never ends, and ignores interruption: only the stop flag ends the loop.
class EndlessSource final : public AudioSource {
  public:
    explicit EndlessSource(std::size_t chunk) : chunk_(chunk) {}
    std::optional<std::vector<float>> read() override { return constant(chunk_, 0.25f); }
    void interrupt() override {}

  private:
    std::size_t chunk_;
};

}  // namespace halvo::test
