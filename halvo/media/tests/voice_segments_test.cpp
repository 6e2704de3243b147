#include "halvo_media/voice_segments.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace halvo {
namespace {

struct Format {
    std::uint32_t rate;
    std::uint16_t channels;
    std::size_t samples;  // samples in that segment
};

std::vector<Format> formats(VoiceSegments& segments) {
    std::vector<Format> out;
    std::lock_guard lock(segments.mutex);
    for (const auto& chunk : segments.chunks)
        out.push_back({chunk.sample_rate, chunk.channels, chunk.samples.size()});
    return out;
}

void record(VoiceSegments& segments, std::size_t count) {
    std::lock_guard lock(segments.mutex);
    segments.chunks.back().samples.resize(segments.chunks.back().samples.size() + count, 0.5f);
}

bool operator==(const Format& a, const Format& b) {
    return a.rate == b.rate && a.channels == b.channels && a.samples == b.samples;
}

TEST(VoiceSegmentsTest, AnEmptyListGetsItsFirstSegment) {
    VoiceSegments segments;
    recording::begin_format_segment(segments, 48000, 1);
    EXPECT_EQ(formats(segments), (std::vector<Format>{{48000, 1, 0}}));
}

TEST(VoiceSegmentsTest, TheSameFormatAsTheLastSegmentChangesNothing) {
    VoiceSegments segments;
    recording::begin_format_segment(segments, 48000, 1);
    record(segments, 10);
    recording::begin_format_segment(segments, 48000, 1);
    EXPECT_EQ(formats(segments), (std::vector<Format>{{48000, 1, 10}}));
    // Also when the last segment is still empty.
    VoiceSegments empty;
    recording::begin_format_segment(empty, 44100, 2);
    recording::begin_format_segment(empty, 44100, 2);
    EXPECT_EQ(formats(empty), (std::vector<Format>{{44100, 2, 0}}));
}

TEST(VoiceSegmentsTest, ANewFormatRetagsAnEmptyLastSegment) {
    VoiceSegments segments;
    recording::begin_format_segment(segments, 48000, 1);
    record(segments, 4);
    recording::begin_format_segment(segments, 44100, 1);
    recording::begin_format_segment(segments, 44100, 2);  // still empty: re-tagged, not appended
    EXPECT_EQ(formats(segments), (std::vector<Format>{{48000, 1, 4}, {44100, 2, 0}}));
}

TEST(VoiceSegmentsTest, ANewFormatAfterRecordedSamplesAppendsASegment) {
    VoiceSegments segments;
    recording::begin_format_segment(segments, 48000, 1);
    record(segments, 3);
    // A rate change alone and a channel change alone each open a segment.
    recording::begin_format_segment(segments, 44100, 1);
    record(segments, 2);
    recording::begin_format_segment(segments, 44100, 2);
    record(segments, 6);
    recording::begin_format_segment(segments, 48000, 1);
    EXPECT_EQ(formats(segments),
              (std::vector<Format>{{48000, 1, 3}, {44100, 1, 2}, {44100, 2, 6}, {48000, 1, 0}}));
}

}  // namespace
}  // namespace halvo
