#pragma once

// The in-flight count of one entry of a per-key lock table. The owning table decides what to do
// with an entry whose count has dropped to zero; releasing a guard only counts down.

#include <cstdint>
#include <mutex>

namespace corvana_core::inflight_guard {

struct InFlightEntry {
    std::mutex mutex;
    std::uint64_t in_flight = 0;
};

inline void release(InFlightEntry& entry) {
    std::lock_guard lock(entry.mutex);
    --entry.in_flight;
}

}  // namespace corvana_core::inflight_guard
