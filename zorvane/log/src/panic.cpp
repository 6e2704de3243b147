#include "zorvane_log/panic.hpp"

#include <cerrno>
#include <cstdlib>
#include <exception>
#include <memory>
#include <mutex>
#include <utility>

#include <fcntl.h>
#include <unistd.h>

#include <fmt/format.h>

#include "zorvane_log/log_writer.hpp"
#include "zorvane_log/thread.hpp"

namespace zorvane_log {

namespace {

void default_hook(const PanicInfo& info) {
    write_standard_error(fmt::format("panic on thread {} at {}:{}:{}: {}\n", current_thread_name(),
                                     info.location.file, info.location.line, info.location.column,
                                     info.message.value_or("(non-text payload)")));
}

struct HookSlot {
    std::mutex mutex;
    std::shared_ptr<const PanicHook> hook;  // null: the default hook
};

// Never destroyed: a thread may panic while the process exits.
HookSlot& hook_slot() {
    static HookSlot* const slot = new HookSlot;
    return *slot;
}

// How many panics this thread is reporting; a panic inside a hook must not recurse.
thread_local int reporting = 0;

// The length of the Unicode white-space character at the start of `text`, or 0.
std::size_t white_space_at(std::string_view text) {
    auto byte = [&](std::size_t i) {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : 0u;
    };
    const unsigned first = byte(0);
    if (first == ' ' || (first >= 0x09 && first <= 0x0D)) return 1;
    if (first == 0xC2 && (byte(1) == 0x85 || byte(1) == 0xA0)) return 2;
    if (first == 0xE1 && byte(1) == 0x9A && byte(2) == 0x80) return 3;  // U+1680
    if (first == 0xE2 && byte(1) == 0x80) {
        const unsigned third = byte(2);
        if ((third >= 0x80 && third <= 0x8A) || third == 0xA8 || third == 0xA9 || third == 0xAF)
            return 3;  // U+2000..U+200A, U+2028, U+2029, U+202F
    }
    if (first == 0xE2 && byte(1) == 0x81 && byte(2) == 0x9F) return 3;  // U+205F
    if (first == 0xE3 && byte(1) == 0x80 && byte(2) == 0x80) return 3;  // U+3000
    return 0;
}

// Every run of white space becomes one space; none is left at either end.
std::string collapse_white_space(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    while (!text.empty()) {
        if (const auto length = white_space_at(text)) {
            pending_space = !out.empty();
            text.remove_prefix(length);
            continue;
        }
        if (pending_space) out += ' ';
        pending_space = false;
        out += text.front();
        text.remove_prefix(1);
    }
    return out;
}

void append_to_file(const std::filesystem::path& path, std::string_view line) {
    std::error_code ignored;
    if (path.has_parent_path()) std::filesystem::create_directories(path.parent_path(), ignored);
    int file = -1;
    do {
        // Never through a link in the panic log's place; a pipe without a reader is skipped.
        file = ::open(path.c_str(),
                      O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, 0600);
    } while (file < 0 && errno == EINTR);
    if (file < 0) return;
    while (!line.empty()) {
        const ssize_t written = ::write(file, line.data(), line.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) break;
        line.remove_prefix(static_cast<std::size_t>(written));
    }
    ::close(file);
}

[[noreturn]] void on_terminate() noexcept {
    static thread_local bool terminating = false;
    if (!terminating) {
        terminating = true;
        if (const auto current = std::current_exception()) {
            try {
                std::rethrow_exception(current);
            } catch (const std::exception& error) {
                report_panic(PanicInfo{error.what(), PanicLocation::unknown()});
            } catch (...) {
                report_panic(PanicInfo{std::nullopt, PanicLocation::unknown()});
            }
        } else {
            report_panic(PanicInfo{"terminated without an exception", PanicLocation::unknown()});
        }
    }
    std::abort();
}

}  // namespace

PanicLocation PanicLocation::from(const std::source_location& location) {
    return {location.file_name(), location.line(), location.column()};
}

PanicLocation PanicLocation::unknown() {
    return {"<unknown>", 0, 0};
}

void set_panic_hook(PanicHook hook) {
    auto stored = hook ? std::make_shared<const PanicHook>(std::move(hook)) : nullptr;
    std::lock_guard lock(hook_slot().mutex);
    hook_slot().hook = std::move(stored);
}

PanicHook take_panic_hook() {
    std::shared_ptr<const PanicHook> taken;
    {
        std::lock_guard lock(hook_slot().mutex);
        taken = std::exchange(hook_slot().hook, nullptr);
    }
    if (!taken) return default_hook;
    return [taken](const PanicInfo& info) { (*taken)(info); };
}

void report_panic(const PanicInfo& info) noexcept {
    if (reporting > 0) {
        write_standard_error("panic while reporting a panic; aborting\n");
        std::abort();
    }
    ++reporting;
    try {
        std::shared_ptr<const PanicHook> hook;
        {
            std::lock_guard lock(hook_slot().mutex);
            hook = hook_slot().hook;
        }
        if (hook) {
            (*hook)(info);
        } else {
            default_hook(info);
        }
    } catch (...) {
        // A report that fails is lost; the panic itself goes on.
    }
    --reporting;
}

void report_panic(std::string_view message, std::source_location location) noexcept {
    report_panic(PanicInfo{message, PanicLocation::from(location)});
}

void panic(std::string_view message, std::source_location location) {
    report_panic(message, location);
    std::abort();
}

void install_terminate_handler() {
    std::set_terminate(on_terminate);
}

std::string panic_report_line(const PanicLog& log, std::chrono::system_clock::time_point time,
                              std::string_view thread_name, const PanicInfo& info) {
    std::string separator = " ";
    std::string message = "(payload omitted)";
    if (log.panic_text) {
        separator.clear();
        message = ": " +
                  collapse_white_space(log.panic_text(info.message.value_or("(non-text payload)")));
    }
    return fmt::format("{} {} {} on thread {}, panic at {}:{}:{}{}{}\n", rfc3339(time),
                       log.app_name, log.version, thread_name, info.location.file,
                       info.location.line, info.location.column, separator, message);
}

PanicHook panic_log_hook(PanicLog log) {
    if (!log.clock) log.clock = system_now;
    return [log = std::make_shared<const PanicLog>(std::move(log))](const PanicInfo& info) {
        const std::string line = panic_report_line(*log, log->clock(), current_thread_name(), info);
        write_standard_error(line);
        append_to_file(log->file, line);
    };
}

}  // namespace zorvane_log
