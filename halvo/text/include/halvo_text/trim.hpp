#pragma once

#include <string_view>

namespace halvo::text {

// The text without Unicode white space at either end. Bytes that are not UTF-8 count as text.
std::string_view trim(std::string_view text);

// True when the text is empty or white space only.
inline bool is_blank(std::string_view text) {
    return trim(text).empty();
}

}  // namespace halvo::text
