#include "corvana/appstate/key_request.hpp"

#include <algorithm>

namespace corvana::appstate {

std::string_view to_string(AppStateKeyRequestError error) {
    switch (error) {
        case AppStateKeyRequestError::NoPeerDevices:
            return "no peer devices available for app-state key request";
    }
    return "unknown app-state key request error";
}

std::string_view debug_string(AppStateKeyRequestError error) {
    switch (error) {
        case AppStateKeyRequestError::NoPeerDevices:
            return "NoPeerDevices";
    }
    return "Unknown";
}

std::expected<std::vector<corvana_binary::Jid>, AppStateKeyRequestError>
AppStateKeyRequest::targets(std::span<const corvana_binary::Jid> devices, std::uint16_t own_device,
                            const corvana_binary::Jid& primary) {
    std::vector<corvana_binary::Jid> targets;
    targets.reserve(devices.size());
    for (const corvana_binary::Jid& device : devices) {
        // The list names devices of this account only; the primary address gives their user.
        if (device.device != own_device) targets.push_back(primary.with_device(device.device));
    }
    std::sort(targets.begin(), targets.end());
    targets.erase(std::unique(targets.begin(), targets.end()), targets.end());
    if (!targets.empty()) return targets;
    if (primary.device == own_device)
        return std::unexpected(AppStateKeyRequestError::NoPeerDevices);
    return std::vector<corvana_binary::Jid>{primary};
}

}  // namespace corvana::appstate
