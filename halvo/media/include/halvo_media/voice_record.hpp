#pragma once

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "halvo_media/voice_recording.hpp"
#include "zorvane_shell/shell_handle.hpp"

namespace halvo {

namespace voice_record::detail {
struct Starter;
}

// A voice recording in progress: the "voice-record" thread and the state it shares with the
// window. Destroying the recorder stops the recording and waits for the thread; the state stays
// readable through any `recording()` pointer kept.
class VoiceRecorder {
  public:
    VoiceRecorder(VoiceRecorder&& other) noexcept;
    VoiceRecorder& operator=(VoiceRecorder&& other) noexcept;  // stops this recorder first
    ~VoiceRecorder();

    // Null only in a recorder that was moved from.
    const std::shared_ptr<VoiceRecording>& recording() const { return recording_; }

    // The system's reason when the recording thread could not be started; a recorder that has
    // one never had a thread.
    std::optional<std::string> error() const;

    // True while the recording thread has not been joined.
    bool has_thread() const { return thread_.joinable(); }

    // Ends the recording and waits for the thread. The samples stay in `recording()`.
    void stop();

  private:
    friend struct voice_record::detail::Starter;
    struct ErrorSlot;

    VoiceRecorder();

    std::shared_ptr<VoiceRecording> recording_;
    std::shared_ptr<AudioSource> source_;
    std::unique_ptr<ErrorSlot> error_;
    std::thread thread_;
};

namespace voice_record {

// Starts recording from `source` (not null) on a thread named "voice-record", after the samples
// captured so far; the thread wakes the window through `handle` as samples arrive. If the thread
// cannot be started, the returned recorder has no thread and `error()` says why.
VoiceRecorder spawn_thread(zorvane_shell::ShellHandle handle, std::vector<float> samples_so_far,
                           std::shared_ptr<AudioSource> source);

}  // namespace voice_record
}  // namespace halvo
