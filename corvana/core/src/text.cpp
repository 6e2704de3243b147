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

int base64_value(std::uint8_t c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

bool is_base64_digit(std::uint8_t c) { return base64_value(c) >= 0; }

std::optional<std::vector<std::uint8_t>> decode_base64(std::span<const std::uint8_t> in,
                                                       bool padded) {
    std::size_t n = in.size();
    if (padded) {
        if (n % 4 != 0) return std::nullopt;
        std::size_t pad = 0;
        while (pad < 2 && n > pad && in[n - 1 - pad] == '=') ++pad;
        n -= pad;
        if (pad && n % 4 == 0) return std::nullopt;
    }
    if (n % 4 == 1) return std::nullopt;
    std::vector<std::uint8_t> out;
    out.reserve(n / 4 * 3 + 2);
    std::uint32_t acc = 0;
    int bits = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int v = base64_value(in[i]);
        if (v < 0) return std::nullopt;
        acc = (acc << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<std::uint8_t>(acc >> bits));
            acc &= (1u << bits) - 1;
        }
    }
    if (acc != 0) return std::nullopt;
    return out;
}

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
