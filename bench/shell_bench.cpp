// How long the empty main window takes to show its first painted frame, and how much memory the
// process holds then, on Qt's headless platform.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>

#include <unistd.h>

#include "zorvane_shell/window_app.hpp"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds since boot, the clock the kernel dates process starts by.
double boot_seconds_now() {
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) * 1e-9;
}

// When this process started, in seconds since boot (to the kernel's tick, usually 10 ms).
double process_start_boot_seconds() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The command name may hold spaces; the fields after it are plain.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    // Field 22 of the record is the start time; 19 fields follow the state (field 3) before it.
    for (int index = 3; index < 22 && fields >> field; ++index) {
    }
    unsigned long long ticks = 0;
    fields >> ticks;
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

double resident_mib() {
    std::ifstream statm("/proc/self/statm");
    unsigned long long size = 0;
    unsigned long long resident = 0;
    statm >> size >> resident;
    return double(resident) * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// Asks for a second frame from the first one; the second frame starts once the first has been
// painted, and closes the window.
struct FirstFrameApp final : zorvane_shell::WindowApp {
    int frames = 0;
    std::optional<Clock::time_point>* painted;

    explicit FirstFrameApp(std::optional<Clock::time_point>* painted_at) : painted(painted_at) {}

    void logic(zorvane_ui::Context& context, const zorvane_shell::Frame&) override {
        ++frames;
        if (frames == 1) {
            context.request_repaint();
            return;
        }
        if (!*painted) *painted = Clock::now();
        context.send_viewport_cmd(zorvane_ui::viewport_command::Close{});
    }
    void ui(zorvane_ui::Context&) override {}
};

zorvane_shell::WindowOptions bench_options() {
    zorvane_shell::WindowOptions options;
    options.title = "Mivo";
    options.app_name = "Halvo";
    options.app_id = "halvo";
    options.inner_size = {1180, 780};
    options.min_inner_size = {400, 300};
    return options;
}

// Opens one window and returns when its first frame was painted.
Clock::time_point open_until_first_frame(zorvane_shell::WindowRunner& runner) {
    std::optional<Clock::time_point> painted;
    const auto result = runner.run_window(bench_options(), [&](zorvane_ui::Context&) {
        return std::make_unique<FirstFrameApp>(&painted);
    });
    if (!result || !painted) std::abort();
    return *painted;
}

void BM_FirstPaintedFrame(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    const double started = process_start_boot_seconds();
    double first_frame_seconds = 0;
    for (auto _ : state) {
        auto runner = zorvane_shell::make_desktop_window_runner();
        const auto painted = open_until_first_frame(*runner);
        first_frame_seconds = boot_seconds_now() -
                              std::chrono::duration<double>(Clock::now() - painted).count() -
                              started;
    }
    state.counters["first_frame_ms"] = first_frame_seconds * 1000.0;
    state.counters["rss_mib"] = resident_mib();
}
// Only the first window of the process pays for starting the window system.
BENCHMARK(BM_FirstPaintedFrame)->Iterations(1)->Unit(benchmark::kMillisecond);

void BM_ReopenedWindowFirstFrame(benchmark::State& state) {
    setenv("QT_QPA_PLATFORM", "offscreen", 1);
    auto runner = zorvane_shell::make_desktop_window_runner();
    open_until_first_frame(*runner);
    for (auto _ : state) open_until_first_frame(*runner);
    state.counters["rss_mib"] = resident_mib();
}
BENCHMARK(BM_ReopenedWindowFirstFrame)->Unit(benchmark::kMillisecond);

}  // namespace
