// What a frame of the interface toolkit costs on Qt's headless platform: a full window of
// mixed-script text from cached layouts, the first frame of a new window, and the memory the
// process holds by then.

#include <benchmark/benchmark.h>

#include <cmath>
#include <cstddef>
#include <limits>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include <sys/resource.h>

#include <fmt/format.h>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/harness.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/scroll_area.hpp"
#include "zorvane_ui/text.hpp"

namespace {

using zorvane_ui::Color32;
using zorvane_ui::Context;
using zorvane_ui::Harness;
using zorvane_ui::LayoutJob;
using zorvane_ui::Vec2;

constexpr Vec2 window_size{1280.0f, 800.0f};
constexpr float row_height = 22.0f;
constexpr float margin = 8.0f;
constexpr zorvane_ui::LayerId layer{zorvane_ui::Order::Middle, 1};

// Rows as a chat shows them: Latin, Arabic, Chinese, Japanese, Korean and colour emoji, each row
// a little different so that every one has its own layout.
std::vector<LayoutJob> mixed_rows(std::size_t count) {
    static const char* const samples[] = {
        "See you at the station at nine?",
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
        "\u4f60\u597d\uff0c\u4e16\u754c",
        "\u3053\u3093\u306b\u3061\u306f",
        "\uc548\ub155\ud558\uc138\uc694",
        "\U0001F600\U0001F44D\U0001F3FD\U0001F389",
    };
    zorvane_ui::TextFormat format;
    format.size = 14.0f;
    format.color = Color32{230, 230, 230, 255};
    std::vector<LayoutJob> rows;
    rows.reserve(count);
    for (std::size_t i = 0; i < count; ++i) {
        std::string text = fmt::format("{:05} ", i);
        for (std::size_t s = 0; s < std::size(samples); ++s) {
            text += samples[(i + s) % std::size(samples)];
            text += ' ';
        }
        LayoutJob job = LayoutJob::single_section(std::move(text), format);
        job.wrap_width = window_size.x - 2.0f * margin;
        job.max_rows = 1;
        rows.push_back(std::move(job));
    }
    return rows;
}

std::size_t rows_per_window() {
    return static_cast<std::size_t>(std::ceil(window_size.y / row_height));
}

// One frame of `count` rows of `rows` from `first` on, laid out through the cache and painted as
// text shapes on a row background.
void show_rows(Context& ctx, std::span<const LayoutJob> rows, std::size_t first,
               std::size_t count) {
    zorvane_ui::Painter painter = ctx.layer_painter(layer);
    const auto fonts = ctx.fonts();
    for (std::size_t i = 0; i < count && first + i < rows.size(); ++i) {
        const float top = static_cast<float>(i) * row_height;
        if (i % 2 == 1)
            painter.rect_filled({{0.0f, top}, {window_size.x, top + row_height}}, {},
                                Color32{40, 40, 40, 255});
        painter.text({margin, top + 2.0f}, fonts->layout(rows[first + i]));
    }
}

// A chat's list of 100,000 messages of mixed heights (every fifth wraps over several rows),
// scrolled to the middle. The text of a row is made when the row is shown, as a pane reads its
// messages from the store: the list's own cost is the toolkit's.
constexpr std::size_t list_rows = 100'000;

LayoutJob list_row(std::size_t row) {
    static const std::vector<LayoutJob> samples = mixed_rows(5);
    LayoutJob job = samples[row % samples.size()];
    job.text = fmt::format("{:06} {}", row, job.text);
    job.sections.front().end = job.text.size();
    if (row % 5 == 0) {
        job.max_rows = std::numeric_limits<std::size_t>::max();
        job.wrap_width = window_size.x / 3.0f;
    }
    return job;
}

struct VirtualList {
    zorvane_ui::ScrollArea area = zorvane_ui::ScrollArea::vertical().auto_shrink(false);
    std::size_t laid_out = 0;  // rows in the last frame

    void operator()(Context& ctx) {
        laid_out = 0;
        zorvane_ui::CentralPanel().show(ctx, [&](zorvane_ui::Ui& ui) {
            area.show_varying_rows(ui, list_rows, row_height, [&](zorvane_ui::Ui& row_ui,
                                                                  std::size_t row) {
                const auto galley = ctx.fonts()->layout(list_row(row));
                const zorvane_ui::Rect rect = row_ui.allocate_space(galley->size());
                row_ui.painter().text(rect.min, galley);
                ++laid_out;
            });
        });
        area = zorvane_ui::ScrollArea::vertical().auto_shrink(false);
    }
};

// Shows the list and jumps to its middle; the rows there are measured once this returns.
void open_in_the_middle(Harness& harness, VirtualList& list) {
    list.area.scroll_to_row(list_rows / 2, zorvane_ui::Align::Min);
    harness.run([&](Context& ctx) { list(ctx); });
}

// (c) The most memory the process has held once one full window has been shown and painted,
// and then the list of 100,000 rows. Registered first, so that no other case's windows count.
void BM_PeakResidentMemory(benchmark::State& state) {
    const std::vector<LayoutJob> rows = mixed_rows(rows_per_window());
    Harness harness(window_size);
    const auto update = [&](Context& ctx) { show_rows(ctx, rows, 0, rows.size()); };
    VirtualList list;
    for (auto _ : state) {
        harness.run_frame(update);
        harness.paint();
        open_in_the_middle(harness, list);
        harness.paint();
    }
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;  // KiB here
}
BENCHMARK(BM_PeakResidentMemory)->Iterations(1)->Unit(benchmark::kMillisecond);

// (a) A full window of text from cached layouts: the update, then painting its shapes.
enum class Part { WholeFrame, UpdateOnly, PaintOnly };

void BM_FullWindowOfMixedText(benchmark::State& state, Part part) {
    const std::vector<LayoutJob> rows = mixed_rows(rows_per_window());
    Harness harness(window_size);
    const auto update = [&](Context& ctx) { show_rows(ctx, rows, 0, rows.size()); };
    harness.run_frame(update);  // lays the rows out into the cache
    harness.paint();
    for (auto _ : state) {
        if (part != Part::PaintOnly) harness.run_frame(update);
        if (part != Part::UpdateOnly) harness.paint(zorvane_ui::default_clear_color);
        benchmark::ClobberMemory();
    }
    state.counters["rows"] = static_cast<double>(rows.size());
    state.counters["shapes"] = static_cast<double>(harness.output().shapes.shapes.size());
}
BENCHMARK_CAPTURE(BM_FullWindowOfMixedText, whole_frame, Part::WholeFrame)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FullWindowOfMixedText, update_only, Part::UpdateOnly)
    ->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_FullWindowOfMixedText, paint_only, Part::PaintOnly)
    ->Unit(benchmark::kMicrosecond);

// (d) A frame of the list of 100,000 rows scrolled to the middle: it lays out and paints only
// the rows on screen, so it costs about what a window of plain rows does.
void BM_VirtualListInTheMiddle(benchmark::State& state) {
    Harness harness(window_size);
    VirtualList list;
    open_in_the_middle(harness, list);
    const auto update = [&](Context& ctx) { list(ctx); };
    for (auto _ : state) {
        harness.run_frame(update);
        harness.paint(zorvane_ui::default_clear_color);
        benchmark::ClobberMemory();
    }
    state.counters["rows_laid_out"] = static_cast<double>(list.laid_out);
    state.counters["rows_in_list"] = static_cast<double>(list_rows);
}
BENCHMARK(BM_VirtualListInTheMiddle)->Unit(benchmark::kMicrosecond);

// The floor under (a): painting a window with nothing in it, which clears its pixels.
void BM_EmptyWindowPaint(benchmark::State& state) {
    Harness harness(window_size);
    harness.run_frame([](Context&) {});
    for (auto _ : state) {
        harness.paint(zorvane_ui::default_clear_color);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_EmptyWindowPaint)->Unit(benchmark::kMicrosecond);

// (b) The first frame of a new window: a new context whose layout cache is empty, with the
// fonts already handed to the text engine by an earlier window of the process.
void BM_FirstFrameOfANewWindow(benchmark::State& state) {
    const std::vector<LayoutJob> rows = mixed_rows(rows_per_window());
    const auto update = [&](Context& ctx) { show_rows(ctx, rows, 0, rows.size()); };
    {
        Harness warm(window_size);
        warm.run_frame(update);
        warm.paint();
    }
    for (auto _ : state) {
        Harness harness(window_size);
        harness.run_frame(update);
        harness.paint();
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_FirstFrameOfANewWindow)->Unit(benchmark::kMillisecond);

}  // namespace
