#include "zorvane_log/record_format.hpp"

#include <utility>

#include <fmt/format.h>

namespace zorvane_log {

std::string_view level_name(Level level) {
    switch (level) {
        case Level::Error:
            return "ERROR";
        case Level::Warn:
            return "WARN";
        case Level::Info:
            return "INFO";
        case Level::Debug:
            return "DEBUG";
        case Level::Trace:
            return "TRACE";
        case Level::Off:
            break;
    }
    return "OFF";
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message) {
    return fmt::format("[{} {} {}] {}\n", rfc3339_seconds(time), level_name(level), target,
                       message);
}

RecordFormat::RecordFormat(MessageHook hook, Clock clock)
    : hook_(std::move(hook)), clock_(clock ? std::move(clock) : Clock(system_now)) {}

std::string RecordFormat::line(const Record& record, std::string_view message) const {
    const auto time = clock_();
    if (hook_) {
        if (auto replacement = hook_(record, message)) {
            return format_line(time, record.level, record.target, *replacement);
        }
    }
    return format_line(time, record.level, record.target, message);
}

}  // namespace zorvane_log
