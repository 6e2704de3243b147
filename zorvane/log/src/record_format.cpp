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

namespace {

// The length of the control character at `at` (C0, DEL or a C1 character in UTF-8), or 0.
std::size_t control_at(std::string_view text, std::size_t at) {
    const auto byte = static_cast<unsigned char>(text[at]);
    if (byte < 0x20 || byte == 0x7F) return 1;
    if (byte == 0xC2 && at + 1 < text.size()) {
        const auto next = static_cast<unsigned char>(text[at + 1]);
        if (next >= 0x80 && next <= 0x9F) return 2;
    }
    return 0;
}

}  // namespace

std::string escape_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = control_at(text, at);
        if (length == 0) {
            out += text[at++];
            continue;
        }
        const auto code = length == 1 ? static_cast<unsigned char>(text[at])
                                      : static_cast<unsigned char>(text[at + 1]);
        switch (code) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                out += fmt::format("\\x{:02x}", code);
        }
        at += length;
    }
    return out;
}

std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message) {
    return fmt::format("[{} {} {}] {}\n", rfc3339_seconds(time), level_name(level), target,
                       escape_controls(message));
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
