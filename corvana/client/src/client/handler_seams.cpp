#include "corvana/client.hpp"

namespace corvana {

// Filled by the dirty-bit and offline notice tasks.
void Client::start_dirty_bit_task(std::uint64_t, std::string, std::optional<std::uint64_t>) {}
void Client::start_store_edge_routing(std::vector<std::uint8_t>) {}
void Client::start_flush_pending_device_syncs(std::shared_ptr<ShutdownSignal>) {}

}  // namespace corvana
