#include "corvana_runtime/log.hpp"

#include <atomic>
#include <mutex>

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
        case Level::Off: return spdlog::level::off;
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

    std::mutex install_mutex;
    std::unique_ptr<const TargetFilter> installed_filter;
    // Set once, never cleared: readers need no lock and the filter lives as long as the process.
    std::atomic<const TargetFilter*> filter{nullptr};
};

// Never destroyed, so that threads still logging while the process exits find it intact.
Root& root() {
    static Root* const instance = new Root;
    return *instance;
}

}  // namespace

bool enabled(Level level) noexcept {
    return level != Level::Off && level >= root().level.load(std::memory_order_relaxed);
}

bool enabled(Level level, std::string_view target) noexcept {
    if (!enabled(level)) return false;
    const TargetFilter* filter = root().filter.load(std::memory_order_acquire);
    return filter == nullptr || (*filter)(level, target);
}

void write(Level level, std::string_view target, std::string_view text) {
    if (!enabled(level, target)) return;
    detail::emit(level, target, text);
}

void detail::emit(Level level, std::string_view target, std::string_view text) {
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

std::string InstallError::to_string() const {
    return "a logger is already installed";
}

std::expected<void, InstallError> install(TargetFilter filter,
                                          std::shared_ptr<spdlog::sinks::sink> sink) {
    Root& r = root();
    std::lock_guard lock(r.install_mutex);
    if (r.installed_filter) return std::unexpected(InstallError{});
    if (!filter) filter = [](Level, std::string_view) { return true; };
    r.installed_filter = std::make_unique<const TargetFilter>(std::move(filter));
    if (sink) r.sinks->add_sink(std::move(sink));
    r.sinks->remove_sink(r.standard_error);
    r.filter.store(r.installed_filter.get(), std::memory_order_release);
    return {};
}

bool installed() noexcept {
    return root().filter.load(std::memory_order_acquire) != nullptr;
}

}  // namespace corvana_runtime::log
