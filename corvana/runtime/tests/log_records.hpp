#pragma once

#include <memory>
#include <string>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "corvana_runtime/log.hpp"

namespace corvana_runtime {

// Collects the log records written while it lives as "target: text" lines, every level.
class LogRecords {
public:
    LogRecords() : previous_(log::level()) {
        sink_->set_pattern("%n: %v");
        log::remove_default_sink();
        log::add_sink(sink_);
        log::set_level(log::Level::Trace);
    }
    ~LogRecords() {
        log::set_level(previous_);
        log::remove_sink(sink_);
    }
    LogRecords(const LogRecords&) = delete;
    LogRecords& operator=(const LogRecords&) = delete;

    std::string text() const {
        std::string out;
        for (const auto& line : sink_->last_formatted()) out += line;
        return out;
    }

private:
    std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ =
        std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
    log::Level previous_;
};

}  // namespace corvana_runtime
