#include "corvana_runtime/time.hpp"

#include <atomic>
#include <chrono>
#include <mutex>
#include <vector>

namespace corvana_runtime {

std::int64_t SystemTime::unix_millis_now() const {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

Instant SystemTime::now() const { return std::chrono::steady_clock::now(); }

namespace {

const SystemTime& system_time() {
    static const SystemTime instance;
    return instance;
}

// The installed provider; null means the system's clocks.
std::atomic<const TimeProvider*> installed{nullptr};

std::mutex& install_mutex() {
    static std::mutex mutex;
    return mutex;
}

// Every provider ever installed stays alive until the process ends: callers of `provider()`
// may still hold a reference to one that has since been replaced.
std::vector<std::shared_ptr<const TimeProvider>>& keep_alive() {
    static auto* providers = new std::vector<std::shared_ptr<const TimeProvider>>();
    return *providers;
}

}  // namespace

const TimeProvider& time::provider() {
    const TimeProvider* current = installed.load(std::memory_order_acquire);
    return current ? *current : system_time();
}

void time::install(std::shared_ptr<const TimeProvider> provider) {
    std::lock_guard lock(install_mutex());
    const TimeProvider* raw = provider.get();
    if (provider) keep_alive().push_back(std::move(provider));
    installed.store(raw, std::memory_order_release);
}

}  // namespace corvana_runtime
