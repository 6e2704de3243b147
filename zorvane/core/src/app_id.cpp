#include "zorvane/app_id.hpp"

#include <cstddef>
#include <cstdlib>

#include "corvana_runtime/utf8.hpp"

namespace zorvane::app_id {
namespace {

struct CodePoint {
    char32_t value;
    std::size_t length;
};

// The code point starting at `pos`, or none when the bytes there are not well-formed UTF-8
// (overlong forms, surrogates and values above U+10FFFF included).
std::optional<CodePoint> decode_at(std::string_view text, std::size_t pos) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[pos + i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return CodePoint{lead, 1};

    // Sequence length, payload bits of the lead byte and the smallest value of that length.
    struct Form {
        std::size_t length;
        char32_t value;
        char32_t min;
    };
    Form form{};
    if ((lead & 0xE0) == 0xC0)
        form = {2, char32_t(lead & 0x1F), 0x80};
    else if ((lead & 0xF0) == 0xE0)
        form = {3, char32_t(lead & 0x0F), 0x800};
    else if ((lead & 0xF8) == 0xF0)
        form = {4, char32_t(lead & 0x07), 0x10000};
    else
        return std::nullopt;
    auto [length, value, min] = form;
    if (text.size() - pos < length) return std::nullopt;
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return std::nullopt;
        value = (value << 6) | (byte(i) & 0x3F);
    }
    if (value < min || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF))
        return std::nullopt;
    return CodePoint{value, length};
}

// Unicode's White_Space property.
bool is_white_space(char32_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
           c == 0x205F || c == 0x3000;
}

// `text` without leading and trailing white space; `text` must be valid UTF-8.
std::string_view trim(std::string_view text) {
    while (!text.empty()) {
        const auto cp = decode_at(text, 0);
        if (!is_white_space(cp->value)) break;
        text.remove_prefix(cp->length);
    }
    while (!text.empty()) {
        std::size_t start = text.size() - 1;
        while (start > 0 && (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) --start;
        if (!is_white_space(decode_at(text, start)->value)) break;
        text.remove_suffix(text.size() - start);
    }
    return text;
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < a.size(); ++i)
        if (lower(a[i]) != lower(b[i])) return false;
    return true;
}

std::optional<std::string_view> environment(const char* name) {
    const char* value = std::getenv(name);
    if (value == nullptr) return std::nullopt;
    return std::string_view(value);
}

}  // namespace

std::string resolve(std::optional<std::string_view> flatpak_id, std::string_view default_id) {
    if (flatpak_id && !flatpak_id->empty() && corvana_runtime::is_valid_utf8(*flatpak_id)) return std::string(*flatpak_id);
    return std::string(default_id);
}

std::string resolve(std::string_view default_id) {
    return resolve(environment("FLATPAK_ID"), default_id);
}

bool desktop_is_gnome(std::optional<std::string_view> current_desktop) {
    if (!current_desktop || !corvana_runtime::is_valid_utf8(*current_desktop)) return false;
    std::string_view rest = *current_desktop;
    for (;;) {
        const auto colon = rest.find(':');
        if (equals_ignoring_ascii_case(trim(rest.substr(0, colon)), "gnome")) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

bool desktop_is_gnome() {
    return desktop_is_gnome(environment("XDG_CURRENT_DESKTOP"));
}

}  // namespace zorvane::app_id
