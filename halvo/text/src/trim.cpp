#include "halvo_text/trim.hpp"

#include <cstdint>

namespace halvo::text {

namespace {

bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// Decodes the code point at `i` and gives its length; a byte that starts no valid sequence is
// read alone, as a character that is not white space.
std::size_t decode(std::string_view s, std::size_t i, char32_t& out) {
    const auto b = static_cast<std::uint8_t>(s[i]);
    std::size_t len = b < 0x80           ? 1
                      : (b >> 5) == 0x6  ? 2
                      : (b >> 4) == 0xE  ? 3
                      : (b >> 3) == 0x1E ? 4
                                         : 0;
    if (len == 0 || i + len > s.size()) {
        out = 0xFFFD;
        return 1;
    }
    char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
    for (std::size_t k = 1; k < len; ++k) {
        const auto next = static_cast<std::uint8_t>(s[i + k]);
        if ((next & 0xC0) != 0x80) {
            out = 0xFFFD;
            return 1;
        }
        c = (c << 6) | (next & 0x3F);
    }
    out = c;
    return len;
}

}  // namespace

std::string_view trim(std::string_view text) {
    std::size_t begin = text.size();
    std::size_t end = 0;
    for (std::size_t i = 0; i < text.size();) {
        char32_t c;
        const std::size_t len = decode(text, i, c);
        if (!is_white_space(c)) {
            if (begin == text.size()) begin = i;
            end = i + len;
        }
        i += len;
    }
    if (begin == text.size()) return text.substr(text.size());
    return text.substr(begin, end - begin);
}

}  // namespace halvo::text
