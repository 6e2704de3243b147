#pragma once

#include <string>
#include <string_view>

namespace halvo::target {

// Keeps A-Z, a-z, 0-9, "-", ".", "_" and "~"; every other byte becomes "%" and two upper-case
// hexadecimal digits. The result is one line of plain ASCII.
std::string percent_encode(std::string_view text);

// Turns each "%" with two hexadecimal digits (either case) into its byte and keeps everything
// else, a lone "%" included; the bytes are then read as UTF-8 with each invalid sequence replaced
// by U+FFFD. Never fails.
std::string percent_decode(std::string_view text);

}  // namespace halvo::target
