#pragma once

#include <cstdint>

namespace corvana_core {

// What a "devices" notification reports about a contact's linked devices.
enum class DeviceNotificationType : std::uint8_t { Add = 0, Remove = 1, Update = 2 };

}  // namespace corvana_core
