#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <vector>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana::appstate {

struct AppStateKeyRequest {
    // The own devices a request for missing app-state keys goes to: the listed devices (those of
    // the own device-list query, empty when it failed) as devices of the primary address, without
    // this device, sorted and once each. With none left, the primary address alone, unless that
    // is this device: "no peer devices available for app-state key request".
    static std::expected<std::vector<corvana_binary::Jid>, corvana_runtime::Error> targets(
        std::span<const corvana_binary::Jid> devices, std::uint16_t own_device,
        const corvana_binary::Jid& primary);
};

}  // namespace corvana::appstate
