#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "mivo_test_service/bytes.hpp"

namespace corvana_signal::test {

using mivo_test_service::FixedRng;
using mivo_test_service::hex;
using mivo_test_service::hex_byte;
using mivo_test_service::hex_vector;
using mivo_test_service::to_hex;

inline std::span<const std::uint8_t> bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace corvana_signal::test
