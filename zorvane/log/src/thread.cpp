#include "zorvane_log/thread.hpp"

#include <array>
#include <exception>
#include <fstream>
#include <utility>

#include <cxxabi.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "zorvane_log/panic.hpp"

namespace zorvane_log {

namespace {

// The system keeps 15 bytes of a thread's name.
constexpr std::size_t name_limit = 15;

std::string own_name() {
    std::array<char, name_limit + 1> name{};
    if (::pthread_getname_np(::pthread_self(), name.data(), name.size()) != 0) return {};
    return name.data();
}

bool on_main_thread() {
    return ::syscall(SYS_gettid) == ::getpid();
}

// Every thread starts with the name of the thread that created it, which is the program's own
// name unless someone set another; a thread still carrying it was never named.
const std::string& inherited_name() {
    static const std::string name = [] {
        if (on_main_thread()) return own_name();
        // Asked first on another thread: the main thread's name stands in.
        std::ifstream comm("/proc/self/comm");
        std::string line;
        std::getline(comm, line);
        return line;
    }();
    return name;
}
// Read while the process starts, on the main thread, before any thread can rename it.
[[maybe_unused]] const bool inherited_name_read = (inherited_name(), true);

// Cuts a name to the system's limit without splitting a UTF-8 sequence.
std::string system_name(std::string name) {
    if (name.size() <= name_limit) return name;
    std::size_t end = name_limit;
    while (end > 0 && (static_cast<unsigned char>(name[end]) & 0xC0) == 0x80) --end;
    name.resize(end);
    return name;
}

}  // namespace

std::string current_thread_name() {
    if (on_main_thread()) return "main";
    std::string name = own_name();
    if (name.empty() || name == inherited_name()) return "unnamed";
    return name;
}

std::expected<std::thread, std::error_code> spawn_named_thread(
    std::string name, std::move_only_function<void()> body) {
    try {
        return std::thread([name = system_name(std::move(name)), body = std::move(body)]() mutable {
            ::pthread_setname_np(::pthread_self(), name.c_str());
            try {
                body();
            } catch (abi::__forced_unwind&) {
                throw;  // a cancelled thread must go on unwinding
            } catch (const std::exception& error) {
                report_panic(PanicInfo{error.what(), PanicLocation::unknown()});
            } catch (...) {
                report_panic(PanicInfo{std::nullopt, PanicLocation::unknown()});
            }
        });
    } catch (const std::system_error& error) {
        return std::unexpected(error.code());
    }
}

}  // namespace zorvane_log
