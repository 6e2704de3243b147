#include "zorvane_log/panic.hpp"

#include <chrono>
#include <stdexcept>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "stderr_capture.hpp"
#include "zorvane_log/logger.hpp"
#include "zorvane_log/thread.hpp"

namespace zorvane_log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;
using namespace std::string_literals;
using testing::read_file;
using testing::StderrCapture;
using testing::TempDir;

constexpr auto fixed_time = sys_days{2026y / March / 1} + 9h + 15min + 2s;

PanicLog halvo_log(std::filesystem::path file, PanicText panic_text = {}) {
    return PanicLog{"halvo", "1.5.0", std::move(file), std::move(panic_text),
                    [] { return system_clock::time_point(fixed_time); }};
}

TEST(PanicReport, LineNamesProgramThreadPlaceAndMessage) {
    const PanicLocation place{"src/app.cpp", 120, 9};
    struct Case {
        std::string_view name;
        PanicText panic_text;
        std::optional<std::string_view> message;
        std::string_view thread;
        std::string_view line;
    };
    const Case cases[] = {
        {"without panic_text the message is left out",
         {},
         "the user's secret",
         "main",
         "2026-03-01T09:15:02Z halvo 1.5.0 on thread main, panic at src/app.cpp:120:9 "
         "(payload omitted)\n"},
        {"panic_text output is joined by single spaces",
         [](std::string_view message) {
             return "  first line \n\t second  line \n "s + std::string(message);
         },
         "", "unnamed",
         "2026-03-01T09:15:02Z halvo 1.5.0 on thread unnamed, panic at src/app.cpp:120:9: "
         "first line second line\n"},
        {"a payload that is not text",
         [](std::string_view message) { return std::string(message); }, std::nullopt, "font-scan",
         "2026-03-01T09:15:02Z halvo 1.5.0 on thread font-scan, panic at src/app.cpp:120:9: "
         "(non-text payload)\n"},
        {"unicode white space collapses too",
         [](std::string_view) { return std::string("a\u00a0\u2003b\u3000"); }, "x", "main",
         "2026-03-01T09:15:02Z halvo 1.5.0 on thread main, panic at src/app.cpp:120:9: a b\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(panic_report_line(halvo_log("unused", c.panic_text), fixed_time, c.thread,
                                    PanicInfo{c.message, place}),
                  c.line);
    }
    EXPECT_EQ(
        panic_report_line(halvo_log("unused"), fixed_time + 250ms, "main", PanicInfo{"x", place})
            .substr(0, 25),
        "2026-03-01T09:15:02.25Z h");
}

PanicInfo here(std::uint32_t line, std::uint32_t column) {
    return PanicInfo{"the user's secret", PanicLocation{"src/app.cpp", line, column}};
}

// Installs a hook for one test and puts the default back afterwards.
class PanicHookTest : public ::testing::Test {
  protected:
    void TearDown() override { set_panic_hook({}); }
};

TEST_F(PanicHookTest, ReportNamesMainUnnamedAndNamedThreadsAndAppendsToThePanicFile) {
    TempDir dir;
    const auto file = dir / "state" / "panic.log";  // the folder is made on the first panic
    set_panic_hook(panic_log_hook(halvo_log(file)));
    StderrCapture standard_error(dir / "stderr");

    report_panic(here(120, 9));
    std::thread([] { report_panic(here(121, 5)); }).join();
    auto named = spawn_named_thread("font-scan", [] { throw std::runtime_error("bad font"); });
    ASSERT_TRUE(named.has_value());
    named->join();
    auto long_name = spawn_named_thread("a-very-long-thread-name", [] { throw 42; });
    ASSERT_TRUE(long_name.has_value());
    long_name->join();

    const std::string expected =
        "2026-03-01T09:15:02Z halvo 1.5.0 on thread main, panic at src/app.cpp:120:9 "
        "(payload omitted)\n"
        "2026-03-01T09:15:02Z halvo 1.5.0 on thread unnamed, panic at src/app.cpp:121:5 "
        "(payload omitted)\n"
        "2026-03-01T09:15:02Z halvo 1.5.0 on thread font-scan, panic at <unknown>:0:0 "
        "(payload omitted)\n"
        "2026-03-01T09:15:02Z halvo 1.5.0 on thread a-very-long-thr, panic at <unknown>:0:0 "
        "(payload omitted)\n";
    EXPECT_EQ(read_file(file), expected);
    EXPECT_EQ(standard_error.text(), expected);
}

TEST_F(PanicHookTest, ThrownMessageReachesPanicText) {
    TempDir dir;
    set_panic_hook(panic_log_hook(halvo_log(
        dir / "panic.log", [](std::string_view message) { return std::string(message); })));
    StderrCapture standard_error(dir / "stderr");
    spawn_named_thread("worker", [] { throw std::runtime_error("index 7 out of range"); })->join();
    EXPECT_EQ(read_file(dir / "panic.log"),
              "2026-03-01T09:15:02Z halvo 1.5.0 on thread worker, panic at <unknown>:0:0: "
              "index 7 out of range\n");
}

TEST_F(PanicHookTest, AnUnwritablePanicFileLeavesStandardErrorOnly) {
    TempDir dir;
    testing::write_file(dir / "blocker", "");
    set_panic_hook(panic_log_hook(halvo_log(dir / "blocker" / "panic.log")));
    StderrCapture standard_error(dir / "stderr");
    report_panic(PanicInfo{"x", PanicLocation{"a.cpp", 1, 2}});
    EXPECT_EQ(
        standard_error.text(),
        "2026-03-01T09:15:02Z halvo 1.5.0 on thread main, panic at a.cpp:1:2 (payload omitted)\n");
}

TEST_F(PanicHookTest, ALinkInPlaceOfThePanicFileLeavesStandardErrorOnly) {
    TempDir dir;
    testing::write_file(dir / "precious", "not a panic log\n");
    std::filesystem::create_symlink(dir / "precious", dir / "panic.log");
    set_panic_hook(panic_log_hook(halvo_log(dir / "panic.log")));
    StderrCapture standard_error(dir / "stderr");
    report_panic(PanicInfo{"x", PanicLocation{"a.cpp", 1, 2}});
    EXPECT_EQ(
        standard_error.text(),
        "2026-03-01T09:15:02Z halvo 1.5.0 on thread main, panic at a.cpp:1:2 (payload omitted)\n");
    EXPECT_EQ(read_file(dir / "precious"), "not a panic log\n");
}

TEST_F(PanicHookTest, TakenHookCanBeChained) {
    std::vector<std::string> calls;
    set_panic_hook(
        [&](const PanicInfo& info) { calls.push_back("first " + std::string(*info.message)); });
    auto previous = take_panic_hook();
    set_panic_hook([&, previous = std::move(previous)](const PanicInfo& info) {
        previous(info);
        calls.push_back("second");
    });
    report_panic("boom");
    EXPECT_EQ(calls, (std::vector<std::string>{"first boom", "second"}));
}

// A real panic aborts the process after the report is in the panic file.
TEST(PanicDeath, PanicAbortsAfterWritingThePanicFile) {
    TempDir dir;
    const auto file = dir / "panic.log";
    auto start_and_panic = [&] {
        auto config = LogConfig::make("halvo", "1.5.0");
        config.panic_file = file;
        logger::init(std::move(config));
        panic("the user's secret");
    };
    EXPECT_DEATH(start_and_panic(),
                 "halvo 1\\.5\\.0 on thread main, panic at .*panic_test\\.cpp:[0-9]+:[0-9]+ "
                 "\\(payload omitted\\)");
    const std::string report = read_file(file);
    EXPECT_NE(report.find(" halvo 1.5.0 on thread main, panic at "), std::string::npos) << report;
    EXPECT_TRUE(report.ends_with(" (payload omitted)\n")) << report;
    EXPECT_EQ(report.find("secret"), std::string::npos);

    // An exception no one catches is a panic too, here of an unnamed worker.
    auto start_and_throw = [&] {
        auto config = LogConfig::make("halvo", "1.5.0");
        config.panic_file = file;
        config.panic_text = [](std::string_view message) { return std::string(message); };
        logger::init(std::move(config));
        std::thread([] { throw std::logic_error("unexpected state"); }).join();
    };
    EXPECT_DEATH(start_and_throw(), "on thread unnamed, panic at <unknown>:0:0: unexpected state");
    const std::string both = read_file(file);
    EXPECT_EQ(both.substr(0, report.size()), report);
    EXPECT_TRUE(both.ends_with(
        " halvo 1.5.0 on thread unnamed, panic at <unknown>:0:0: unexpected state\n"))
        << both;
}

}  // namespace
}  // namespace zorvane_log
