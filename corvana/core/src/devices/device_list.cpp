#include "corvana_core/devices/device_list.hpp"

namespace corvana_core::devices {

using corvana_binary::Jid;

std::vector<Jid> copy_without_self_and_hosted(std::span<const Jid> list, const Jid& own_device) {
    std::vector<Jid> kept;
    kept.reserve(list.size());
    for (const Jid& entry : list) {
        const bool is_self = entry.user == own_device.user && entry.device == own_device.device;
        if (!is_self && !entry.is_hosted()) kept.push_back(entry);
    }
    return kept;
}

std::optional<Jid> skip_hosted_devices(std::span<const Jid> list, std::size_t& pos) {
    while (pos < list.size()) {
        const Jid& entry = list[pos++];
        if (!entry.is_hosted()) return entry;
    }
    return std::nullopt;
}

}  // namespace corvana_core::devices
