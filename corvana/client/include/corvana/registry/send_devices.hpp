#pragma once

// What the send path keeps between messages about the devices of a direct-message recipient, and
// what a group's device refresh reads from the group.

#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_core/groups/group_routing_info.hpp"
#include "corvana_core/send/resolved_devices.hpp"

namespace corvana {

// A group's participants, addressing mode and LID-to-phone map, as its routing record holds them.
using GroupDeviceQuery = corvana_core::GroupRoutingInfo;

// One memoised device list of a direct-message recipient. Valid while none of `user_hashes`
// changed in the device topology after `generation`, and only for the own addresses it was built
// for.
struct SendDeviceEntry {
    corvana_binary::Jid own_pn;
    std::optional<corvana_binary::Jid> own_lid;
    std::uint64_t generation = 0;
    std::shared_ptr<const std::vector<std::uint64_t>> user_hashes;
    std::shared_ptr<const corvana_core::ResolvedDevices> result;
};

// The same address for the send-device cache: user, server, device and integrator, and the agent
// except on the phone-number, LID and hosted servers.
bool same_send_address(const corvana_binary::Jid& a, const corvana_binary::Jid& b);

}  // namespace corvana
