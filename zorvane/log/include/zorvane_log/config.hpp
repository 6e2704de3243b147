#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "corvana_runtime/log.hpp"

namespace zorvane_log {

using Level = corvana_runtime::log::Level;

// What a message hook learns of a record besides its text.
struct Record {
    Level level = Level::Info;
    std::string_view target;
    // The code module that wrote the record, when the facade knows it.
    std::optional<std::string_view> module_path;
};

// Given a record and its formatted message: the text to write instead, or none to keep it.
using MessageHook =
    std::function<std::optional<std::string>(const Record& record, std::string_view message)>;
// Rewrites a panic's message before it is reported.
using PanicText = std::function<std::string(std::string_view message)>;

// How the process logs; built by the program once, consumed by `logger::init`.
struct LogConfig {
    // Used when the log-filter environment variable is absent.
    std::string default_filter = "warn";
    // Absent: standard error only.
    std::optional<std::filesystem::path> log_file;
    // Absent: no panic hook is installed.
    std::optional<std::filesystem::path> panic_file;
    // Named in the start banner and in every panic report.
    std::string app_name;
    std::string version;
    // Empty: panic reports leave the message out.
    PanicText panic_text;
    // Empty: messages are written as formatted.
    MessageHook message_hook;

    // Filter "warn", no files, no hooks.
    static LogConfig make(std::string app_name, std::string version);
};

}  // namespace zorvane_log
