#pragma once

// The client's periodic upkeep, started by the keepalive's wake-up counters (and one storage
// cleanup by the builder). Each task runs once to its end; failures are logged and forgotten.

#include <cstdint>
#include <memory>

#include "corvana_core/store/backend.hpp"
#include "corvana_runtime/runtime.hpp"

namespace corvana {
class Client;
}

namespace corvana::keepalive {

// Cut-offs of the storage cleanup, in seconds before now.
inline constexpr std::int64_t pending_inbound_age = 604'800;  // 7 days
inline constexpr std::int64_t base_key_age = 3'600;           // 1 hour
// The message-secret mode in which the client keeps its secrets: never pruned here.
inline constexpr std::uint8_t msg_secret_mode_keep = 2;

struct CleanupPlan {
    std::int64_t now = 0;  // Unix seconds
    std::uint64_t sent_message_retention = 0;  // seconds; 0 keeps sent messages
    bool pending_inbound = false;
    std::uint8_t msg_secret_mode = 0;
};

// `now - age`, held at the smallest signed 64-bit value instead of wrapping.
std::int64_t cutoff(std::int64_t now, std::uint64_t age);

// Deletes the expired rows of four tables, one after another; a failing step does not stop the
// later ones.
corvana_runtime::Task<void> clean_storage(corvana_core::Backend& backend, CleanupPlan plan);

// The storage cleanup with the client's own retention, secret mode and clock.
corvana_runtime::Task<void> storage_cleanup(std::shared_ptr<Client> client,
                                            std::uint64_t sent_message_retention,
                                            bool pending_inbound);
// One expiry pass over the client's caches.
corvana_runtime::Task<void> cache_maintenance(std::shared_ptr<Client> client);
// The store's own upkeep.
corvana_runtime::Task<void> storage_maintenance(std::shared_ptr<corvana_core::Backend> backend);
// The signed pre-key rotation check (skipped once the connection of `generation` is gone),
// then the prune of expired privacy tokens. Quiet while the client stops.
corvana_runtime::Task<void> key_maintenance(std::shared_ptr<Client> client,
                                            std::uint64_t generation);

}  // namespace corvana::keepalive
