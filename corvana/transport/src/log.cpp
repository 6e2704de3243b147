#include "log.hpp"

#include <cstdio>
#include <mutex>

namespace corvana_transport::detail {

namespace {

std::mutex sink_mutex;
LogSink installed_sink;

}  // namespace

void log_text(LogLevel level, std::string_view text) {
    LogSink sink;
    {
        std::lock_guard lock(sink_mutex);
        sink = installed_sink;
    }
    if (sink) {
        sink(level, log_target, text);
        return;
    }
    if (level == LogLevel::Warning) fmt::print(stderr, "WARN {}: {}\n", log_target, text);
}

void set_log_sink(LogSink sink) {
    std::lock_guard lock(sink_mutex);
    installed_sink = std::move(sink);
}

}  // namespace corvana_transport::detail
