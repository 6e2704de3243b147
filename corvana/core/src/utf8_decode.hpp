#pragma once

#include <cstddef>
#include <string_view>
#include <utility>

namespace corvana_core::detail {

inline constexpr char32_t replacement_char = 0xFFFD;

// The length in bytes of the UTF-8 character that `text` starts with, and its value. An
// ill-formed sequence counts as its first byte alone, standing for U+FFFD. `text` is not empty.
inline std::pair<std::size_t, char32_t> next_char(std::string_view text) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {1, lead};
    std::size_t length;
    char32_t value;
    char32_t min;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, value = lead & 0x1F, min = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, value = lead & 0x0F, min = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, value = lead & 0x07, min = 0x10000;
    } else {
        return {1, replacement_char};
    }
    if (text.size() < length) return {1, replacement_char};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {1, replacement_char};
        value = value << 6 | (byte(i) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return {1, replacement_char};
    return {length, value};
}

}  // namespace corvana_core::detail
