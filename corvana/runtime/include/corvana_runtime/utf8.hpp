#pragma once

// The one strict UTF-8 check of every layer: no overlong forms, no surrogates, nothing above
// U+10FFFF, no cut-off sequence.

#include <cstddef>
#include <cstdint>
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

inline bool is_valid_utf8(std::string_view bytes) noexcept {
    return !first_utf8_fault(bytes);
}

}  // namespace corvana_runtime
