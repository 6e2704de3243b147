#pragma once

// The work started by the server's account notices ("ib"): the dirty-bit task that answers a
// "dirty" notice with its clean query and, for app state, syncs every collection again.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "corvana_core/iq/account.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {

class Client;

// Work bound to one connection and, optionally, a deadline on the monotonic clock.
struct TaskScope {
    enum class Outcome : std::uint8_t { Retired, Expired };

    std::optional<std::uint64_t> deadline_ns;
    std::uint64_t generation = 0;

    // Retired when the client moved to another connection, Expired past the deadline.
    std::optional<Outcome> ended(const Client& client, std::uint64_t now_ns) const;
};
// "Retired" or "Expired".
std::string_view to_string(TaskScope::Outcome outcome);

namespace ib {

// Answers one "dirty" notice: waits for the offline backlog first when asked, sends the clean
// query, then re-syncs every app-state collection when asked.
corvana_runtime::Task<void> dirty_bit_task(std::shared_ptr<Client> client,
                                           corvana_core::dirty::DirtyBit entry, TaskScope scope,
                                           bool wait_for_offline, bool resync);

}  // namespace ib

}  // namespace corvana
