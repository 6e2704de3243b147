#include "corvana_core/devices/remote_devices.hpp"

namespace corvana_core::devices {

namespace {

// Integrator and agent do not tell two devices apart here.
bool same_device(const corvana_binary::Jid& a, const corvana_binary::Jid& b) {
    return a.user == b.user && a.server == b.server && a.device == b.device;
}

}  // namespace

const CallKeyDevice* next_unseen_remote_device(ListCursor<CallKeyDevice>& cursor,
                                               const corvana_binary::Jid& excluded,
                                               const std::optional<corvana_binary::Jid>& also_excluded,
                                               std::unordered_set<corvana_binary::Jid>& seen) {
    while (cursor.position < cursor.end) {
        const CallKeyDevice& entry = cursor.items[cursor.position++];
        if (entry.marker == 0) continue;
        if (same_device(entry.jid, excluded)) continue;
        if (also_excluded && same_device(entry.jid, *also_excluded)) continue;
        if (!seen.insert(entry.jid).second) continue;
        return &entry;
    }
    return nullptr;
}

}  // namespace corvana_core::devices
