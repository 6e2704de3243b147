#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "zorvane_log/config.hpp"
#include "zorvane_log/timestamp.hpp"

namespace zorvane_log {

// "ERROR", "WARN", "INFO", "DEBUG" or "TRACE".
std::string_view level_name(Level level);

// Control characters (C0, DEL and C1) as escapes: "\n", "\r", "\t", else "\x" and two hexadecimal
// digits of the character, the forms the filter's warnings quote with. Other bytes stay.
std::string escape_controls(std::string_view text);

// One record as one line: "[{time} {LEVEL} {target}] {message}\n". The message's control
// characters are escaped, so no value in it can break the line or forge another record.
std::string format_line(std::chrono::system_clock::time_point time, Level level,
                        std::string_view target, std::string_view message);

// The logger's record format: the time read at formatting and the message hook applied.
class RecordFormat {
  public:
    explicit RecordFormat(MessageHook hook = {}, Clock clock = system_now);

    std::string line(const Record& record, std::string_view message) const;

  private:
    MessageHook hook_;
    Clock clock_;
};

}  // namespace zorvane_log
