#include "halvo_media/voice_recording.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <vector>

#include "fake_sources.hpp"
#include "zorvane_ui/context.hpp"

namespace halvo {
namespace {

constexpr std::size_t block = VoiceRecording::level_block;

using test::constant;
using test::ScriptedSource;

// A square wave: the level of a block is its amplitude whatever the signs.
std::vector<float> alternating(std::size_t count, float amplitude) {
    std::vector<float> out(count);
    for (std::size_t i = 0; i < count; ++i) out[i] = i % 2 == 0 ? amplitude : -amplitude;
    return out;
}

std::vector<float> joined(std::vector<float> a, const std::vector<float>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST(VoiceRecordingLevels, OneRootMeanSquarePerCompleteBlock) {
    struct Case {
        const char* why;
        std::vector<float> so_far;
        std::vector<std::vector<float>> appended;
        std::vector<float> levels;
    };
    const Case cases[] = {
        {"a partial block gives no level yet", {}, {constant(block - 1, 0.5f)}, {}},
        {"its last sample completes it",
         {},
         {constant(block - 1, 0.5f), constant(1, 0.5f)},
         {0.5f}},
        {"the samples so far are measured too", constant(2 * block + 100, 0.5f), {}, {0.5f, 0.5f}},
        {"a block may straddle the earlier samples and a chunk",
         constant(block / 2, 0.6f),
         {constant(block / 2, 0.8f)},
         {std::sqrt(0.5f)}},  // (0.36 + 0.64) / 2 = 0.5
        {"signs do not matter", {}, {alternating(block, 0.25f)}, {0.25f}},
        {"silence is zero", {}, {constant(block, 0.0f)}, {0.0f}},
        {"one chunk completes several blocks",
         {},
         {joined(constant(block, 0.3f), joined(alternating(block, 1.0f), constant(700, 0.9f)))},
         {0.3f, 1.0f}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        VoiceRecording recording(c.so_far);
        std::size_t total = c.so_far.size();
        for (const auto& chunk : c.appended) {
            recording.append(chunk);
            total += chunk.size();
        }
        EXPECT_EQ(recording.sample_count(), total);
        const std::vector<float> levels = recording.levels();
        ASSERT_EQ(levels.size(), c.levels.size());
        for (std::size_t i = 0; i < levels.size(); ++i) EXPECT_FLOAT_EQ(levels[i], c.levels[i]);
    }
}

TEST(VoiceRecordingLoop, RecordsASourceToItsEndAndWakesTheWindowPerChunk) {
    // A context attached to the handle turns each wake into a repaint request we can count.
    zorvane_ui::Context context;
    std::atomic<int> wakes = 0;
    context.set_request_repaint_callback([&](const zorvane_ui::RepaintRequest&) { ++wakes; });
    zorvane_shell::ShellHandle handle;
    handle.attach_context(context);

    ScriptedSource source({constant(1000, 0.5f), {}, constant(block - 1000, 0.5f), {0.1f, 0.2f}});
    VoiceRecording recording(constant(10, 0.5f));
    recording.record_loop(source, handle);

    EXPECT_TRUE(recording.finished());
    EXPECT_EQ(recording.samples(), joined(constant(block + 10, 0.5f), {0.1f, 0.2f}));
    ASSERT_EQ(recording.levels().size(), 1u);
    EXPECT_FLOAT_EQ(recording.levels()[0], 0.5f);
    // Three chunks with samples, then the end; the empty chunk changes nothing to show.
    EXPECT_EQ(wakes, 4);
    handle.wait_for_wake(zorvane_shell::ShellHandle::no_limit);  // returns: a wake is pending
}

TEST(VoiceRecordingLoop, AStopAskedBeforehandReadsNothing) {
    zorvane_shell::ShellHandle handle;
    ScriptedSource source({constant(block, 0.5f)});
    VoiceRecording recording;
    recording.request_stop();
    recording.record_loop(source, handle);
    EXPECT_TRUE(recording.finished());
    EXPECT_EQ(recording.sample_count(), 0u);
}

}  // namespace
}  // namespace halvo
