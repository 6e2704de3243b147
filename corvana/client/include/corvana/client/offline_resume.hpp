#pragma once

#include <atomic>
#include <cstdint>

#include "corvana_binary/node.hpp"

namespace corvana {

// The client's side of the server's offline batches for one connection. All fields atomic:
// concurrent dispatches feed it.
struct OfflineResumeState {
    // The resume runs for the connection of `generation`.
    std::atomic<bool> active{false};
    std::atomic<std::uint64_t> generation{0};
    // Offline stanzas seen; all ones once the stall watchdog has ended the resume.
    std::atomic<std::uint64_t> progress{0};
    // A continuation may start; cleared when one starts, set again once it has sent its request.
    std::atomic<bool> armed{false};

    static constexpr std::uint64_t ended_by_watchdog = ~std::uint64_t{0};

    bool active_for(std::uint64_t gen) const {
        return active.load(std::memory_order_acquire) &&
               generation.load(std::memory_order_acquire) == gen;
    }
    // As a connection ends.
    void clear() {
        active.store(false, std::memory_order_release);
        generation.store(0, std::memory_order_release);
        armed.store(false, std::memory_order_release);
    }
};

// <ib><offline_batch count="N"/></ib>
corvana_binary::Node offline_batch_node(std::int32_t count);

}  // namespace corvana
