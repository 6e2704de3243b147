#include "zorvane_ui/text.hpp"

#include <cstdint>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QColor>
#include <QImage>
#include <QPainter>

#include "qt/galley_paint.hpp"
#include "zorvane_ui/fonts.hpp"

namespace zorvane_ui {
namespace {

constexpr float unlimited = std::numeric_limits<float>::infinity();

TextFormat format(float size = 20.0f) {
    TextFormat f;
    f.size = size;
    return f;
}

LayoutJob job(std::string text, float wrap_width = unlimited) {
    LayoutJob j = LayoutJob::single_section(std::move(text), format());
    j.wrap_width = wrap_width;
    return j;
}

class TextLayout : public ::testing::Test {
  protected:
    std::shared_ptr<const Galley> lay(LayoutJob j) { return fonts.layout(std::move(j)); }
    float width_of(std::string text) { return lay(job(std::move(text)))->size().x; }

    static std::string row_text(const Galley& g, std::size_t row) {
        const Row& r = g.rows[row];
        return g.job.text.substr(r.byte_begin, r.byte_end - r.byte_begin);
    }
    static std::vector<std::string> row_texts(const Galley& g) {
        std::vector<std::string> texts;
        for (std::size_t i = 0; i < g.rows.size(); ++i) texts.push_back(row_text(g, i));
        return texts;
    }
    static std::u32string shown(const Galley& g, std::size_t row) {
        std::u32string chars;
        for (const auto& glyph : g.row_glyphs(row)) chars.push_back(glyph.chr);
        return chars;
    }

    Fonts fonts;
};

// (code point, byte offset) of every code point of a UTF-8 text but line feeds.
std::vector<std::pair<char32_t, std::uint32_t>> code_points(std::string_view text) {
    std::vector<std::pair<char32_t, std::uint32_t>> out;
    for (std::size_t at = 0; at < text.size();) {
        const auto lead = static_cast<unsigned char>(text[at]);
        const std::size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t cp = length == 1 ? lead : lead & (0x3F >> (length - 1));
        for (std::size_t i = 1; i < length; ++i)
            cp = (cp << 6) | (static_cast<unsigned char>(text[at + i]) & 0x3F);
        if (cp != U'\n') out.emplace_back(cp, static_cast<std::uint32_t>(at));
        at += length;
    }
    return out;
}

TEST_F(TextLayout, RowsBreakWhereTheWidthEnds) {
    const float two_words = width_of("alpha beta");
    const float five_letters = width_of("abcde");
    const float seven_letters = width_of("alpha b");
    struct Case {
        std::string_view name;
        std::string text;
        float wrap;
        bool break_anywhere;
        std::vector<std::string> rows;
    };
    const Case cases[] = {
        {"no wrap width keeps one row", "alpha beta gamma", unlimited, false, {"alpha beta gamma"}},
        {"words move to the next row whole", "alpha beta gamma", two_words + 0.5f, false,
         {"alpha beta ", "gamma"}},
        {"a word longer than a row is broken", "abcdefghij", five_letters + 0.5f, false,
         {"abcde", "fghij"}},
        {"break anywhere fills rows inside words", "alpha beta", seven_letters + 0.5f, true,
         {"alpha b", "eta"}},
        {"without it the word stays whole", "alpha beta", seven_letters + 0.5f, false,
         {"alpha ", "beta"}},
        {"line feeds end rows", "one\ntwo", unlimited, false, {"one", "two"}},
        {"a final line feed leaves an empty row", "one\n", unlimited, false, {"one", ""}},
        {"an empty text is one empty row", "", unlimited, false, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutJob j = job(c.text, c.wrap);
        j.break_anywhere = c.break_anywhere;
        const auto g = lay(j);
        EXPECT_EQ(row_texts(*g), c.rows);
        EXPECT_FALSE(g->elided);
        for (const auto& row : g->rows) EXPECT_LE(row.rect.width(), c.wrap);
        for (std::size_t i = 1; i < g->rows.size(); ++i)
            EXPECT_FLOAT_EQ(g->rows[i].rect.min.y, g->rows[i - 1].rect.max.y);
    }
}

TEST_F(TextLayout, LineFeedsEndRowsAndHaveNoGlyph) {
    const auto g = lay(job("ab\n\ncd"));
    ASSERT_EQ(g->rows.size(), 3u);
    EXPECT_TRUE(g->rows[0].ends_with_newline);
    EXPECT_TRUE(g->rows[1].ends_with_newline);
    EXPECT_FALSE(g->rows[2].ends_with_newline);
    EXPECT_EQ(g->rows[1].byte_begin, 3u);
    EXPECT_EQ(g->rows[1].glyph_begin, g->rows[1].glyph_end);
    EXPECT_GT(g->rows[1].rect.height(), 0.0f);  // an empty row keeps the font's height
    EXPECT_EQ(g->glyphs.size(), 4u);
}

TEST_F(TextLayout, CutRowsEndWithTheOverflowCharacter) {
    const std::string words = "alpha beta gamma delta";
    const float narrow = width_of("alpha beta");
    // The longest start of the text that fits with the mark, not ending in a space.
    std::string fitting;
    for (std::size_t n = 1; n <= words.size(); ++n) {
        const std::string start = words.substr(0, n);
        if (start.back() != ' ' && width_of(start + "\u2026") <= narrow + 0.5f) fitting = start;
    }
    ASSERT_FALSE(fitting.empty());
    struct Case {
        std::string_view name;
        std::string text;
        float wrap;
        std::size_t max_rows;
        std::optional<char32_t> overflow;
        std::vector<std::string> rows;  // the text each row shows, before any mark
        bool elided;
    };
    const Case cases[] = {
        {"rows past the limit go", "one\ntwo\nthree", unlimited, 2, U'…', {"one", "two"}, true},
        {"a text that fits is untouched", "one\ntwo", unlimited, 2, U'…', {"one", "two"}, false},
        {"a wrapped row keeps what fits beside the mark", words, narrow + 0.5f, 1, U'…',
         {fitting}, true},
        {"without a mark rows are only cut", "one\ntwo\nthree", unlimited, 1, std::nullopt,
         {"one"}, true},
        {"an empty row before more text shows the mark", "\nmore", unlimited, 1, U'…', {""},
         true},
        {"no rows at all", "one", unlimited, 0, U'…', {}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutJob j = job(c.text, c.wrap);
        j.max_rows = c.max_rows;
        j.overflow_character = c.overflow;
        const auto g = lay(j);
        EXPECT_EQ(row_texts(*g), c.rows);
        EXPECT_EQ(g->elided, c.elided);
        for (const auto& row : g->rows) EXPECT_LE(row.rect.width(), c.wrap);
        if (g->rows.empty()) continue;
        const Row& last = g->rows.back();
        const std::u32string chars = shown(*g, g->rows.size() - 1);
        if (c.elided && c.overflow) {
            ASSERT_FALSE(chars.empty());
            EXPECT_EQ(chars.back(), *c.overflow);
            // The mark stands where the text was cut.
            EXPECT_EQ(g->glyphs.back().byte_offset, last.byte_end);
        } else {
            EXPECT_EQ(chars.find(U'…'), std::u32string::npos);
        }
    }
}

TEST_F(TextLayout, GlyphsKnowTheirCodePointAndByteOffset) {
    struct Case {
        std::string_view name;
        std::string text;
        bool rtl;
    };
    const Case cases[] = {
        {"one to four bytes", "a\u00e9\u20ac\U0001F600b", false},
        {"Arabic", "\u0645\u0631\u062d\u0628\u0627 \u0628\u0643", true},
        {"Chinese", "\u4f60\u597d\u4e16\u754c", false},
        {"a mark on a letter", "e\u0301x", false},
        {"rows of mixed text", "ab \u05e9\u05dc\u05d5\u05dd\ncd \u00fc", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = lay(job(c.text));
        const auto expected = code_points(c.text);
        ASSERT_EQ(g->glyphs.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i) {
            EXPECT_EQ(g->glyphs[i].chr, expected[i].first) << i;
            EXPECT_EQ(g->glyphs[i].byte_offset, expected[i].second) << i;
        }
        EXPECT_EQ(g->rows.front().rtl, c.rtl);
    }
}

TEST_F(TextLayout, MalformedUtf8ShowsReplacementCharacters) {
    const auto g = lay(job("a\xff\xe2\x82z"));
    std::vector<std::pair<char32_t, std::uint32_t>> glyphs;
    for (const auto& glyph : g->glyphs) glyphs.emplace_back(glyph.chr, glyph.byte_offset);
    EXPECT_EQ(glyphs, (std::vector<std::pair<char32_t, std::uint32_t>>{
                          {U'a', 0}, {U'\uFFFD', 1}, {U'\uFFFD', 2}, {U'\uFFFD', 3}, {U'z', 4}}));
}

TEST_F(TextLayout, BytesOutsideSectionsTakeTheSectionBefore) {
    struct Case {
        std::string_view name;
        std::vector<std::pair<std::size_t, std::size_t>> ranges;
        std::vector<std::uint32_t> sections;  // of the glyphs of "abcdef"
    };
    const Case cases[] = {
        {"covered", {{0, 3}, {3, 6}}, {0, 0, 0, 1, 1, 1}},
        {"a gap", {{0, 2}, {4, 6}}, {0, 0, 0, 0, 1, 1}},
        {"a gap at the start takes the first", {{2, 4}}, {0, 0, 0, 0, 0, 0}},
        {"ranges past the text end", {{0, 1}, {1, 99}}, {0, 1, 1, 1, 1, 1}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutJob j;
        j.text = "abcdef";
        for (const auto& [begin, end] : c.ranges) j.sections.push_back({begin, end, format()});
        const auto g = lay(j);
        std::vector<std::uint32_t> sections;
        for (const auto& glyph : g->glyphs) sections.push_back(glyph.section);
        EXPECT_EQ(sections, c.sections);
    }
}

TEST_F(TextLayout, RightToLeftTextRunsFromTheRight) {
    // Arabic letters join, so they shape as one run; Latin letters around them keep their order.
    const auto g = lay(job("ab \u0645\u0631\u062d cd"));
    const auto& glyphs = g->glyphs;
    ASSERT_EQ(glyphs.size(), 9u);
    EXPECT_LT(glyphs[0].pos.x, glyphs[1].pos.x);
    for (std::size_t i = 3; i < 6; ++i) EXPECT_TRUE(glyphs[i].rtl) << i;
    EXPECT_GT(glyphs[3].pos.x, glyphs[4].pos.x);
    EXPECT_GT(glyphs[4].pos.x, glyphs[5].pos.x);
    EXPECT_GT(glyphs[5].pos.x, glyphs[1].pos.x);
    EXPECT_LT(glyphs[3].pos.x, glyphs[7].pos.x);
}

TEST_F(TextLayout, ClustersAreOneBox) {
    struct Case {
        std::string_view name;
        std::string text;
        std::size_t code_points;
    };
    const Case cases[] = {
        {"a letter with a mark", "e\u0301", 2},
        {"a family joined by zero-width joiners",
         "\U0001F468\u200D\U0001F469\u200D\U0001F467", 5},
        {"a flag", "\U0001F1E9\U0001F1EA", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = lay(job(c.text));
        ASSERT_EQ(g->glyphs.size(), c.code_points);
        EXPECT_TRUE(g->glyphs[0].cluster_start);
        EXPECT_GT(g->glyphs[0].advance, 0.0f);
        for (std::size_t i = 1; i < g->glyphs.size(); ++i) {
            EXPECT_FALSE(g->glyphs[i].cluster_start);
            EXPECT_EQ(g->glyphs[i].advance, 0.0f);
        }
        // The cursor skips the whole cluster.
        EXPECT_EQ(g->byte_at({g->rect.max.x - 0.1f, 1.0f}), c.text.size());
    }
}

TEST_F(TextLayout, EmojiAreDrawnFromTheColourFont) {
    const auto g = lay(job("a\U0001F600"));
    ASSERT_EQ(g->glyphs.size(), 2u);
    EXPECT_EQ(g->glyphs[1].chr, U'\U0001F600');
    EXPECT_GT(g->glyphs[1].advance, 0.0f);
    ASSERT_TRUE(g->native);
    bool emoji_font = false;
    for (const auto& run : g->native->runs)
        emoji_font = emoji_font || run.glyphs.rawFont().familyName() == "Noto Color Emoji";
    EXPECT_TRUE(emoji_font);
}

TEST_F(TextLayout, RowsAlignWithinTheWrapWidth) {
    const float word = width_of("word");
    struct Case {
        std::string_view name;
        std::string text;
        HAlign align;
        float indent;
        float left;  // where the first row starts
    };
    const Case cases[] = {
        {"left", "word", HAlign::Left, 0.0f, 0.0f},
        {"centre", "word", HAlign::Center, 0.0f, (300.0f - word) / 2.0f},
        {"right", "word", HAlign::Right, 0.0f, 300.0f - word},
        {"an indented first row", "word", HAlign::Left, 40.0f, 40.0f},
        {"centred after the indent", "word", HAlign::Center, 40.0f, 40.0f + (260.0f - word) / 2.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutJob j = job(c.text, 300.0f);
        j.halign = c.align;
        j.first_row_indent = c.indent;
        const auto g = lay(j);
        ASSERT_EQ(g->rows.size(), 1u);
        EXPECT_NEAR(g->rows[0].rect.min.x, c.left, 0.01f);
        EXPECT_NEAR(g->glyphs[0].pos.x, c.left, 0.01f);
        EXPECT_NEAR(g->rows[0].rect.width(), word, 0.01f);
    }
}

TEST_F(TextLayout, AnIndentWrapsTheFirstRowEarlier) {
    const float two_words = width_of("alpha beta");
    LayoutJob j = job("alpha beta", two_words + 0.5f);
    EXPECT_EQ(lay(j)->rows.size(), 1u);
    j.first_row_indent = 20.0f;
    const auto g = lay(j);
    EXPECT_EQ(row_texts(*g), (std::vector<std::string>{"alpha ", "beta"}));
    EXPECT_EQ(g->rows[1].rect.min.x, 0.0f);
}

TEST_F(TextLayout, RightToLeftTextAlignsWithTheWidestRow) {
    const auto g = lay(job("\u05d0\u05d1\u05d2\u05d3\u05d4\u05d5\n\u05d0"));
    ASSERT_EQ(g->rows.size(), 2u);
    EXPECT_NEAR(g->rows[0].rect.max.x, g->rows[1].rect.max.x, 0.01f);
    EXPECT_GT(g->rows[1].rect.min.x, 0.0f);
}

TEST_F(TextLayout, ACutRightToLeftRowShowsTheMarkAtItsLeft) {
    const std::string word = "\u05e9\u05dc\u05d5\u05dd ";
    LayoutJob j = job(word + word + word + word, width_of(word + word) + 0.5f);
    j.max_rows = 1;
    const auto g = lay(j);
    ASSERT_TRUE(g->elided);
    ASSERT_EQ(g->rows.size(), 1u);
    const Glyph& mark = g->glyphs.back();
    EXPECT_EQ(mark.chr, U'\u2026');
    EXPECT_NEAR(mark.pos.x, g->rows[0].rect.min.x, 0.01f);
    for (const auto& glyph : g->row_glyphs(0)) EXPECT_GE(glyph.pos.x, mark.pos.x);
}

TEST_F(TextLayout, SectionsSetSizeLineHeightAndPlaceInTheRow) {
    const FontMetrics small = fonts.metrics(format(10.0f));
    const FontMetrics big = fonts.metrics(format(40.0f));
    struct Case {
        std::string_view name;
        VAlign align;
        float cell_top;  // where the small text's cell starts in the row
    };
    const Case cases[] = {
        {"top", VAlign::Top, 0.0f},
        {"centre", VAlign::Center, (big.row_height() - small.row_height()) / 2.0f},
        {"bottom", VAlign::Bottom, big.row_height() - small.row_height()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LayoutJob j;
        j.append("B", format(40.0f));
        TextFormat f = format(10.0f);
        f.valign = c.align;
        j.append("s", f);
        const auto g = lay(j);
        ASSERT_EQ(g->glyphs.size(), 2u);
        EXPECT_NEAR(g->rows[0].rect.height(), big.row_height(), 0.01f);
        EXPECT_NEAR(g->glyphs[1].pos.y, c.cell_top + small.ascent, 0.01f);
        EXPECT_NEAR(g->glyphs[1].ascent, small.ascent, 0.01f);
        // Sizes scale the glyphs exactly: the layout does not depend on pixels.
        EXPECT_NEAR(g->glyphs[0].advance, 2.0f * lay(job("B"))->glyphs[0].advance, 0.02f);
    }

    TextFormat tall = format(20.0f);
    tall.line_height = 50.0f;
    const FontMetrics own = fonts.metrics(tall);
    const auto g = lay(LayoutJob::single_section("x\ny", tall));
    EXPECT_NEAR(g->rows[1].rect.min.y, 50.0f, 0.01f);
    EXPECT_NEAR(g->glyphs[0].pos.y, (50.0f - own.ascent - own.descent) / 2.0f + own.ascent, 0.01f);
}

TEST_F(TextLayout, CursorRectsAndHitTestsMeet) {
    const auto g = lay(job("hello world\nsecond"));
    const std::size_t size = g->job.text.size();
    for (std::size_t b = 0; b <= size; ++b) {
        SCOPED_TRACE(b);
        const Rect cursor = g->cursor_rect(b);
        EXPECT_EQ(cursor.width(), 0.0f);
        EXPECT_GT(cursor.height(), 0.0f);
        EXPECT_EQ(g->byte_at(cursor.center()), b);
    }
    struct Case {
        std::string_view name;
        Vec2 point;
        std::size_t byte;
    };
    const Rect first = g->rows[0].rect;
    const Rect second = g->rows[1].rect;
    const Glyph& e = g->glyphs[1];
    const Case cases[] = {
        {"left of a row", {-50.0f, first.center().y}, 0},
        {"right of a row stops before its line feed", {first.max.x + 50.0f, first.center().y}, 11},
        {"left half of a letter", {e.pos.x + 0.2f * e.advance, first.center().y}, 1},
        {"right half of a letter", {e.pos.x + 0.8f * e.advance, first.center().y}, 2},
        {"above the text", {e.pos.x + 0.2f * e.advance, -30.0f}, 1},
        {"below the text", {second.max.x + 5.0f, second.max.y + 100.0f}, size},
        {"the second row", {-1.0f, second.center().y}, 12},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(g->byte_at(c.point), c.byte);
    }
}

TEST_F(TextLayout, RowOfAnOffset) {
    const float word = width_of("alpha ");
    const auto g = lay(job("alpha beta\nend", word + 1.0f));
    ASSERT_EQ(row_texts(*g), (std::vector<std::string>{"alpha ", "beta", "end"}));
    struct Case {
        std::size_t byte;
        std::size_t row;
    };
    const Case cases[] = {
        {0, 0}, {5, 0},
        {6, 1},  // where a row wraps, the cursor starts the next one
        {10, 1},  // before the line feed
        {11, 2}, {14, 2},
        {99, 2},  // past the end
    };
    for (const auto& c : cases) EXPECT_EQ(g->row_of(c.byte), c.row) << c.byte;
}

TEST_F(TextLayout, CursorInRightToLeftTextStartsAtTheRight) {
    const std::string text = "\u05e9\u05dc\u05d5\u05dd";
    const auto g = lay(job(text));
    const Rect row = g->rows[0].rect;
    EXPECT_NEAR(g->cursor_rect(0).min.x, row.max.x, 0.01f);
    EXPECT_NEAR(g->cursor_rect(text.size()).min.x, row.min.x, 0.01f);
    EXPECT_EQ(g->byte_at({row.max.x + 10.0f, row.center().y}), 0u);
    EXPECT_EQ(g->byte_at({row.min.x - 10.0f, row.center().y}), text.size());
}

// Paints `g` black on white (or as `override_color` says) into a fresh picture.
QImage paint(const Galley& g, std::optional<Color32> override_color = std::nullopt) {
    QImage image(200, 80, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint_galley(painter, g, QPointF(10.0, 10.0), override_color);
    painter.end();
    return image;
}

struct Ink {
    int pixels = 0;    // not white
    int coloured = 0;  // clearly neither grey nor black
    int outside = 0;   // not white, outside `area`
};

Ink ink(const QImage& image, QRectF area) {
    Ink result;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c == QColor(Qt::white)) continue;
            ++result.pixels;
            if (std::max({c.red(), c.green(), c.blue()}) - std::min({c.red(), c.green(), c.blue()}) > 80)
                ++result.coloured;
            if (!area.contains(QPointF(x + 0.5, y + 0.5))) ++result.outside;
        }
    }
    return result;
}

TEST_F(TextLayout, PaintedTextInksItsOwnBox) {
    struct Case {
        std::string_view name;
        LayoutJob job;
        std::optional<Color32> override_color;
        bool inked;
        bool coloured;
    };
    TextFormat hidden = format();
    hidden.color = Color32{0, 0, 0, 0};
    TextFormat underlined = format();
    underlined.underline = true;
    const Case cases[] = {
        {"plain text", job("Hello"), std::nullopt, true, false},
        {"an override colour", job("Hello"), Color32{255, 0, 0, 255}, true, true},
        {"a colour emoji", job("\U0001F600"), std::nullopt, true, true},
        {"a transparent section stays invisible, whatever the override",
         LayoutJob::single_section("Hello", hidden), Color32{255, 0, 0, 255}, false, false},
        {"an underline under spaces", LayoutJob::single_section("   ", underlined), std::nullopt,
         true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto g = lay(c.job);
        const Rect box = g->rect.translate({10.0f, 10.0f}).expand(2.0f);
        const Ink result =
            ink(paint(*g, c.override_color), QRectF(box.min.x, box.min.y, box.width(), box.height()));
        EXPECT_EQ(result.pixels > 0, c.inked);
        EXPECT_EQ(result.coloured > 0, c.coloured);
        EXPECT_EQ(result.outside, 0);
    }
}

}  // namespace
}  // namespace zorvane_ui
