#include "zorvane_log/logger.hpp"

#include <cstdlib>
#include <memory>
#include <mutex>
#include <utility>

#include "corvana_runtime/fatal.hpp"
#include "platform.hpp"
#include "record_sink.hpp"
#include "zorvane_log/filter.hpp"
#include "zorvane_log/panic.hpp"

namespace zorvane_log {

namespace log = corvana_runtime::log;

namespace {

bool valid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto lead = static_cast<unsigned char>(text[i]);
        std::size_t length = 0;
        char32_t point = 0;
        if (lead < 0x80) {
            ++i;
            continue;
        } else if (lead >= 0xC2 && lead <= 0xDF) {
            length = 2, point = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            length = 3, point = lead & 0x0F;
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            length = 4, point = lead & 0x07;
        } else {
            return false;
        }
        if (text.size() - i < length) return false;
        for (std::size_t k = 1; k < length; ++k) {
            const auto next = static_cast<unsigned char>(text[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            point = (point << 6) | (next & 0x3F);
        }
        const char32_t smallest = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
        if (point < smallest || point > 0x10FFFF || (point >= 0xD800 && point <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

std::string filter_text(const LogConfig& config) {
    const char* value = std::getenv(logger::filter_variable);
    // An empty variable is treated as unset: it would otherwise silence every record.
    if (value != nullptr && *value != '\0' && valid_utf8(value)) return value;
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
