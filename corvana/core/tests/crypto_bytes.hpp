#pragma once

// Byte helpers of the cryptography tests.

#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "mivo_test_service/bytes.hpp"

namespace corvana_core::test {

using mivo_test_service::FixedRng;
using mivo_test_service::hex_vector;
using mivo_test_service::to_hex;

inline std::span<const std::uint8_t> as_bytes(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// 0, 1, ..., 31: the media key of the known answers.
inline std::array<std::uint8_t, 32> counting_key() {
    std::array<std::uint8_t, 32> key{};
    for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i);
    return key;
}

}  // namespace corvana_core::test
