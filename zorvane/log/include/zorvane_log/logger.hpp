#pragma once

#include <string_view>

#include "zorvane_log/config.hpp"

namespace zorvane_log::logger {

inline constexpr std::string_view target = "zorvane_log::logger";
// Holds a filter that takes the place of `LogConfig::default_filter`.
inline constexpr const char* filter_variable = "MIVO_LOG";

// Sets up the process's logging once: filter, record format, standard error and the log file,
// and (when `panic_file` is set) the panic hook. Returns false when this call installed the
// logger; true when a logger was installed already, in which case only the panic hook of this
// configuration takes effect.
bool init(LogConfig config);

}  // namespace zorvane_log::logger
