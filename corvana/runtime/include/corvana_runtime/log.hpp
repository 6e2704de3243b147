#pragma once

// The one way every library of the system writes a log record. A record carries a level, a
// target naming the module that wrote it ("corvana_transport", "corvana::bot") and its text.
// Records go to the process's log sinks; the program decides at start which sinks exist and
// what level passes, tests add a sink of their own to read what was logged.

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

namespace spdlog::sinks {
class sink;
}

namespace corvana_runtime::log {

// `Off` is only a threshold: set as the level it lets no record through; no record carries it.
enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

// Whether a record of `level` would be written by the level alone; cheap, checked first.
bool enabled(Level level) noexcept;
// Whether a record of `level` and `target` would be written: the level, then the installed
// logger's target filter. Checked before any formatting.
bool enabled(Level level, std::string_view target) noexcept;
void write(Level level, std::string_view target, std::string_view text);

// The lowest level written; `Warn` until the program says otherwise.
Level level() noexcept;
void set_level(Level level) noexcept;

// Sinks receive every record that passes the level; the record's logger name is its target.
// Safe from any thread, also while records are written.
void add_sink(std::shared_ptr<spdlog::sinks::sink> sink);
void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink);
// Drops the standard-error sink the process starts with.
void remove_default_sink();

// Decides by level and target whether a record is written; called from any thread.
using TargetFilter = std::function<bool(Level level, std::string_view target)>;

struct InstallError {
    std::string to_string() const;
};

// Installs the process's logger: the filter every record must pass from now on, and the sink
// that takes the place of the standard-error sink. Only one logger is ever installed; a second
// installation is refused and changes nothing.
std::expected<void, InstallError> install(TargetFilter filter,
                                          std::shared_ptr<spdlog::sinks::sink> sink);
bool installed() noexcept;

namespace detail {
// Hands a record that already passed `enabled` to the sinks.
void emit(Level level, std::string_view target, std::string_view text);
}  // namespace detail

template <class... Args>
void record(Level level, std::string_view target, fmt::format_string<Args...> format,
            Args&&... args) {
    if (!enabled(level, target)) return;
    detail::emit(level, target, fmt::format(format, std::forward<Args>(args)...));
}

template <class... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Info, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <class... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
    record(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace corvana_runtime::log
