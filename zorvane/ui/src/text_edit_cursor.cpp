#include <algorithm>
#include <vector>

#include "qt/text_boundaries.hpp"
#include "zorvane_ui/text_cursor.hpp"

namespace zorvane_ui {

DecodedChar decode_char(std::string_view text, std::size_t at) {
    const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80) return {lead, 1};
    std::size_t length = 0;
    char32_t cp = 0;
    char32_t min = 0;
    if ((lead & 0xE0) == 0xC0) {
        length = 2, cp = lead & 0x1F, min = 0x80;
    } else if ((lead & 0xF0) == 0xE0) {
        length = 3, cp = lead & 0x0F, min = 0x800;
    } else if ((lead & 0xF8) == 0xF0) {
        length = 4, cp = lead & 0x07, min = 0x10000;
    } else {
        return {U'\uFFFD', 1};
    }
    if (at + length > text.size()) return {U'\uFFFD', 1};
    for (std::size_t i = 1; i < length; ++i) {
        const unsigned char next = byte(at + i);
        if ((next & 0xC0) != 0x80) return {U'\uFFFD', 1};
        cp = (cp << 6) | (next & 0x3F);
    }
    if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return {U'\uFFFD', 1};
    return {cp, length};
}

std::size_t char_count(std::string_view text) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); ++chars) at += decode_char(text, at).length;
    return chars;
}

std::size_t byte_index(std::string_view text, std::size_t index) {
    std::size_t at = 0;
    for (std::size_t chars = 0; chars < index && at < text.size(); ++chars)
        at += decode_char(text, at).length;
    return at;
}

std::size_t char_index(std::string_view text, std::size_t byte) {
    std::size_t chars = 0;
    for (std::size_t at = 0; at < text.size(); ++chars) {
        const std::size_t length = decode_char(text, at).length;
        if (byte < at + length) return chars;
        at += length;
    }
    return chars;
}

std::string_view char_slice(std::string_view text, CharRange range) {
    const std::size_t begin = byte_index(text, range.start);
    const std::size_t end = range.end <= range.start
                                ? begin
                                : begin + byte_index(text.substr(begin), range.end - range.start);
    return text.substr(begin, end - begin);
}

// ---- boundaries ----

std::size_t snap_to_grapheme(std::string_view text, std::size_t index, bool forward) {
    const std::vector<std::size_t> bounds = qt::grapheme_boundaries(text);
    const auto after = std::lower_bound(bounds.begin(), bounds.end(), index);
    if (after == bounds.end()) return bounds.back();
    if (*after == index || forward) return *after;
    return *(after - 1);
}

std::size_t next_grapheme(std::string_view text, std::size_t index) {
    const std::vector<std::size_t> bounds = qt::grapheme_boundaries(text);
    const auto after = std::upper_bound(bounds.begin(), bounds.end(), index);
    return after == bounds.end() ? bounds.back() : *after;
}

std::size_t previous_grapheme(std::string_view text, std::size_t index) {
    const std::vector<std::size_t> bounds = qt::grapheme_boundaries(text);
    const auto before = std::lower_bound(bounds.begin(), bounds.end(), index);
    return before == bounds.begin() ? 0 : *(before - 1);
}

std::size_t next_word_end(std::string_view text, std::size_t index) {
    for (const CharRange& word : qt::word_ranges(text))
        if (word.end > index) return word.end;
    return char_count(text);
}

std::size_t previous_word_start(std::string_view text, std::size_t index) {
    std::size_t found = 0;
    for (const CharRange& word : qt::word_ranges(text)) {
        if (word.start >= index) break;
        found = word.start;
    }
    return found;
}

CharRange word_at(std::string_view text, std::size_t index) {
    for (const CharRange& word : qt::word_ranges(text)) {
        if (word.start > index) break;
        if (index <= word.end) return word;
    }
    const std::size_t start = snap_to_grapheme(text, index, false);
    return {start, next_grapheme(text, start)};
}

CharRange line_at(std::string_view text, std::size_t index) {
    const std::size_t at = byte_index(text, index);
    const std::size_t before = at == 0 ? std::string_view::npos : text.rfind('\n', at - 1);
    const std::size_t begin = before == std::string_view::npos ? 0 : before + 1;
    const std::size_t end = std::min(text.find('\n', at), text.size());
    // Line feeds are one byte, so the characters before `begin` need counting only once.
    const std::size_t start = char_count(text.substr(0, begin));
    return {start, start + char_count(text.substr(begin, end - begin))};
}

// ---- moves ----

std::size_t move_index(std::string_view text, std::size_t index, CursorMove move) {
    switch (move) {
        case CursorMove::CharLeft:
            return previous_grapheme(text, index);
        case CursorMove::CharRight:
            return next_grapheme(text, index);
        case CursorMove::WordLeft:
            return previous_word_start(text, index);
        case CursorMove::WordRight:
            return next_word_end(text, index);
        case CursorMove::LineStart:
            return line_at(text, index).start;
        case CursorMove::LineEnd:
            return line_at(text, index).end;
        case CursorMove::TextStart:
            return 0;
        case CursorMove::TextEnd:
            return char_count(text);
    }
    return index;
}

CursorRange move_cursor(std::string_view text, CursorRange range, CursorMove move, bool extend) {
    if (!extend && !range.is_empty()) {
        const CharRange selected = range.sorted();
        if (move == CursorMove::CharLeft) return CursorRange::one(selected.start);
        if (move == CursorMove::CharRight) return CursorRange::one(selected.end);
    }
    const std::size_t moved = move_index(text, range.primary, move);
    return extend ? CursorRange::two(range.secondary, moved) : CursorRange::one(moved);
}

// ---- edits ----

std::size_t replace_chars(std::string& text, CharRange range, std::string_view insertion) {
    const std::size_t begin = byte_index(text, range.start);
    const std::size_t end =
        range.end <= range.start
            ? begin
            : begin + byte_index(std::string_view(text).substr(begin), range.end - range.start);
    text.replace(begin, end - begin, insertion);
    return range.start + char_count(insertion);
}

std::string_view clip_to_limit(std::string_view insertion, std::size_t current_chars,
                               std::size_t replaced_chars, std::size_t limit) {
    const std::size_t kept = current_chars - std::min(replaced_chars, current_chars);
    const std::size_t room = limit > kept ? limit - kept : 0;
    const std::size_t chars = char_count(insertion);
    if (chars <= room) return insertion;
    // A cluster cut in two would leave a lone modifier or half a flag behind.
    const std::size_t fit = snap_to_grapheme(insertion, room, false);
    return insertion.substr(0, byte_index(insertion, fit));
}

}  // namespace zorvane_ui
