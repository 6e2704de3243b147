#include "corvana_runtime/utf8.hpp"

#include <cstring>

namespace corvana_runtime {

namespace {

bool is_continuation(unsigned char b) {
    return (b & 0xC0) == 0x80;
}

// Position of the first byte at or after `i` with its high bit set, or `n`. Most text is ASCII:
// 64 bytes at a time (the compiler turns the loop into vector loads), then eight, then one.
std::size_t skip_ascii(const unsigned char* s, std::size_t i, std::size_t n) {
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
    while (i < n && s[i] < 0x80) ++i;
    return i;
}

}  // namespace

std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes, std::size_t from) noexcept {
    const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
    const std::size_t n = bytes.size();
    std::size_t i = from;
    while ((i = skip_ascii(s, i, n)) < n) {
        const unsigned char lead = s[i];
        // C0 and C1 could only start overlong forms; F5 and above pass U+10FFFF.
        if (lead < 0xC2 || lead > 0xF4) return Utf8Fault{i, 1};
        const std::size_t width = lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        if (i + 1 >= n) return Utf8Fault{i, std::nullopt};
        // The second byte's range shuts out overlong forms (E0, F0), surrogates (ED) and code
        // points above U+10FFFF (F4).
        const unsigned char second = s[i + 1];
        unsigned char low = 0x80;
        unsigned char high = 0xBF;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
        if (second < low || second > high) return Utf8Fault{i, 1};
        for (std::size_t k = 2; k < width; ++k) {
            if (i + k >= n) return Utf8Fault{i, std::nullopt};
            if (!is_continuation(s[i + k])) return Utf8Fault{i, static_cast<std::uint8_t>(k)};
        }
        i += width;
    }
    return std::nullopt;
}

}  // namespace corvana_runtime
