#include "zorvane_log/logger.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "corvana_runtime/fatal.hpp"
#include "corvana_runtime/utf8.hpp"
#include "platform.hpp"
#include "record_sink.hpp"
#include "zorvane_log/filter.hpp"
#include "zorvane_log/panic.hpp"

namespace zorvane_log {

namespace log = corvana_runtime::log;

namespace {

std::string filter_text(const LogConfig& config) {
    const char* value = std::getenv(logger::filter_variable);
    // An empty variable is treated as unset: it would otherwise silence every record. A value
    // that is not UTF-8 is not read at all.
    if (value != nullptr && *value != '\0' && corvana_runtime::is_valid_utf8(value)) return value;
    return config.default_filter;
}

std::expected<LogWriter, std::error_code> open_log_file(const std::filesystem::path& path) {
    if (path.has_parent_path()) {
        std::error_code error;
        std::filesystem::create_directories(path.parent_path(), error);
        if (error) return std::unexpected(error);
    }
    return LogWriter::open(path);
}

// The protocol client's broken invariants end as panics of the program.
void fatal_as_panic(std::string_view message, const std::source_location& location) {
    panic(message, location);
}

void install_panic_hook(const LogConfig& config) {
    if (!config.panic_file) return;
    set_panic_hook(panic_log_hook(PanicLog{config.app_name, config.version, *config.panic_file,
                                           config.panic_text, system_now}));
    install_terminate_handler();
    corvana_runtime::set_fatal_hook(&fatal_as_panic);
}

}  // namespace

LogConfig LogConfig::make(std::string app_name, std::string version) {
    LogConfig config;
    config.app_name = std::move(app_name);
    config.version = std::move(version);
    return config;
}

bool logger::init(LogConfig config) {
    // One set-up at a time, and a refused one must not touch the running logger's file.
    static std::mutex setting_up;
    std::lock_guard lock(setting_up);
    if (log::installed()) {
        install_panic_hook(config);
        return true;
    }

    auto parsed = Filter::parse(filter_text(config));
    auto filter = std::make_shared<const Filter>(std::move(parsed.filter));

    std::optional<LogWriter> writer;
    std::optional<std::pair<std::filesystem::path, std::error_code>> file_failure;
    if (config.log_file) {
        if (auto opened = open_log_file(*config.log_file)) {
            writer.emplace(std::move(*opened));
        } else {
            file_failure.emplace(*config.log_file, opened.error());
        }
    }

    auto sink = std::make_shared<RecordSink>(RecordFormat(std::move(config.message_hook)),
                                             std::move(writer));
    const Level max_level = filter->max_level();
    install_panic_hook(config);

    const auto installed = log::install(
        [filter](Level level, std::string_view target) { return filter->enabled(level, target); },
        std::move(sink));
    if (!installed) return true;
    log::set_level(max_level);

    if (file_failure) {
        log::warn(target, "not keeping a log file at {}: {}", file_failure->first.string(),
                  file_failure->second.message());
    }
    for (const auto& directive : parsed.invalid) {
        log::warn(target, "ignoring the log filter directive {:?}: not a level or target=level",
                  directive);
    }
    log::info(target, "Starting {} {} on {} ({})", config.app_name, config.version, platform::os,
              platform::arch);
    return false;
}

}  // namespace zorvane_log
