#pragma once

// The companion's two answers to the server's pair-success request.

#include <cstdint>
#include <span>
#include <string_view>

#include "corvana_binary/node.hpp"

namespace corvana_core::pair {

// <iq to=server id type="result"><pair-device-sign><device-identity key-index>bytes
corvana_binary::Node build_pair_device_sign_iq(std::string_view request_id,
                                               std::span<const std::uint8_t> signed_identity,
                                               std::uint32_t key_index);

// <iq to=server type="error" id><error code text/>
corvana_binary::Node build_pair_error_node(std::string_view request_id, std::uint16_t code,
                                           std::string_view text);

}  // namespace corvana_core::pair
