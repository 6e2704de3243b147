#pragma once

// The recorded audio of one voice recording as a list of segments, one per capture format: a
// microphone reopened after a pause may come back with another rate or channel count, and the
// samples of two formats must never share a buffer.

#include <cstdint>
#include <mutex>
#include <vector>

namespace halvo {

// Samples of one capture format, interleaved when there is more than one channel.
struct VoiceChunk {
    std::uint32_t sample_rate = 0;
    std::uint16_t channels = 0;
    std::vector<float> samples;
};

// Shared between the recorder's capture side and whoever reads the recording; `mutex` guards
// `chunks`.
struct VoiceSegments {
    std::mutex mutex;
    std::vector<VoiceChunk> chunks;
};

namespace recording {

// Makes sure the list ends with a segment of this format: the last segment is kept when it has
// it, re-tagged when it is still empty, and otherwise followed by a new empty one.
void begin_format_segment(VoiceSegments& segments, std::uint32_t sample_rate,
                          std::uint16_t channels);

}  // namespace recording
}  // namespace halvo
