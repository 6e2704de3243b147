#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "corvana_binary/node.hpp"
#include "corvana_runtime/error.hpp"

namespace corvana_core {

// One relay server of a group call, from a <te2> element. `token_id` and `auth_token_id` index
// the relay's token lists.
struct RelayEndpoint {
    std::uint32_t relay_id = 0;
    std::uint32_t token_id = 0;
    std::uint32_t auth_token_id = 0;
    std::string relay_name;
    std::optional<std::string> domain_name;
    std::optional<std::uint32_t> c2r_rtt;
    bool is_fna = false;
    std::vector<std::uint8_t> raw;  // the element's bytes
    // From six raw bytes: a dotted IPv4 address and a big-endian port; both or neither.
    std::optional<std::string> address;
    std::optional<std::uint16_t> port;

    friend bool operator==(const RelayEndpoint&, const RelayEndpoint&) = default;
};

namespace call {

std::expected<RelayEndpoint, corvana_runtime::Error> parse_relay_endpoint(const corvana_binary::Node& te2);

}  // namespace call

}  // namespace corvana_core
