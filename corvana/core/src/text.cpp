#include "corvana_core/text.hpp"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/uchar.h>

#include <algorithm>

#include "corvana_runtime/utf8.hpp"
#include "utf8_decode.hpp"

namespace corvana_core::text {

namespace {

bool is_ascii_alnum(char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

}  // namespace

std::string to_lowercase(std::string_view text) {
    if (corvana_runtime::is_ascii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        }
        return out;
    }
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    icu::CaseMap::utf8ToLower("", 0,
                              icu::StringPiece(text.data(), static_cast<int32_t>(text.size())),
                              sink, nullptr, status);
    // Case mapping fails only for inputs past 2 GiB; such a text keeps its case.
    if (U_FAILURE(status)) return std::string(text);
    return out;
}

std::string_view trim_white_space(std::string_view text) {
    std::size_t start = text.size();
    std::size_t end = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [length, c] = detail::next_char(text.substr(at));
        if (!u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE)) {
            start = std::min(start, at);
            end = at + length;
        }
        at += length;
    }
    return start < end ? text.substr(start, end - start) : std::string_view();
}

bool has_ascii_alnum(std::string_view text) {
    return std::any_of(text.begin(), text.end(), is_ascii_alnum);
}

bool has_alnum(std::string_view text) {
    while (!text.empty()) {
        const auto [length, c] = detail::next_char(text);
        text.remove_prefix(length);
        const auto code = static_cast<UChar32>(c);
        if (u_hasBinaryProperty(code, UCHAR_ALPHABETIC)) return true;
        switch (u_charType(code)) {
            case U_DECIMAL_DIGIT_NUMBER:
            case U_LETTER_NUMBER:
            case U_OTHER_NUMBER:
                return true;
            default:
                break;
        }
    }
    return false;
}

}  // namespace corvana_core::text
