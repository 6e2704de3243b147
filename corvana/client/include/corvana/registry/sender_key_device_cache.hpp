#pragma once

// Per group, the devices (address texts) whose sender-key state the client knows, with whether
// each already holds this account's sender key; the store holds the same rows.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "corvana/portable_cache.hpp"

namespace corvana {

class SenderKeyDeviceCache {
  public:
    using Devices = std::vector<std::pair<std::string, bool>>;
    using SharedDevices = std::shared_ptr<const Devices>;

    SenderKeyDeviceCache(std::optional<std::uint64_t> capacity,
                         std::optional<std::chrono::nanoseconds> time_to_live);

    SharedDevices get(std::string_view group) const;
    void put(std::string_view group, Devices devices);
    // The next reader loads the group from the store again.
    void invalidate(std::string_view group);
    // Drops that device of that user (by user text and device id) from every group's set.
    void remove_devices(std::string_view user, std::uint16_t device);
    // Drops the groups past their time to live.
    void evict_expired() { cache_.evict_expired(); }

  private:
    PortableCache<std::string, SharedDevices> cache_;
};

}  // namespace corvana
