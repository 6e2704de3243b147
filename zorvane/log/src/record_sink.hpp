#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <spdlog/details/log_msg.h>
#include <spdlog/sinks/sink.h>

#include "zorvane_log/log_writer.hpp"
#include "zorvane_log/record_format.hpp"

namespace zorvane_log {

// The sink the logger installs: each record formatted into one line and written whole, to the
// log writer when a log file is open, else to standard error. Write failures lose the record.
class RecordSink final : public spdlog::sinks::sink {
  public:
    RecordSink(RecordFormat format, std::optional<LogWriter> writer)
        : format_(std::move(format)), writer_(std::move(writer)) {}

    void log(const spdlog::details::log_msg& message) override {
        const Record record{
            from_spdlog(message.level),
            std::string_view(message.logger_name.data(), message.logger_name.size()), std::nullopt};
        const std::string line =
            format_.line(record, std::string_view(message.payload.data(), message.payload.size()));
        std::lock_guard lock(mutex_);
        if (writer_) {
            (void)writer_->write(line);
        } else {
            write_standard_error(line);
        }
    }
    void flush() override {
        std::lock_guard lock(mutex_);
        if (writer_) writer_->flush();
    }
    // The format is fixed; patterns do not apply.
    void set_pattern(const std::string&) override {}
    void set_formatter(std::unique_ptr<spdlog::formatter>) override {}

  private:
    static Level from_spdlog(spdlog::level::level_enum level) {
        switch (level) {
            case spdlog::level::trace:
                return Level::Trace;
            case spdlog::level::debug:
                return Level::Debug;
            case spdlog::level::info:
                return Level::Info;
            case spdlog::level::warn:
                return Level::Warn;
            default:
                return Level::Error;
        }
    }

    RecordFormat format_;
    std::mutex mutex_;
    std::optional<LogWriter> writer_;
};

}  // namespace zorvane_log
