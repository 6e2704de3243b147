#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string_view>
#include <vector>

#include <fmt/core.h>

#include "corvana_binary/jid.hpp"
#include "corvana_runtime/error_ref.hpp"

namespace corvana::appstate {

// Why an app-state key request has nowhere to go.
enum class AppStateKeyRequestError : std::uint8_t {
    NoPeerDevices,  // this device is the primary and no other own device is known
};
// "no peer devices available for app-state key request"
std::string_view to_string(AppStateKeyRequestError error);
std::string_view debug_string(AppStateKeyRequestError error);  // NoPeerDevices

struct AppStateKeyRequest {
    // The own devices a request for missing app-state keys goes to: the listed devices (those of
    // the own device-list query, empty when it failed) as devices of the primary address, without
    // this device, sorted and once each. With none left, the primary address alone, unless that
    // is this device: `NoPeerDevices`.
    static std::expected<std::vector<corvana_binary::Jid>, AppStateKeyRequestError> targets(
        std::span<const corvana_binary::Jid> devices, std::uint16_t own_device,
        const corvana_binary::Jid& primary);
};

}  // namespace corvana::appstate

template <>
struct fmt::formatter<corvana::appstate::AppStateKeyRequestError>
    : corvana_runtime::ErrorFormatter<corvana::appstate::AppStateKeyRequestError> {};
