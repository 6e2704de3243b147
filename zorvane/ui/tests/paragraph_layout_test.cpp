#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>

#include "qt/galley_paint.hpp"
#include "qt/text_layout.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

constexpr float unlimited = std::numeric_limits<float>::infinity();

TextFormat sized(float size) {
    TextFormat f;
    f.size = size;
    f.color = Color32{20, 20, 20, 255};
    return f;
}

LayoutJob plain(std::string text, float wrap_width = unlimited, HAlign align = HAlign::Left) {
    LayoutJob job = LayoutJob::single_section(std::move(text), sized(16.0f));
    job.wrap_width = wrap_width;
    job.halign = align;
    return job;
}

// Sections that cross line feeds, leave gaps, change size where a line feed is, and draw lines
// and backgrounds.
LayoutJob sectioned() {
    LayoutJob job;
    job.text = "small \u4f60\u597d\nBIG start\n\nunder lined\ttab\nend";
    TextFormat big = sized(28.0f);
    big.valign = VAlign::Center;
    TextFormat lined = sized(14.0f);
    lined.underline = true;
    lined.background = Color32{200, 220, 250, 255};
    TextFormat tall = sized(12.0f);
    tall.line_height = 40.0f;
    tall.strikethrough = true;
    job.sections = {
        {2, 8, sized(12.0f)},  // bytes 0 and 1 take this section, as the first
        {12, 24, big},         // its first line feed ends the row above; the next two in it
        {26, 30, lined},       // a gap before, which takes the big section
        {34, job.text.size() - 1, tall},
    };
    job.wrap_width = 140.0f;
    return job;
}

struct Case {
    std::string_view name;
    LayoutJob job;
};

std::vector<Case> cases() {
    LayoutJob indented =
        plain("first paragraph that wraps\nsecond one wraps too\nthird", 120.0f, HAlign::Right);
    indented.first_row_indent = 30.0f;
    LayoutJob anywhere =
        plain("abcdefghijklmnopqrstuvwxyz\n\U0001F600\U0001F44D\U0001F3FD ok", 90.0f);
    anywhere.break_anywhere = true;
    LayoutJob unsectioned;
    unsectioned.text = "no sections\nat all";
    return {
        {"latin with empty paragraphs", plain("alpha beta gamma delta\n\nepsilon zeta\n", 100.0f)},
        {"a line feed first and last", plain("\nmiddle\n")},
        {"an arabic paragraph in a latin text",
         plain("Hello there, friend\n\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627"
               "\u0644\u0645 \u0643\u064a\u0641 \u062d\u0627\u0644\u0643\n\u4f60\u597d\uff0c\u4e16"
               "\u754c",
               110.0f)},
        {"a text read from the right, aligned with its widest row",
         plain("\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\nshort\n"
               "a longer latin row")},
        {"centred without wrapping",
         plain("short\nmuch longer row here\nmid", unlimited, HAlign::Center)},
        {"right-aligned with an indent", indented},
        {"broken anywhere, with emoji", anywhere},
        {"sections across line feeds", sectioned()},
        {"no sections", unsectioned},
    };
}

// Paints a galley into a picture of its own, for comparing what two galleys draw.
QImage painted(const Galley& galley) {
    QImage image(240, 320, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint_galley(painter, galley, QPointF(4.0, 4.0), std::nullopt);
    painter.end();
    return image;
}

class ParagraphLayout : public ::testing::Test {
  protected:
    // The job laid out whole, as a text of one paragraph is.
    std::shared_ptr<const Galley> whole(const LayoutJob& job) {
        fonts.metrics(TextFormat{});  // hands the fonts to the text engine
        if (!engine) engine = qt::make_text_engine(fonts.definitions());
        return qt::layout_galley(*engine, job);
    }

    Fonts fonts;
    std::shared_ptr<const qt::TextEngine> engine;
};

TEST_F(ParagraphLayout, AStitchedGalleyEqualsTheWholeLayout) {
    for (const auto& c : cases()) {
        SCOPED_TRACE(c.name);
        ASSERT_FALSE(qt::split_paragraphs(c.job).empty());
        const auto expected = whole(c.job);
        const auto stitched = fonts.layout(c.job);
        EXPECT_EQ(stitched->rows, expected->rows);
        EXPECT_EQ(stitched->rect, expected->rect);
        EXPECT_EQ(stitched->elided, expected->elided);
        ASSERT_EQ(stitched->glyphs.size(), expected->glyphs.size());
        for (std::size_t i = 0; i < expected->glyphs.size(); ++i) {
            SCOPED_TRACE(i);
            const Glyph& a = stitched->glyphs[i];
            const Glyph& b = expected->glyphs[i];
            EXPECT_EQ(a.chr, b.chr);
            EXPECT_EQ(a.pos, b.pos);
            EXPECT_EQ(a.advance, b.advance);
            EXPECT_EQ(a.ascent, b.ascent);
            EXPECT_EQ(a.descent, b.descent);
            EXPECT_EQ(a.byte_offset, b.byte_offset);
            EXPECT_EQ(a.section, b.section);
            EXPECT_EQ(a.rtl, b.rtl);
            EXPECT_EQ(a.cluster_start, b.cluster_start);
        }
        for (std::size_t byte = 0; byte <= c.job.text.size(); ++byte) {
            SCOPED_TRACE(byte);
            EXPECT_EQ(stitched->row_of(byte), expected->row_of(byte));
            EXPECT_EQ(stitched->cursor_rect(byte), expected->cursor_rect(byte));
        }
        for (float y = -5.0f; y < expected->rect.max.y + 5.0f; y += 7.0f)
            for (float x = -5.0f; x < expected->rect.max.x + 5.0f; x += 3.0f)
                EXPECT_EQ(stitched->byte_at({x, y}), expected->byte_at({x, y}));
        EXPECT_EQ(painted(*stitched), painted(*expected));
    }
}

TEST_F(ParagraphLayout, JobsThatCountRowsOrHaveOneParagraphAreLaidOutWhole) {
    LayoutJob limited = plain("one\ntwo\nthree");
    limited.max_rows = 2;
    EXPECT_TRUE(qt::split_paragraphs(limited).empty());
    EXPECT_TRUE(qt::split_paragraphs(plain("no line feed")).empty());

    const auto galley = fonts.layout(limited);
    EXPECT_EQ(galley->rows, whole(limited)->rows);
    EXPECT_TRUE(galley->elided);
}

TEST_F(ParagraphLayout, AnEditShapesOnlyTheParagraphItTouches) {
    const std::vector<std::string> paragraphs{
        "We could meet at the station at nine.",
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645",
        "\u4f60\u597d\uff0c\u4e16\u754c\u3002",
        "",
        "Bring snacks \U0001F600 please.",
    };
    const auto text_of = [&](std::size_t edited, std::string_view typed) {
        std::string text;
        for (std::size_t i = 0; i < paragraphs.size(); ++i) {
            if (i > 0) text += '\n';
            text += paragraphs[i];
            if (i == edited) text += typed;
        }
        return plain(std::move(text), 200.0f);
    };
    const auto shaped_by = [&](const LayoutJob& job) {
        const std::uint64_t before = fonts.paragraphs_shaped();
        fonts.layout(job);
        return fonts.paragraphs_shaped() - before;
    };

    EXPECT_EQ(shaped_by(text_of(0, "")), paragraphs.size());
    fonts.end_frame();
    // Frames that show the text unchanged keep its paragraphs as well.
    EXPECT_EQ(shaped_by(text_of(0, "")), 0u);
    fonts.end_frame();
    EXPECT_EQ(shaped_by(text_of(0, "")), 0u);
    fonts.end_frame();
    EXPECT_EQ(shaped_by(text_of(2, "x")), 1u);
    fonts.end_frame();
    EXPECT_EQ(shaped_by(text_of(2, "xy")), 1u);
    fonts.end_frame();
    // A frame without the text lets its paragraphs go.
    fonts.end_frame();
    EXPECT_EQ(shaped_by(text_of(2, "xy")), paragraphs.size());
}

}  // namespace
}  // namespace zorvane_ui
