#pragma once

// The walk over the devices of a call's participants that picks each remote device once.

#include <cstdint>
#include <optional>
#include <unordered_set>

#include "corvana_binary/jid.hpp"
#include "corvana_core/list_cursor.hpp"

namespace corvana_core {

// One device of a call participant; a zero marker is never a recipient.
struct CallKeyDevice {
    corvana_binary::Jid jid;
    std::uint32_t marker = 0;
};

namespace devices {

// The next entry that is marked, is neither of the excluded devices (same user, server and
// device number) and is not yet in `seen`; it is added to `seen`. The cursor moves past every
// entry looked at.
const CallKeyDevice* next_unseen_remote_device(ListCursor<CallKeyDevice>& cursor,
                                               const corvana_binary::Jid& excluded,
                                               const std::optional<corvana_binary::Jid>& also_excluded,
                                               std::unordered_set<corvana_binary::Jid>& seen);

}  // namespace devices

}  // namespace corvana_core
