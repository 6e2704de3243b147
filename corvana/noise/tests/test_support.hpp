#pragma once

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace corvana_noise {
using Bytes = std::vector<std::uint8_t>;
}  // namespace corvana_noise

namespace corvana_noise::test {

// Bytes from hex text; spaces are ignored.
inline Bytes hex(std::string_view text) {
    auto digit = [](char c) {
        return static_cast<std::uint8_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
    };
    Bytes out;
    int high = -1;
    for (char c : text) {
        if (c == ' ') continue;
        if (high < 0) {
            high = digit(c);
        } else {
            out.push_back(static_cast<std::uint8_t>(high << 4 | digit(c)));
            high = -1;
        }
    }
    return out;
}

inline Bytes concat(std::initializer_list<std::span<const std::uint8_t>> pieces) {
    Bytes out;
    for (auto piece : pieces) out.insert(out.end(), piece.begin(), piece.end());
    return out;
}

inline Bytes text_bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

}  // namespace corvana_noise::test
