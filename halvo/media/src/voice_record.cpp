#include "halvo_media/voice_record.hpp"

#include <mutex>
#include <utility>

#include "voice_record_start.hpp"
#include "zorvane_log/thread.hpp"

namespace halvo {

struct VoiceRecorder::ErrorSlot {
    mutable std::mutex mutex;
    std::optional<std::string> text;
};

VoiceRecorder::VoiceRecorder() : error_(std::make_unique<ErrorSlot>()) {}

VoiceRecorder::VoiceRecorder(VoiceRecorder&& other) noexcept = default;

VoiceRecorder& VoiceRecorder::operator=(VoiceRecorder&& other) noexcept {
    if (this != &other) {
        stop();
        recording_ = std::move(other.recording_);
        source_ = std::move(other.source_);
        error_ = std::move(other.error_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

VoiceRecorder::~VoiceRecorder() {
    stop();
}

std::optional<std::string> VoiceRecorder::error() const {
    if (!error_) return std::nullopt;
    std::lock_guard lock(error_->mutex);
    return error_->text;
}

void VoiceRecorder::stop() {
    if (recording_) recording_->request_stop();
    // The loop may be waiting inside a read; the flag alone would only be seen after it.
    if (source_) source_->interrupt();
    if (thread_.joinable()) thread_.join();
}

namespace voice_record {

VoiceRecorder spawn_thread(zorvane_shell::ShellHandle handle, std::vector<float> samples_so_far,
                           std::shared_ptr<AudioSource> source) {
    return detail::Starter::start(&zorvane_log::spawn_named_thread, std::move(handle),
                                  std::move(samples_so_far), std::move(source));
}

namespace detail {

VoiceRecorder Starter::start(Spawner spawn, zorvane_shell::ShellHandle handle,
                             std::vector<float> samples_so_far,
                             std::shared_ptr<AudioSource> source) {
    VoiceRecorder recorder;
    recorder.recording_ = std::make_shared<VoiceRecording>(std::move(samples_so_far));
    recorder.source_ = source;
    auto body = [recording = recorder.recording_, source = std::move(source),
                 handle = std::move(handle)] { recording->record_loop(*source, handle); };
    auto started = spawn("voice-record", std::move(body));
    if (started) {
        recorder.thread_ = std::move(*started);
    } else {
        std::lock_guard lock(recorder.error_->mutex);
        recorder.error_->text = started.error().message();
    }
    return recorder;
}

}  // namespace detail
}  // namespace voice_record
}  // namespace halvo
