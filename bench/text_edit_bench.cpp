// What one keystroke costs in a multi-line text field holding a long mixed-script text: the
// character typed, the frame run through the harness, and the frame painted offscreen.

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/harness.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/keys.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/text_edit.hpp"
#include "zorvane_ui/ui.hpp"

namespace {

using zorvane_ui::Context;
using zorvane_ui::Harness;
using zorvane_ui::Vec2;

constexpr Vec2 window_size{800.0f, 600.0f};
constexpr std::size_t text_chars = 2000;

// About `chars` characters in paragraphs of Latin, Arabic, Chinese and Japanese with emoji
// among them, as a long message being written looks.
std::string mixed_paragraphs(std::size_t chars) {
    static const char* const paragraphs[] = {
        "We could meet at the station at nine and take the early train, if the weather holds. ",
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060c "
        "\u0643\u064a\u0641 \u062d\u0627\u0644\u0643 \u0627\u0644\u064a\u0648\u0645\u061f ",
        "\u4f60\u597d\uff0c\u4e16\u754c\u3002\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002 ",
        "\u3053\u3093\u306b\u3061\u306f\u3001\u5143\u6c17\u3067\u3059\u304b\uff1f ",
        "Bring the tickets \U0001F3AB and snacks \U0001F600\U0001F44D\U0001F3FD\U0001F389 please. ",
    };
    std::string text;
    std::size_t count = 0;
    for (std::size_t p = 0; count < chars; ++p) {
        if (p > 0) {
            text += '\n';
            ++count;
        }
        // Each paragraph repeats its sample a few times so that it wraps over several rows.
        const std::string sample = paragraphs[p % std::size(paragraphs)];
        for (int i = 0; i < 3 && count < chars; ++i) {
            text += sample;
            count += zorvane_ui::char_count(sample);
        }
    }
    return text;
}

struct Editor {
    std::string text = mixed_paragraphs(text_chars);
    const zorvane_ui::Id id = zorvane_ui::Id::make("editor");

    void operator()(Context& ctx) {
        zorvane_ui::CentralPanel().show(ctx, [&](zorvane_ui::Ui& ui) {
            zorvane_ui::TextEdit::multiline(text).id(id).show(ui);
        });
    }
};

enum class Part { WholeFrame, UpdateOnly };

// One keystroke frame: a character typed into the middle of the text, the frame, the paint (of
// some 2,000 glyphs, which the raster engine blits one by one: most of the whole frame).
// The text is put back now and then, outside the timing, so that it stays near its size.
void BM_KeystrokeInALongMixedText(benchmark::State& state, Part part) {
    Harness harness(window_size);
    Editor editor;
    const auto update = [&](Context& ctx) { editor(ctx); };
    harness.run(update);
    // A click in the middle of the field focuses it and puts the cursor there.
    harness.click({window_size.x / 2.0f, 150.0f});
    harness.run(update);
    harness.paint();
    const auto fonts = harness.context().fonts();
    const std::uint64_t shaped_before = fonts->paragraphs_shaped();
    std::size_t typed = 0;
    for (auto _ : state) {
        harness.type_text("x");
        harness.run_frame(update);
        if (part == Part::WholeFrame) harness.paint(zorvane_ui::default_clear_color);
        benchmark::ClobberMemory();
        if (++typed % 200 == 0) {
            state.PauseTiming();
            for (int i = 0; i < 200; ++i) harness.key_press(zorvane_ui::Key::Backspace);
            harness.run_frame(update);
            state.ResumeTiming();
        }
    }
    state.counters["chars"] = static_cast<double>(zorvane_ui::char_count(editor.text));
    // Paragraphs shaped per keystroke (the text put back counts too).
    state.counters["paragraphs_shaped"] =
        benchmark::Counter(static_cast<double>(fonts->paragraphs_shaped() - shaped_before),
                           benchmark::Counter::kAvgIterations);
}
BENCHMARK_CAPTURE(BM_KeystrokeInALongMixedText, whole_frame, Part::WholeFrame)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_KeystrokeInALongMixedText, update_only, Part::UpdateOnly)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
