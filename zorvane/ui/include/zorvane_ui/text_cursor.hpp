#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "zorvane_ui/input.hpp"

// Cursor positions in an edited text and the moves and edits made on them, without any layout.
// Positions count characters (Unicode scalars) of UTF-8 text; a malformed byte counts as one.
namespace zorvane_ui {

// A cursor with a selection: `primary` is where the cursor shows and moves, `secondary` the
// other end of the selection. Equal ends select nothing.
struct CursorRange {
    std::size_t primary = 0;
    std::size_t secondary = 0;

    static constexpr CursorRange one(std::size_t index) { return {index, index}; }
    // A selection from `secondary` to `primary`.
    static constexpr CursorRange two(std::size_t secondary, std::size_t primary) {
        return {primary, secondary};
    }

    bool is_empty() const { return primary == secondary; }
    // The selected characters, start before end.
    CharRange sorted() const {
        return {std::min(primary, secondary), std::max(primary, secondary)};
    }

    friend bool operator==(const CursorRange&, const CursorRange&) = default;
};

// ---- characters of UTF-8 text ----

struct DecodedChar {
    char32_t chr = 0;        // U+FFFD for a malformed byte
    std::size_t length = 1;  // in bytes
};
// The character that starts at byte `at` (which must be inside the text).
DecodedChar decode_char(std::string_view text, std::size_t at);
std::size_t char_count(std::string_view text);
// The byte where character `index` starts; the text's size for an index at or past its end.
std::size_t byte_index(std::string_view text, std::size_t index);
// The character that starts at or contains byte `byte`.
std::size_t char_index(std::string_view text, std::size_t byte);
// The characters [range.start, range.end) of the text.
std::string_view char_slice(std::string_view text, CharRange range);

// ---- boundaries ----

// `index` when it lies between grapheme clusters, otherwise the end (forward) or the start of
// the cluster it lies in. Indices past the end give the end.
std::size_t snap_to_grapheme(std::string_view text, std::size_t index, bool forward);
// The cluster boundary after (before) `index`; the end (0) when there is none.
std::size_t next_grapheme(std::string_view text, std::size_t index);
std::size_t previous_grapheme(std::string_view text, std::size_t index);
// The end of the word at or after `index`; the start of the word before it.
std::size_t next_word_end(std::string_view text, std::size_t index);
std::size_t previous_word_start(std::string_view text, std::size_t index);
// The word that holds `index` or ends at it; else the cluster that starts at it; empty at the
// end of a text.
CharRange word_at(std::string_view text, std::size_t index);
// The line (between line feeds, the line feed not included) that holds `index`.
CharRange line_at(std::string_view text, std::size_t index);

// ---- moves that need no layout ----

enum class CursorMove : std::uint8_t {
    CharLeft,
    CharRight,
    WordLeft,
    WordRight,
    LineStart,  // of the line between line feeds
    LineEnd,
    TextStart,
    TextEnd,
};

// Where `move` takes a cursor at `index` (always a cluster boundary).
std::size_t move_index(std::string_view text, std::size_t index, CursorMove move);
// Moves the cursor; with `extend` the selection grows or shrinks, otherwise it collapses. A
// plain left or right move over a selection collapses it at its start or end.
CursorRange move_cursor(std::string_view text, CursorRange range, CursorMove move, bool extend);

// ---- edits ----

// Replaces the characters of `range` with `insertion` and returns the index after it.
std::size_t replace_chars(std::string& text, CharRange range, std::string_view insertion);
// The longest start of `insertion` that keeps a text of `current_chars` characters, of which
// `replaced_chars` are being replaced, within `limit` characters; it never ends inside a
// grapheme cluster.
std::string_view clip_to_limit(std::string_view insertion, std::size_t current_chars,
                               std::size_t replaced_chars, std::size_t limit);

}  // namespace zorvane_ui
