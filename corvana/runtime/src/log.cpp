#include "corvana_runtime/log.hpp"

#include <atomic>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/stdout_color_sinks.h>

namespace corvana_runtime::log {

namespace {

spdlog::level::level_enum to_spdlog(Level level) {
    switch (level) {
        case Level::Trace: return spdlog::level::trace;
        case Level::Debug: return spdlog::level::debug;
        case Level::Info: return spdlog::level::info;
        case Level::Warn: return spdlog::level::warn;
        case Level::Error: return spdlog::level::err;
    }
    return spdlog::level::err;
}

struct Root {
    Root() : sinks(std::make_shared<spdlog::sinks::dist_sink_mt>()) {
        standard_error = std::make_shared<spdlog::sinks::stderr_color_sink_mt>();
        standard_error->set_pattern("%^%l%$ %n: %v");
        sinks->add_sink(standard_error);
    }

    std::shared_ptr<spdlog::sinks::dist_sink_mt> sinks;
    std::shared_ptr<spdlog::sinks::sink> standard_error;
    std::atomic<Level> level{Level::Warn};
};

Root& root() {
    static Root instance;
    return instance;
}

}  // namespace

bool enabled(Level level) noexcept {
    return level >= root().level.load(std::memory_order_relaxed);
}

void write(Level level, std::string_view target, std::string_view text) {
    if (!enabled(level)) return;
    const spdlog::details::log_msg message(spdlog::source_loc{}, target, to_spdlog(level), text);
    root().sinks->log(message);
}

Level level() noexcept {
    return root().level.load(std::memory_order_relaxed);
}

void set_level(Level level) noexcept {
    root().level.store(level, std::memory_order_relaxed);
}

void add_sink(std::shared_ptr<spdlog::sinks::sink> sink) {
    root().sinks->add_sink(std::move(sink));
}

void remove_sink(const std::shared_ptr<spdlog::sinks::sink>& sink) {
    root().sinks->remove_sink(sink);
}

void remove_default_sink() {
    remove_sink(root().standard_error);
}

}  // namespace corvana_runtime::log
