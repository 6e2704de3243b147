#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>

#include "corvana_runtime/time.hpp"

namespace corvana {

// The offline phase as the dispatch counts it: how many queued stanzas the server announced in
// its "offline_preview" and how many stanzas marked "offline" have come since. Shared by
// concurrent dispatches: the counters are atomics, only the start time is under the mutex.
class OfflineSyncTracker {
public:
    using Instant = corvana_runtime::Instant;

    // What one counted offline stanza changed.
    struct Progress {
        std::uint64_t processed = 0;
        std::uint64_t expected = 0;
        // Stanzas still expected; 0 once processed reaches expected.
        std::uint64_t remaining = 0;
    };

    // An "offline_preview" announcing `count` stanzas: a count above 0 (re)starts the count from
    // 0, a count of 0 ends the phase.
    void announce(std::uint64_t count, Instant now);
    // The "offline" end marker; ends the phase when it is active.
    void end_marker(Instant now);
    // One stanza carrying an "offline" attribute; none while the phase is not active.
    std::optional<Progress> count_offline(Instant now);
    // Back to idle, as a connection ends.
    void reset();
    // --- h29s: not active and no start time; the counts stay for the completion's report.
    void mark_idle();

    bool active() const { return active_.load(std::memory_order_acquire); }
    std::uint64_t expected() const { return expected_.load(std::memory_order_acquire); }
    std::uint64_t processed() const { return processed_.load(std::memory_order_acquire); }

private:
    std::chrono::nanoseconds elapsed(Instant now);

    std::atomic<std::uint64_t> expected_{0};
    std::atomic<std::uint64_t> processed_{0};
    std::atomic<bool> active_{false};
    std::mutex mutex_;
    std::optional<Instant> started_at_;
};

// A duration with two decimals in the largest unit that leaves an integral part: "1.50s",
// "12.35ms", "0.00ns".
std::string debug_duration_2(std::chrono::nanoseconds duration);

}  // namespace corvana
