#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"

// Laid-out text: what a pane asks for (a layout job) and what it gets back (a galley).
namespace zorvane_ui {

// The two families every set of font definitions has; others are named by the definitions.
inline constexpr std::string_view proportional_family = "proportional";
inline constexpr std::string_view monospace_family = "monospace";

enum class HAlign : std::uint8_t { Left, Center, Right };

// Where a piece of text sits in a row taller than its own line height.
enum class VAlign : std::uint8_t { Top, Center, Bottom };

// How one stretch of text looks.
struct TextFormat {
    std::string family{proportional_family};  // a family of the font definitions
    float size = 14.0f;                        // the em size, in points
    // The height this text gives its row; the font's own line height (ascent, descent and line
    // gap) when absent. The glyphs sit in the middle of it.
    std::optional<float> line_height;
    Color32 color;
    Color32 background{0, 0, 0, 0};  // behind the glyphs, the full height of the row
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    VAlign valign = VAlign::Bottom;
    // 100 (thin) to 900 (black); the weight of the family's first font when absent, so a family
    // the definitions made for one weight keeps it.
    std::optional<std::uint16_t> weight;

    friend bool operator==(const TextFormat&, const TextFormat&) = default;
};

// A byte range of a job's text and its format.
struct TextSection {
    std::size_t begin = 0;
    std::size_t end = 0;
    TextFormat format;

    friend bool operator==(const TextSection&, const TextSection&) = default;
};

// Everything that decides a layout; equal jobs give equal galleys, so a job is the key of the
// layout cache.
struct LayoutJob {
    std::string text;  // UTF-8; a line feed ends a row
    // In text order, not overlapping. Bytes no section covers take the format of the section
    // before them (of the first section when none is before, of a default format when none).
    std::vector<TextSection> sections;
    float wrap_width = std::numeric_limits<float>::infinity();  // infinite: rows break only at line feeds
    std::size_t max_rows = std::numeric_limits<std::size_t>::max();
    // Ends the last row shown when rows are cut; none cuts without a mark.
    std::optional<char32_t> overflow_character = U'\u2026';
    // Break inside words everywhere; otherwise only a word too long for a row is broken.
    bool break_anywhere = false;
    // Rows are aligned within the wrap width, or within the widest row when nothing wraps. Left
    // alignment of a text whose first strong character is right-to-left puts its rows flush
    // with the widest row's right edge instead, as such a text reads from the right.
    HAlign halign = HAlign::Left;
    float first_row_indent = 0.0f;  // the first row starts this far right and wraps that much earlier

    static LayoutJob single_section(std::string text, TextFormat format);
    // Adds text with its own section.
    void append(std::string_view more, TextFormat format);

    std::size_t hash() const;
    friend bool operator==(const LayoutJob&, const LayoutJob&) = default;
};

// One code point of a laid-out text, in galley coordinates (the galley's top-left is 0, 0).
//
// Glyphs follow the text order within a row while their positions are visual, so right-to-left
// runs have falling x. A grapheme cluster (a letter with its marks, an emoji sequence) is one box:
// its first code point carries the whole advance and the others follow with advance 0 at the same
// place; letters joined into a ligature share its width.
struct Glyph {
    char32_t chr = 0;
    Vec2 pos;               // the left edge and the baseline
    float advance = 0.0f;   // width of the box
    float ascent = 0.0f;    // of the section's font, above the baseline
    float descent = 0.0f;   // of the section's font, below the baseline
    std::uint32_t byte_offset = 0;  // of `chr` in the job's text
    std::uint32_t section = 0;      // index into the job's sections
    bool rtl = false;               // set in a right-to-left run: the box's leading edge is its right
    bool cluster_start = true;      // the cursor stops only before these

    Rect rect() const { return {{pos.x, pos.y - ascent}, {pos.x + advance, pos.y + descent}}; }
};

// A row of a galley.
struct Row {
    Rect rect;
    std::uint32_t glyph_begin = 0;  // glyphs [glyph_begin, glyph_end) of the galley
    std::uint32_t glyph_end = 0;
    std::uint32_t byte_begin = 0;   // bytes [byte_begin, byte_end) of the text; the line feed
    std::uint32_t byte_end = 0;     // that ends a row is not part of it
    bool ends_with_newline = false;
    bool rtl = false;  // the row's paragraph reads right to left

    friend bool operator==(const Row&, const Row&) = default;
};

// What only the painter reads of a galley (the text engine's glyph runs).
struct GalleyNative;

// A laid-out text. Immutable once made, and shared: the layout cache and every pane that paints
// it hold the same one.
struct Galley {
    LayoutJob job;
    std::vector<Row> rows;      // top to bottom; an empty text has one empty row
    std::vector<Glyph> glyphs;  // row by row; line feeds have none
    Rect rect;                  // all rows
    bool elided = false;        // rows were cut; the last glyph is the overflow character if any
    std::shared_ptr<const GalleyNative> native;

    Vec2 size() const { return rect.size(); }
    std::span<const Glyph> row_glyphs(std::size_t row) const;

    // The row that shows the cursor at `byte_offset`: a position where a row wraps belongs to the
    // row after it, one before a line feed to the row the line feed ends. Offsets past what is
    // shown give the last row.
    std::size_t row_of(std::size_t byte_offset) const;
    // The text cursor before `byte_offset`: a zero-width rectangle the height of its row.
    Rect cursor_rect(std::size_t byte_offset) const;
    // The cursor position nearest to `point` (galley coordinates): the edge of the cluster under
    // it that is nearer, in the nearest row.
    std::size_t byte_at(Vec2 point) const;
};

}  // namespace zorvane_ui

template <>
struct std::hash<zorvane_ui::LayoutJob> {
    std::size_t operator()(const zorvane_ui::LayoutJob& job) const { return job.hash(); }
};
