#pragma once

#include <cstdint>

namespace corvana {

class Client;

// Schedules the offline-sync completion step of connection `generation` (a flush of the Signal
// cache on a task of the client); returns at once.
void schedule_offline_sync_completion(Client& client, std::uint64_t generation);

}  // namespace corvana
