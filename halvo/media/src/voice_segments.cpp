#include "halvo_media/voice_segments.hpp"

namespace halvo::recording {

void begin_format_segment(VoiceSegments& segments, std::uint32_t sample_rate,
                          std::uint16_t channels) {
    std::lock_guard lock(segments.mutex);
    auto& chunks = segments.chunks;
    if (!chunks.empty()) {
        VoiceChunk& last = chunks.back();
        if (last.sample_rate == sample_rate && last.channels == channels) return;
        if (last.samples.empty()) {
            last.sample_rate = sample_rate;
            last.channels = channels;
            return;
        }
    }
    chunks.push_back(VoiceChunk{sample_rate, channels, {}});
}

}  // namespace halvo::recording
