// Pictures of painted text rows: the same pixels as painting the glyphs, kept by content.

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>
#include <QPointF>

#include "qt/galley_paint.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui::qt {
namespace {

constexpr Color32 black{0, 0, 0, 255};

TextFormat format(Color32 color = black) {
    TextFormat f;
    f.size = 15.0f;
    f.color = color;
    return f;
}

struct Canvas {
    float pixels_per_point = 1.0f;
    QPointF origin{3.0, 5.0};  // points; whole device pixels at every scale used here
    double angle = 0.0;
};

// Transparent unless said otherwise: over a transparent pixel the raster engine blends a glyph's
// coverage the same whether it paints into the canvas or into a picture, so any difference is
// one of place or content. Over an opaque one it blends glyphs with gamma correction, which a
// picture's plain blend does not repeat.
QImage blank(QColor background = Qt::transparent) {
    QImage image(320, 260, QImage::Format_ARGB32_Premultiplied);
    image.fill(background);
    return image;
}

void prepare(QPainter& painter, const Canvas& canvas) {
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(canvas.pixels_per_point, canvas.pixels_per_point);
    painter.rotate(canvas.angle);
}

QImage painted_directly(const Galley& galley, const Canvas& canvas,
                        std::optional<Color32> override_color = std::nullopt) {
    QImage image = blank();
    QPainter painter(&image);
    prepare(painter, canvas);
    paint_galley(painter, galley, canvas.origin, override_color);
    return image;
}

// One frame of `pictures`.
QImage painted_kept(RowPictures& pictures, const Galley& galley, const Canvas& canvas,
                    std::optional<Color32> override_color = std::nullopt,
                    QColor background = Qt::transparent) {
    QImage image = blank(background);
    pictures.begin_frame();
    QPainter painter(&image);
    prepare(painter, canvas);
    pictures.paint(painter, galley, canvas.origin, override_color, image.rect());
    return image;
}

int differing_pixels(const QImage& a, const QImage& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x) count += a.pixel(x, y) != b.pixel(x, y);
    return count;
}

int inked_pixels(const QImage& image) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) count += qAlpha(image.pixel(x, y)) != 0;
    return count;
}

std::size_t rows_with_ink(const Galley& galley) {
    std::size_t count = 0;
    for (const Row& row : galley.rows) count += row.glyph_end > row.glyph_begin;
    return count;
}

LayoutJob wrapped(std::string text, float width) {
    LayoutJob job = LayoutJob::single_section(std::move(text), format());
    job.wrap_width = width;
    return job;
}

LayoutJob sectioned() {
    LayoutJob job;
    job.append("red ", format({200, 0, 0, 255}));
    job.append("hidden ", format({0, 0, 0, 0}));
    job.append("half blue\n", format({0, 0, 255, 128}));
    job.append("green on the next row", format({0, 150, 0, 255}));
    return job;
}

LayoutJob decorated() {
    TextFormat marked = format();
    marked.background = {255, 230, 0, 255};
    TextFormat lined = format({40, 40, 160, 255});
    lined.underline = true;
    TextFormat struck = format();
    struck.strikethrough = true;
    struck.italic = true;
    LayoutJob job;
    job.append("plain ", format());
    job.append("marked text\n", marked);
    job.append("underlined ", lined);
    job.append("struck through", struck);
    job.append("\nmarked again", marked);
    return job;
}

LayoutJob right_to_left() {
    LayoutJob job = wrapped(
        "\u0645\u0631\u062d\u0628\u0627 \u0628\u0627\u0644\u0639\u0627\u0644\u0645\u060c "
        "\u0643\u064a\u0641 \u062d\u0627\u0644\u0643 \u0627\u0644\u064a\u0648\u0645\u061f "
        "and some latin \u05e9\u05dc\u05d5\u05dd",
        170.0f);
    return job;
}

struct Case {
    std::string name;
    LayoutJob job;
    Canvas canvas;
    std::optional<Color32> override_color;
};

std::vector<Case> cases() {
    const std::string latin =
        "We could meet at the station at nine and take the early train, "
        "if the weather holds.\nBring the tickets.";
    return {
        {"plain wrapped rows", wrapped(latin, 180.0f), {}, std::nullopt},
        {"plain rows at one and a half pixels a point",
         wrapped(latin, 180.0f),
         {1.5f, {2, 4}},
         std::nullopt},
        {"plain rows at two pixels a point", wrapped(latin, 120.0f), {2.0f, {1, 1}}, std::nullopt},
        {"coloured sections, one of them invisible", sectioned(), {}, std::nullopt},
        {"an override colour", sectioned(), {}, Color32{90, 0, 90, 255}},
        {"backgrounds, underlines and strike-throughs", decorated(), {}, std::nullopt},
        {"decorations at one and a half pixels a point", decorated(), {1.5f, {2, 2}}, std::nullopt},
        {"colour emoji",
         wrapped("snacks \U0001F600\U0001F44D\U0001F3FD\U0001F389 and tickets \U0001F3AB", 140.0f),
         {},
         std::nullopt},
        {"right to left", right_to_left(), {}, std::nullopt},
        {"marks stacked above and below",
         wrapped("a\u0301\u0301\u0301 n\u0303\u0308 q\u0323\u0324\u0325 \u1ec7", 200.0f),
         {},
         std::nullopt},
        {"CJK",
         wrapped("\u4f60\u597d\uff0c\u4e16\u754c\u3002\u4eca\u5929\u5929\u6c14\u5f88\u597d\u3002"
                 "\u3053\u3093\u306b\u3061\u306f\u3001\u5143\u6c17\u3067\u3059\u304b\uff1f",
                 120.0f),
         {},
         std::nullopt},
    };
}

TEST(RowPictures, RowsFromPicturesHaveThePixelsOfTheirGlyphsPaintedDirectly) {
    Fonts fonts;
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        const auto galley = fonts.layout(c.job);
        const QImage direct = painted_directly(*galley, c.canvas, c.override_color);
        ASSERT_GT(inked_pixels(direct), 50);

        RowPictures pictures;
        // Painted directly when first seen, then pictured, then from the pictures.
        for (int frame = 0; frame < 3; ++frame) {
            SCOPED_TRACE(frame);
            EXPECT_EQ(differing_pixels(painted_kept(pictures, *galley, c.canvas, c.override_color),
                                       direct),
                      0);
        }
        const auto counts = pictures.counts();
        EXPECT_EQ(counts.direct, rows_with_ink(*galley));
        EXPECT_EQ(counts.made, rows_with_ink(*galley));
        EXPECT_EQ(counts.hits, rows_with_ink(*galley));
        EXPECT_GT(counts.bytes, 0u);
    }
}

TEST(RowPictures, ARowLooksTheSameBeforeAndAfterItIsPictured) {
    Fonts fonts;
    const auto galley = fonts.layout(decorated());
    RowPictures pictures;
    const QImage first = painted_kept(pictures, *galley, {}, std::nullopt, Qt::white);
    for (int frame = 1; frame < 3; ++frame)
        EXPECT_EQ(
            differing_pixels(painted_kept(pictures, *galley, {}, std::nullopt, Qt::white), first),
            0);
    EXPECT_EQ(pictures.counts().made, rows_with_ink(*galley));
}

TEST(RowPictures, AnEditedTextFindsThePicturesOfItsUnchangedRows) {
    Fonts fonts;
    std::string text;
    for (int i = 0; i < 8; ++i) text += "paragraph number " + std::to_string(i) + " of the text\n";
    text += "the last one";
    const auto before = fonts.layout(LayoutJob::single_section(text, format()));
    ASSERT_EQ(before->rows.size(), 9u);

    RowPictures pictures;
    painted_kept(pictures, *before, {});
    painted_kept(pictures, *before, {});
    ASSERT_EQ(pictures.counts().made, 9u);

    // A character typed into the fourth paragraph: its row is new, every other row is the same.
    std::string edited = text;
    edited.insert(edited.find("number 3") + 8, "x");
    const auto after = fonts.layout(LayoutJob::single_section(edited, format()));
    ASSERT_NE(after, before);
    auto last = pictures.counts();
    const QImage shown = painted_kept(pictures, *after, {});
    EXPECT_EQ(differing_pixels(shown, painted_directly(*after, {})), 0);
    auto now = pictures.counts();
    EXPECT_EQ(now.hits - last.hits, 8u);
    EXPECT_EQ(now.direct - last.direct, 1u);
    EXPECT_EQ(now.made - last.made, 0u);

    // Scrolled by a fraction of a pixel: the origin snaps to a whole pixel, the rows find their
    // pictures, and the edited row, seen before, gets one.
    last = now;
    painted_kept(pictures, *after, {1.0f, {3.0, 12.4}});
    now = pictures.counts();
    EXPECT_EQ(now.hits - last.hits, 8u);
    EXPECT_EQ(now.made - last.made, 1u);

    // Another colour is another picture.
    last = now;
    painted_kept(pictures, *after, {}, Color32{0, 0, 200, 255});
    now = pictures.counts();
    EXPECT_EQ(now.hits - last.hits, 0u);
    EXPECT_EQ(now.direct - last.direct, 9u);
}

TEST(RowPictures, PicturesNotPaintedForAFewFramesAreDropped) {
    Fonts fonts;
    const auto kept = fonts.layout(wrapped("kept on screen, row after row of it", 90.0f));
    const auto gone = fonts.layout(LayoutJob::single_section("scrolled away", format()));

    RowPictures pictures;
    for (int frame = 0; frame < 2; ++frame) {
        painted_kept(pictures, *kept, {});
        painted_kept(pictures, *gone, {1.0f, {3, 200}});
    }
    const auto both = pictures.counts();
    ASSERT_EQ(both.pictures, rows_with_ink(*kept) + 1);

    for (std::uint64_t frame = 0; frame < RowPictures::lifetime; ++frame)
        painted_kept(pictures, *kept, {});
    EXPECT_EQ(pictures.counts().pictures, both.pictures);
    painted_kept(pictures, *kept, {});
    const auto after = pictures.counts();
    EXPECT_EQ(after.pictures, rows_with_ink(*kept));
    EXPECT_LT(after.bytes, both.bytes);

    for (std::uint64_t frame = 0; frame <= RowPictures::lifetime; ++frame) pictures.begin_frame();
    EXPECT_EQ(pictures.counts().pictures, 0u);
    EXPECT_EQ(pictures.counts().bytes, 0u);
}

TEST(RowPictures, RotatedTextAndRowsBeyondTheBudgetArePaintedDirectly) {
    Fonts fonts;
    const auto galley =
        fonts.layout(wrapped("a few rows of text to paint, wrapped narrowly", 100.0f));

    const Canvas rotated{1.0f, {40, 20}, 30.0};
    RowPictures pictures;
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(differing_pixels(painted_kept(pictures, *galley, rotated),
                                   painted_directly(*galley, rotated)),
                  0);
    EXPECT_EQ(pictures.counts().hits + pictures.counts().made + pictures.counts().direct, 0u);

    RowPictures small(256);
    for (int frame = 0; frame < 3; ++frame)
        EXPECT_EQ(differing_pixels(painted_kept(small, *galley, {}), painted_directly(*galley, {})),
                  0);
    EXPECT_EQ(small.counts().made, 0u);
    EXPECT_EQ(small.counts().direct, 3 * rows_with_ink(*galley));
    EXPECT_EQ(small.counts().bytes, 0u);
}

}  // namespace
}  // namespace zorvane_ui::qt
