#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "zorvane_shell/shell_handle.hpp"

namespace halvo {

// Where a voice recording takes its samples from: the microphone in the program, a script in
// tests. Samples are 32-bit floats, one channel, 48000 per second.
class AudioSource {
  public:
    virtual ~AudioSource() = default;

    // Blocks until the next samples are there and returns them; std::nullopt once the source has
    // ended. Called on the recording thread only.
    virtual std::optional<std::vector<float>> read() = 0;

    // Makes a waiting `read`, and every later one, return the end. Called from another thread
    // when the recording is stopped, so that stopping never waits for the next samples.
    virtual void interrupt() = 0;
};

// A voice recording's state, shared between the window and the recording thread: the samples
// recorded so far and one loudness level (root mean square) per complete block of 2400 samples.
// Every member may be called from any thread.
class VoiceRecording {
  public:
    static constexpr std::uint32_t sample_rate = 48000;
    // 50 ms of samples per level.
    static constexpr std::size_t level_block = 2400;

    // Starts from samples captured earlier, so that a recording can go on where it left off.
    explicit VoiceRecording(std::vector<float> samples_so_far = {});
    VoiceRecording(const VoiceRecording&) = delete;
    VoiceRecording& operator=(const VoiceRecording&) = delete;

    // Appends samples; each block they complete gets its level.
    void append(std::span<const float> samples);

    std::vector<float> samples() const;
    std::size_t sample_count() const;
    // One level per complete block, oldest first; a partial block at the end has none yet.
    std::vector<float> levels() const;

    // Asks the recording loop to end before its next read.
    void request_stop();
    bool stop_requested() const;
    // True once the recording loop has returned: no more samples will come.
    bool finished() const;

    // The recording thread's body: reads `source` until told to stop or the source ends, appending
    // what it reads and waking the window after each chunk and once more when it ends.
    void record_loop(AudioSource& source, const zorvane_shell::ShellHandle& handle);

  private:
    mutable std::mutex mutex_;
    std::vector<float> samples_;
    std::vector<float> levels_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> finished_{false};

    void add_complete_levels();  // with `mutex_` held
};

}  // namespace halvo
