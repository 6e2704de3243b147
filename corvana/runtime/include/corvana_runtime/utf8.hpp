#pragma once

// The one strict UTF-8 check of every layer: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

namespace corvana_runtime {

// Where a byte string stops being UTF-8.
struct Utf8Fault {
    std::size_t valid_up_to = 0;
    // Length of the invalid sequence; none when the input ends inside a sequence.
    std::optional<std::uint8_t> error_len;

    friend bool operator==(const Utf8Fault&, const Utf8Fault&) = default;
};

// The first fault at or after `from`, or none when the rest is UTF-8.
std::optional<Utf8Fault> first_utf8_fault(std::string_view bytes, std::size_t from = 0) noexcept;

// Whether every byte is below 0x80: eight bytes at a time, the last eight overlapping the rest.
inline bool is_ascii(std::string_view bytes) noexcept {
    const char* p = bytes.data();
    const std::size_t n = bytes.size();
    std::uint64_t any = 0;
    if (n >= 8) {
        std::uint64_t word;
        for (std::size_t i = 0; i + 8 <= n; i += 8) {
            std::memcpy(&word, p + i, sizeof word);
            any |= word;
        }
        std::memcpy(&word, p + n - 8, sizeof word);
        any |= word;
    } else {
        for (std::size_t i = 0; i < n; ++i) any |= static_cast<unsigned char>(p[i]);
    }
    return (any & 0x8080808080808080ull) == 0;
}

// Most texts are ASCII and take the short way.
inline bool is_valid_utf8(std::string_view bytes) noexcept {
    return is_ascii(bytes) || !first_utf8_fault(bytes);
}

}  // namespace corvana_runtime
