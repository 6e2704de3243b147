#pragma once

// The login payload that ends every handshake: the registration form for a device without its
// own phone-number address, the login form once linked.

#include <cstdint>

#include "corvana_core/device/device.hpp"
#include "corvana_proto/schema/client_payload.hpp"

namespace corvana_core::client_payload {

// The skeleton both forms share: the user agent, the web information when the settings ask for
// it, connect type and reason 1. Every other field is left absent.
corvana_proto::ClientPayload user_agent(const corvana_proto::AppVersion& version,
                                        const DeviceProps& props);

corvana_proto::ClientPayload build(const Device& device);

}  // namespace corvana_core::client_payload
