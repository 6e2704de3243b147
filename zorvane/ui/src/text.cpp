#include "zorvane_ui/text.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace zorvane_ui {
namespace {

void mix(std::size_t& seed, std::size_t value) {
    seed ^= value + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2);
}

// Equal floats hash equally: 0.0 and -0.0 compare equal, so they must not differ here.
void mix_float(std::size_t& seed, float value) {
    if (value == 0.0f) value = 0.0f;
    mix(seed, std::bit_cast<std::uint32_t>(value));
}

void mix_color(std::size_t& seed, Color32 c) {
    mix(seed, (std::size_t{c.r} << 24) | (std::size_t{c.g} << 16) | (std::size_t{c.b} << 8) | c.a);
}

void mix_format(std::size_t& seed, const TextFormat& f) {
    mix(seed, std::hash<std::string_view>{}(f.family));
    mix_float(seed, f.size);
    mix(seed, f.line_height.has_value());
    if (f.line_height) mix_float(seed, *f.line_height);
    mix_color(seed, f.color);
    mix_color(seed, f.background);
    mix(seed, (std::size_t{f.italic} << 0) | (std::size_t{f.underline} << 1) |
                  (std::size_t{f.strikethrough} << 2) | (std::size_t(f.valign) << 3));
    mix(seed, f.weight ? std::size_t{*f.weight} + 1 : 0);
}

// The glyph after which the cursor stands when it is behind `glyph`: the next cluster of the row
// in text order, or the row's end.
std::size_t cluster_end(const Row& row, std::span<const Glyph> glyphs, std::size_t index) {
    for (std::size_t i = index + 1; i < glyphs.size(); ++i)
        if (glyphs[i].cluster_start) return glyphs[i].byte_offset;
    return row.byte_end;
}

}  // namespace

LayoutJob LayoutJob::single_section(std::string text, TextFormat format) {
    LayoutJob job;
    job.text = std::move(text);
    job.sections.push_back({0, job.text.size(), std::move(format)});
    return job;
}

void LayoutJob::append(std::string_view more, TextFormat format) {
    const std::size_t begin = text.size();
    text.append(more);
    sections.push_back({begin, text.size(), std::move(format)});
}

std::size_t LayoutJob::hash() const {
    std::size_t seed = std::hash<std::string_view>{}(text);
    for (const auto& section : sections) {
        mix(seed, section.begin);
        mix(seed, section.end);
        mix_format(seed, section.format);
    }
    mix_float(seed, wrap_width);
    mix(seed, max_rows);
    mix(seed, overflow_character ? std::size_t{*overflow_character} + 1 : 0);
    mix(seed, (std::size_t{break_anywhere} << 8) | std::size_t(halign));
    mix_float(seed, first_row_indent);
    return seed;
}

std::span<const Glyph> Galley::row_glyphs(std::size_t row) const {
    if (row >= rows.size()) return {};
    const Row& r = rows[row];
    return std::span<const Glyph>(glyphs).subspan(r.glyph_begin, r.glyph_end - r.glyph_begin);
}

std::size_t Galley::row_of(std::size_t byte_offset) const {
    if (rows.empty()) return 0;
    // Row ends grow strictly, so the rows that lie wholly before the offset come first.
    const auto found = std::partition_point(rows.begin(), rows.end(), [&](const Row& r) {
        return r.byte_end < byte_offset || (r.byte_end == byte_offset && !r.ends_with_newline);
    });
    if (found == rows.end()) return rows.size() - 1;
    return static_cast<std::size_t>(found - rows.begin());
}

Rect Galley::cursor_rect(std::size_t byte_offset) const {
    if (rows.empty()) return {};
    const std::size_t index = row_of(byte_offset);
    const Row& row = rows[index];
    const auto row_glyphs_ = row_glyphs(index);

    float x = row.rtl ? row.rect.max.x : row.rect.min.x;
    auto it = std::lower_bound(row_glyphs_.begin(), row_glyphs_.end(), byte_offset,
                               [](const Glyph& g, std::size_t b) { return g.byte_offset < b; });
    while (it != row_glyphs_.end() && !it->cluster_start) ++it;
    if (it != row_glyphs_.end()) {
        x = it->rtl ? it->pos.x + it->advance : it->pos.x;
    } else {
        // Behind the row's last cluster: its trailing edge.
        for (auto back = row_glyphs_.rbegin(); back != row_glyphs_.rend(); ++back) {
            if (!back->cluster_start) continue;
            x = back->rtl ? back->pos.x : back->pos.x + back->advance;
            break;
        }
    }
    return {{x, row.rect.min.y}, {x, row.rect.max.y}};
}

std::size_t Galley::byte_at(Vec2 point) const {
    if (rows.empty()) return 0;
    std::size_t index = rows.size() - 1;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (point.y < rows[i].rect.max.y) {
            index = i;
            break;
        }
    }
    const Row& row = rows[index];
    const auto row_glyphs_ = row_glyphs(index);

    // The cluster whose box is nearest along the row; inside a box the distance is 0.
    std::size_t best = row_glyphs_.size();
    float best_distance = std::numeric_limits<float>::infinity();
    for (std::size_t i = 0; i < row_glyphs_.size(); ++i) {
        const Glyph& g = row_glyphs_[i];
        if (!g.cluster_start || !(g.advance > 0.0f)) continue;
        const float right = g.pos.x + g.advance;
        const float distance = point.x < g.pos.x ? g.pos.x - point.x
                               : point.x >= right ? point.x - right
                                                  : 0.0f;
        if (distance < best_distance) {
            best_distance = distance;
            best = i;
        }
    }
    if (best == row_glyphs_.size()) return row.byte_begin;

    const Glyph& g = row_glyphs_[best];
    const bool left_half = point.x < g.pos.x + g.advance / 2.0f;
    const bool leading = left_half != g.rtl;
    return leading ? g.byte_offset : cluster_end(row, row_glyphs_, best);
}

}  // namespace zorvane_ui
