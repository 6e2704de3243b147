#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

#include "zorvane_log/config.hpp"
#include "zorvane_log/timestamp.hpp"

// A panic is a fatal fault of the program: it is reported (to standard error and the panic log)
// and the process aborts. Only a panic of a thread started by `spawn_named_thread` ends that
// thread alone.
namespace zorvane_log {

struct PanicLocation {
    std::string_view file;
    std::uint32_t line = 0;
    std::uint32_t column = 0;

    static PanicLocation from(const std::source_location& location);
    // For a panic raised by an exception, whose throw site is not known.
    static PanicLocation unknown();
};

struct PanicInfo {
    // The panic's message; none when its payload is not text.
    std::optional<std::string_view> message;
    PanicLocation location;
};

// Runs on the panicking thread for every panic.
using PanicHook = std::function<void(const PanicInfo& info)>;

// Replaces the process's panic hook. An empty hook stands for the default one.
void set_panic_hook(PanicHook hook);
// Takes the current hook out of the process, leaving the default hook in its place.
PanicHook take_panic_hook();

// Runs the panic hook for a panic, then returns.
void report_panic(const PanicInfo& info) noexcept;
void report_panic(std::string_view message,
                  std::source_location location = std::source_location::current()) noexcept;
// Reports the panic, then aborts the process.
[[noreturn]] void panic(std::string_view message,
                        std::source_location location = std::source_location::current());

// Makes an exception that escapes every handler a panic of its thread (message: its `what()`),
// reported before the process ends.
void install_terminate_handler();

// What the panic log needs to know.
struct PanicLog {
    std::string app_name;
    std::string version;
    std::filesystem::path file;
    // Empty: the message is left out of the report.
    PanicText panic_text;
    Clock clock = system_now;
};

// The report line of one panic, line feed included.
std::string panic_report_line(const PanicLog& log, std::chrono::system_clock::time_point time,
                              std::string_view thread_name, const PanicInfo& info);

// The hook the logger installs: the report line to standard error and appended to the panic
// file (created 0600, parents created, never through a symbolic link in its place); every
// failure is ignored.
PanicHook panic_log_hook(PanicLog log);

}  // namespace zorvane_log
