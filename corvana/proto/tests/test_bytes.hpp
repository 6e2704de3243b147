#pragma once

#include <cstdint>
#include <initializer_list>
#include <string_view>
#include <vector>

namespace corvana_proto::test_support {

using Bytes = std::vector<std::uint8_t>;

inline Bytes bytes(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values) out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline Bytes repeat(std::uint8_t byte, std::size_t count) {
    return Bytes(count, byte);
}

}  // namespace corvana_proto::test_support
