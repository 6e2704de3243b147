#include "corvana_proto/utf8.hpp"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace corvana_proto {

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = 0;
    while (i < n) {
        // Most text is ASCII: 64 bytes at a time (the compiler turns the loop into vector
        // loads), then eight, while no high bit is set.
        while (i + 64 <= n) {
            std::uint64_t any = 0;
            for (std::size_t k = 0; k < 64; k += 8) {
                std::uint64_t word;
                std::memcpy(&word, s + i + k, sizeof word);
                any |= word;
            }
            if ((any & 0x8080808080808080ull) != 0) break;
            i += 64;
        }
        while (i + 8 <= n) {
            std::uint64_t word;
            std::memcpy(&word, s + i, sizeof word);
            if ((word & 0x8080808080808080ull) != 0) break;
            i += 8;
        }
        if (i == n) break;
        const unsigned char lead = s[i];
        if (lead < 0x80) {
            ++i;
            continue;
        }
        // C0 and C1 could only start overlong forms; F5 and above pass U+10FFFF.
        if (lead < 0xC2 || lead > 0xF4) return false;
        const std::size_t width = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (n - i < width) return false;
        const unsigned char second = s[i + 1];
        // The second byte's range shuts out overlong forms (E0, F0), surrogates (ED) and
        // code points above U+10FFFF (F4).
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        if (second < low || second > high) return false;
        for (std::size_t k = 2; k < width; ++k)
            if (!is_continuation(s[i + k])) return false;
        i += width;
    }
    return true;
}

}  // namespace corvana_proto
