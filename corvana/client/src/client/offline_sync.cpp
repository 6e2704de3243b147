#include "corvana/client/offline_sync.hpp"

#include <fmt/format.h>

#include "corvana_runtime/log.hpp"

namespace corvana {

namespace log = corvana_runtime::log;

namespace {
constexpr std::string_view target = "Client/OfflineSync";
}  // namespace

std::string debug_duration_2(std::chrono::nanoseconds duration) {
    const auto ns = duration.count() < 0 ? 0 : static_cast<std::uint64_t>(duration.count());
    if (ns >= 1'000'000'000) return fmt::format("{:.2f}s", static_cast<double>(ns) / 1e9);
    if (ns >= 1'000'000) return fmt::format("{:.2f}ms", static_cast<double>(ns) / 1e6);
    if (ns >= 1'000) return fmt::format("{:.2f}µs", static_cast<double>(ns) / 1e3);
    return fmt::format("{:.2f}ns", static_cast<double>(ns));
}

std::chrono::nanoseconds OfflineSyncTracker::elapsed(Instant now) {
    std::lock_guard lock(mutex_);
    if (!started_at_ || now < *started_at_) return std::chrono::nanoseconds{0};
    return std::chrono::duration_cast<std::chrono::nanoseconds>(now - *started_at_);
}

void OfflineSyncTracker::announce(std::uint64_t count, Instant now) {
    if (count > 0) {
        expected_.store(count, std::memory_order_release);
        processed_.store(0, std::memory_order_release);
        active_.store(true, std::memory_order_release);
        {
            std::lock_guard lock(mutex_);
            started_at_ = now;
        }
        log::debug(target, "Sync STARTED: Expecting {} items.", count);
        return;
    }
    active_.store(false, std::memory_order_release);
    log::debug(target, "Sync COMPLETED: 0 items.");
}

void OfflineSyncTracker::end_marker(Instant now) {
    if (!active()) return;
    const std::uint64_t processed = processed_.load(std::memory_order_acquire);
    const auto took = elapsed(now);
    log::debug(target, "Sync COMPLETED: End marker received. Processed {} items in {}.", processed,
               debug_duration_2(took));
    active_.store(false, std::memory_order_release);
}

std::optional<OfflineSyncTracker::Progress> OfflineSyncTracker::count_offline(Instant now) {
    if (!active()) return std::nullopt;
    const std::uint64_t processed = processed_.fetch_add(1, std::memory_order_acq_rel) + 1;
    const std::uint64_t expected = expected_.load(std::memory_order_acquire);
    if (processed % 50 == 0 || processed == expected)
        log::trace(target, "Sync Progress: {}/{}", processed, expected);
    Progress progress{processed, expected, processed > expected ? 0 : expected - processed};
    if (processed >= expected) {
        const auto took = elapsed(now);
        log::debug(target, "Sync COMPLETED: Processed {} items in {}.", processed,
                   debug_duration_2(took));
        active_.store(false, std::memory_order_release);
    }
    return progress;
}

void OfflineSyncTracker::reset() {
    expected_.store(0, std::memory_order_release);
    processed_.store(0, std::memory_order_release);
    active_.store(false, std::memory_order_release);
    std::lock_guard lock(mutex_);
    started_at_.reset();
}

// --- h29s
void OfflineSyncTracker::mark_idle() {
    active_.store(false, std::memory_order_release);
    std::lock_guard lock(mutex_);
    started_at_.reset();
}

}  // namespace corvana
