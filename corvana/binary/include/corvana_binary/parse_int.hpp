#pragma once

#include <cstdint>
#include <expected>
#include <string_view>

namespace corvana_binary {

// Why a decimal text is not a number of the wanted type.
enum class IntErrorKind : std::uint8_t { Empty, InvalidDigit, PosOverflow, NegOverflow };

// "cannot parse integer from empty string", "invalid digit found in string", ...
std::string_view describe(IntErrorKind kind);
// "Empty", "InvalidDigit", ...
std::string_view debug_name(IntErrorKind kind);

// Decimal digits with one optional leading "+", at most `max`. Scanned left to right, so the first
// fault decides the error ("99999a" as a 16-bit number overflows before the letter is seen).
std::expected<std::uint64_t, IntErrorKind> parse_unsigned(std::string_view text, std::uint64_t max);
// Decimal digits with one optional leading "+" or "-".
std::expected<std::int64_t, IntErrorKind> parse_i64(std::string_view text);

}  // namespace corvana_binary
