#include "halvo_media/voice_recording.hpp"

#include <cmath>
#include <utility>

namespace halvo {
namespace {

float root_mean_square(std::span<const float> block) {
    // Summed in double: 2400 squares in float would lose the quiet samples' share.
    double sum = 0.0;
    for (const float sample : block) sum += static_cast<double>(sample) * sample;
    return static_cast<float>(std::sqrt(sum / static_cast<double>(block.size())));
}

// Marks the loop finished and wakes the window however the loop ends, so that a window waiting
// for the end is never left waiting.
class FinishOnExit {
  public:
    FinishOnExit(std::atomic<bool>& finished, const zorvane_shell::ShellHandle& handle)
        : finished_(finished), handle_(handle) {}
    FinishOnExit(const FinishOnExit&) = delete;
    FinishOnExit& operator=(const FinishOnExit&) = delete;
    ~FinishOnExit() {
        finished_ = true;
        handle_.wake();
    }

  private:
    std::atomic<bool>& finished_;
    const zorvane_shell::ShellHandle& handle_;
};

}  // namespace

VoiceRecording::VoiceRecording(std::vector<float> samples_so_far)
    : samples_(std::move(samples_so_far)) {
    add_complete_levels();
}

void VoiceRecording::append(std::span<const float> samples) {
    std::lock_guard lock(mutex_);
    samples_.insert(samples_.end(), samples.begin(), samples.end());
    add_complete_levels();
}

void VoiceRecording::add_complete_levels() {
    const std::span<const float> all(samples_);
    while ((levels_.size() + 1) * level_block <= all.size())
        levels_.push_back(root_mean_square(all.subspan(levels_.size() * level_block, level_block)));
}

std::vector<float> VoiceRecording::samples() const {
    std::lock_guard lock(mutex_);
    return samples_;
}

std::size_t VoiceRecording::sample_count() const {
    std::lock_guard lock(mutex_);
    return samples_.size();
}

std::vector<float> VoiceRecording::levels() const {
    std::lock_guard lock(mutex_);
    return levels_;
}

void VoiceRecording::request_stop() {
    stop_ = true;
}

bool VoiceRecording::stop_requested() const {
    return stop_;
}

bool VoiceRecording::finished() const {
    return finished_;
}

void VoiceRecording::record_loop(AudioSource& source, const zorvane_shell::ShellHandle& handle) {
    const FinishOnExit finish(finished_, handle);
    while (!stop_requested()) {
        std::optional<std::vector<float>> chunk = source.read();
        if (!chunk) break;
        if (chunk->empty()) continue;
        append(*chunk);
        handle.wake();
    }
}

}  // namespace halvo
