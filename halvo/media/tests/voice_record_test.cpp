#include "halvo_media/voice_record.hpp"

#include <gtest/gtest.h>

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "fake_sources.hpp"
#include "voice_record_start.hpp"

namespace halvo {
namespace {

using test::constant;
using zorvane_shell::ShellHandle;

constexpr std::size_t block = VoiceRecording::level_block;

// Sleeps on the handle until `done` holds; the recording thread wakes it after every change.
void wait_until(const ShellHandle& handle, const std::function<bool()>& done) {
    while (!done()) handle.wait_for_wake(ShellHandle::no_limit);
}

TEST(VoiceRecordThread, RecordsOnANamedThreadUntilTheSourceEnds) {
    ShellHandle handle;
    auto source = std::make_shared<test::ScriptedSource>(
        std::vector<std::vector<float>>{constant(block, 0.5f), constant(100, 0.5f)});
    VoiceRecorder recorder = voice_record::spawn_thread(handle, constant(50, 0.5f), source);
    ASSERT_TRUE(recorder.has_thread());
    EXPECT_EQ(recorder.error(), std::nullopt);

    const auto recording = recorder.recording();
    wait_until(handle, [&] { return recording->finished(); });
    recorder.stop();

    EXPECT_FALSE(recorder.has_thread());
    EXPECT_EQ(recording->samples(), constant(block + 150, 0.5f));
    EXPECT_EQ(recording->levels(), std::vector<float>{0.5f});
    EXPECT_EQ(source->reader(), "voice-record");
}

TEST(VoiceRecordThread, TheOwnerStopsTheRecording) {
    struct Case {
        const char* why;
        std::function<std::shared_ptr<AudioSource>()> make_source;
        bool by_destruction;
    };
    const Case cases[] = {
        // Without the interruption the thread would wait in the read for ever.
        {"a source waiting for samples is interrupted",
         [] { return std::make_shared<test::HeldSource>(constant(block, 0.5f)); }, false},
        {"a source that never ends sees the stop flag",
         [] { return std::make_shared<test::EndlessSource>(480); }, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ShellHandle handle;
        std::shared_ptr<VoiceRecording> recording;
        {
            VoiceRecorder recorder = voice_record::spawn_thread(handle, {}, c.make_source());
            recording = recorder.recording();
            wait_until(handle, [&] { return recording->sample_count() > 0; });
            if (!c.by_destruction) {
                recorder.stop();
                EXPECT_FALSE(recorder.has_thread());
            }
        }
        EXPECT_TRUE(recording->stop_requested());
        EXPECT_TRUE(recording->finished());
        const std::size_t recorded = recording->sample_count();
        EXPECT_GT(recorded, 0u);
        EXPECT_EQ(recorded % 480, 0u);  // whole chunks only
    }
}

TEST(VoiceRecordThread, AThreadThatCannotStartLeavesTheReasonInTheErrorSlot) {
    const auto refuse =
        [](std::string,
           std::move_only_function<void()>) -> std::expected<std::thread, std::error_code> {
        return std::unexpected(std::make_error_code(std::errc::resource_unavailable_try_again));
    };
    auto source = std::make_shared<test::ScriptedSource>(
        std::vector<std::vector<float>>{constant(block, 0.5f)});
    VoiceRecorder recorder =
        voice_record::detail::Starter::start(refuse, ShellHandle{}, constant(block, 0.25f), source);

    EXPECT_FALSE(recorder.has_thread());
    EXPECT_EQ(recorder.error(),
              std::make_error_code(std::errc::resource_unavailable_try_again).message());
    // The samples captured so far are kept for the owner.
    EXPECT_EQ(recorder.recording()->samples(), constant(block, 0.25f));
    EXPECT_EQ(recorder.recording()->levels(), std::vector<float>{0.25f});
    EXPECT_EQ(source->reads(), 0);
}

TEST(VoiceRecordThread, MovingARecorderOntoAnotherStopsTheOneReplaced) {
    ShellHandle handle;
    VoiceRecorder first =
        voice_record::spawn_thread(handle, {}, std::make_shared<test::EndlessSource>(480));
    const auto replaced = first.recording();
    VoiceRecorder second = voice_record::spawn_thread(
        handle, {}, std::make_shared<test::HeldSource>(constant(10, 0.5f)));
    const auto kept = second.recording();

    first = std::move(second);
    EXPECT_TRUE(replaced->finished());
    EXPECT_EQ(first.recording(), kept);
    EXPECT_FALSE(kept->stop_requested());
    first.stop();
    EXPECT_TRUE(kept->finished());
}

}  // namespace
}  // namespace halvo
