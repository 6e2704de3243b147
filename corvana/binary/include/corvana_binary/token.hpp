#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "corvana_binary/short_string.hpp"

// The wire vocabulary: texts that travel as one- or two-byte tokens.
namespace corvana_binary::token {

struct Token {
    static constexpr std::uint8_t single_byte = 0xFF;
    std::uint8_t dictionary;  // 0 to 3 for a double-byte token, `single_byte` otherwise
    std::uint8_t index;

    bool is_single_byte() const { return dictionary == single_byte; }
    friend bool operator==(const Token&, const Token&) = default;
};

// Exact byte comparison; allocates nothing.
std::optional<Token> lookup_string(std::string_view text);
// The dictionary's own static text when `text` is a token, otherwise an owned copy.
ShortString intern_text(std::string_view text);

// None for index 0 and beyond 235.
std::optional<std::string_view> single_byte_text(std::uint8_t index);
// None for a dictionary beyond 3.
std::optional<std::string_view> double_byte_text(std::uint8_t dictionary, std::uint8_t index);

}  // namespace corvana_binary::token
