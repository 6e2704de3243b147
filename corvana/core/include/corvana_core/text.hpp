#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace corvana_core::text {

// The bytes of a text, for the byte-string interfaces of digests and ciphers.
inline std::span<const std::uint8_t> bytes_of(std::string_view text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Whether the byte is a digit of standard base64 (letters, digits, "+" and "/").
bool is_base64_digit(std::uint8_t c);
// Standard base64. With `padded`, the length is a multiple of 4 and "=" may end it; without, no
// "=" at all and a last group of 2 or 3 digits. Unused low bits of the last digit must be zero.
std::optional<std::vector<std::uint8_t>> decode_base64(std::span<const std::uint8_t> text,
                                                       bool padded);

// Folds texts for comparison and search: two texts that differ only in letter case or in how
// their characters are composed fold to the same text. The application supplies it.
class TextFolder {
  public:
    virtual ~TextFolder() = default;
    virtual std::string fold(std::string_view text) const = 0;
};

// Full Unicode lower-casing, language-independent.
std::string to_lowercase(std::string_view text);

// The text without the Unicode white space (spaces, tabs, line breaks, no-break and ideographic
// spaces and the rest) at either end. Bytes that are not UTF-8 count as text.
std::string_view trim_white_space(std::string_view text);

// Whether the text holds an ASCII digit or letter.
bool has_ascii_alnum(std::string_view text);
// Whether the text holds a character that is alphabetic or numeric in the Unicode sense.
bool has_alnum(std::string_view text);

}  // namespace corvana_core::text
