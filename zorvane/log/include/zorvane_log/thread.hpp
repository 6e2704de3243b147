#pragma once

#include <expected>
#include <functional>
#include <string>
#include <system_error>
#include <thread>

namespace zorvane_log {

// The calling thread's name for reports: "main" on the process's main thread, "unnamed" on a
// thread that was never given a name of its own, else its name.
std::string current_thread_name();

// Starts a thread that carries `name` (cut to the system's 15 bytes) and runs `body`. An
// exception escaping `body` is reported as a panic of that thread and ends that thread only.
std::expected<std::thread, std::error_code> spawn_named_thread(
    std::string name, std::move_only_function<void()> body);

}  // namespace zorvane_log
