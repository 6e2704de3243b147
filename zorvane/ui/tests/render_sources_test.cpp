// The renderer painting real laid-out text and textures of the texture manager.

#include "qt/render_sources.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>

#include <QImage>
#include <QPainter>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui::qt {
namespace {

constexpr Color32 clear{255, 255, 255, 255};
constexpr Color32 green{0, 200, 0, 255};

TEST(RenderSources, PaintLaidOutTextAndManagedTextures) {
    Fonts fonts;
    TextFormat format;
    format.size = 20.0f;
    format.color = {0, 0, 0, 255};
    const auto galley = fonts.layout(LayoutJob::single_section("Mm", format));

    TextureManager textures;
    const TextureId picture = *textures.allocate("green", RgbaImage::filled(2, 2, green));

    FrameShapes frame;
    frame.shapes.push_back({Rect::everything(), {}, TextShape::make({0, 0}, galley)});
    frame.shapes.push_back(
        {Rect::everything(), {}, PictureShape::make(picture, {{40, 0}, {50, 10}})});
    const RgbaImage image =
        render(frame, {60, 30}, 1.0f, clear, ManagedTextures(textures), LaidOutText());

    int ink = 0;
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 35; ++x) ink += image.pixel(x, y) != clear;
    EXPECT_GT(ink, 20);
    EXPECT_EQ(image.pixel(45, 5), green);
    EXPECT_EQ(image.pixel(55, 5), clear);
}

// A window's renderer keeps pictures of text rows from frame to frame; what it paints stays the
// same, with text faded and clipped as shapes ask and the shapes after it in their places.
TEST(RenderSources, AWindowsRendererPaintsTextTheSameFromFrameToFrame) {
    Fonts fonts;
    TextFormat format;
    format.size = 16.0f;
    format.color = {30, 30, 30, 255};
    LayoutJob job = LayoutJob::single_section("rows of text kept from frame to frame", format);
    job.wrap_width = 120.0f;
    const auto galley = fonts.layout(job);
    const float height = galley->size().y;
    ASSERT_GT(galley->rows.size(), 1u);
    ASSERT_LT(height, 60.0f);

    FrameShapes frame;
    frame.shapes.push_back({Rect::everything(), {}, TextShape::make({4.0f, 3.3f}, galley)});
    TextShape faded = TextShape::make({4.0f, 70.0f}, galley);
    faded.opacity = 0.5f;
    frame.shapes.push_back({Rect::everything(), {}, faded});
    const Rect band{{0.0f, 145.0f}, {200.0f, 155.0f}};
    frame.shapes.push_back({band, {}, TextShape::make({4.0f, 140.0f}, galley)});
    frame.shapes.push_back(
        {Rect::everything(), {}, RectShape::filled({{150, 0}, {160, 10}}, {}, green)});

    constexpr float ppp = 1.5f;
    const auto paint = [&](ShapeRenderer& renderer) {
        QImage image(240, 300, QImage::Format_ARGB32_Premultiplied);
        image.fill(Qt::white);
        QPainter painter(&image);
        renderer.paint(painter, frame, ppp, ManagedTextures(TextureManager()), LaidOutText());
        return image;
    };
    ShapeRenderer window;
    const QImage first = paint(window);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(paint(window), first);
    ShapeRenderer another;
    EXPECT_EQ(paint(another), first);

    EXPECT_EQ(first.pixelColor(232, 7), QColor(0, 200, 0));
    int inside = 0, outside = 0;
    for (int y = static_cast<int>((70.0f + height) * ppp) + 2; y < 300; ++y) {
        for (int x = 0; x < 240; ++x) {
            const bool ink = first.pixel(x, y) != qRgb(255, 255, 255);
            const bool in_band = y >= band.min.y * ppp && y < band.max.y * ppp;
            (in_band ? inside : outside) += ink;
        }
    }
    EXPECT_GT(inside, 20);
    EXPECT_EQ(outside, 0);
    // Faded text is lighter than the same text at full strength.
    const auto darkest = [&](int top, int bottom) {
        int value = 255;
        for (int y = top; y < bottom; ++y)
            for (int x = 0; x < 240; ++x) value = std::min(value, qGray(first.pixel(x, y)));
        return value;
    };
    EXPECT_LT(darkest(0, 100), 80);
    EXPECT_GT(darkest(105, static_cast<int>((70.0f + height) * ppp)), 120);
}

TEST(RenderSources, ATextureIsConvertedAgainOnlyWhenItChanges) {
    TextureManager textures;
    const TextureId id = *textures.allocate("t", RgbaImage::filled(1, 1, green));
    const ManagedTextures source(textures);

    const QImage first = source.image(id);
    EXPECT_EQ(source.image(id).cacheKey(), first.cacheKey());
    ASSERT_TRUE(textures.replace(id, RgbaImage::filled(1, 1, clear)));
    EXPECT_NE(source.image(id).cacheKey(), first.cacheKey());
    EXPECT_EQ(source.image(id).pixelColor(0, 0), QColor(255, 255, 255));

    textures.free(id);
    EXPECT_TRUE(source.image(id).isNull());
}

}  // namespace
}  // namespace zorvane_ui::qt
