#pragma once

// The library's one way out to the log, until the logging facade takes over: every record of
// this library passes through `log`, under the target "corvana_transport".

#include <cstdint>
#include <functional>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace corvana_transport::detail {

enum class LogLevel : std::uint8_t { Debug, Warning };

inline constexpr std::string_view log_target = "corvana_transport";

using LogSink = std::function<void(LogLevel level, std::string_view target, std::string_view text)>;

void log_text(LogLevel level, std::string_view text);

template <class... Args>
void log(LogLevel level, fmt::format_string<Args...> format, Args&&... args) {
    log_text(level, fmt::format(format, std::forward<Args>(args)...));
}

// Replaces where records go; an empty sink restores the default (warnings to standard error).
void set_log_sink(LogSink sink);

}  // namespace corvana_transport::detail
