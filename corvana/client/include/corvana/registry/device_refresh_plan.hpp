#pragma once

// What storing a user-sync device answer comes to, decided before anything is written: the new
// record of each answered user, the devices that went away, the accounts that were reset, and the
// device addresses to hand back. Pure: the caller brings what the registry held for each user.

#include <cstdint>
#include <expected>
#include <string>
#include <utility>
#include <vector>

#include "corvana/registry/device_registry.hpp"
#include "corvana_json/device_json.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana {

struct DeviceRefreshPlan {
    struct Record {
        corvana_json::DeviceListRecord record;  // filed under the answered user text
        corvana_binary::Jid user;
    };
    // A stored record whose account changed its raw id.
    struct Reset {
        SharedDeviceList old;
        std::string user;
        bool replaced = false;  // a new record takes its place
    };
    std::vector<Record> records;
    std::vector<std::pair<std::string, std::uint16_t>> removed;  // (user text, device id)
    std::vector<Reset> resets;
    std::vector<corvana_binary::Jid> addresses;
};

// `stored[i]` is what the registry held for `users[i]` (null: nothing). Fails only in the
// authoritative mode, when a user is left without a valid device.
std::expected<DeviceRefreshPlan, corvana_runtime::Error> plan_device_refresh(
    const std::vector<corvana_core::UserDeviceList>& users,
    const std::vector<SharedDeviceList>& stored, SyncMode mode, std::int64_t now_seconds);

}  // namespace corvana
