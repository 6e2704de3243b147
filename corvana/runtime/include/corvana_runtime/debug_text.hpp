#pragma once

// The pieces that debug forms of error values and records are written from, so that every log
// line quotes a text, an absent value and a duration the same way.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace corvana_runtime {

// The text between double quotes, with quotes, backslashes and control characters escaped
// ("\"", "\\", "\n", "\u{1b}").
std::string debug_quoted(std::string_view text);

// The bytes as lower-case hex digits, two a byte, without separators.
std::string hex_text(std::span<const std::uint8_t> bytes);

// None, or Some("text").
std::string debug_optional(const std::optional<std::string>& text);

// A decimal number and the largest unit that leaves an integral part: "3.5s", "120ms", "1µs",
// "0ns". Trailing zeros of the fraction are not written.
std::string debug_duration(std::chrono::nanoseconds duration);

// The alternate (pretty) layout of a one-line debug form: every non-empty pair of brackets
// opens an indented block of four blanks per level, each field or element on its own line with
// a trailing comma. Quoted texts are copied unchanged.
//   ServerError { code: 500, text: "x" }  ->  ServerError {\n    code: 500,\n    text: "x",\n}
std::string debug_pretty(std::string_view compact);

}  // namespace corvana_runtime
