// The renderer painting real laid-out text and textures of the texture manager.

#include "qt/render_sources.hpp"

#include <gtest/gtest.h>

#include <cstdint>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui::qt {
namespace {

constexpr Color32 clear{255, 255, 255, 255};
constexpr Color32 green{0, 200, 0, 255};

Color32 pixel(const RgbaImage& image, std::uint32_t x, std::uint32_t y) {
    const std::size_t at = (static_cast<std::size_t>(y) * image.width + x) * 4;
    return {image.pixels[at], image.pixels[at + 1], image.pixels[at + 2], image.pixels[at + 3]};
}

RgbaImage solid(std::uint32_t width, std::uint32_t height, Color32 color) {
    RgbaImage image{width, height, {}};
    for (std::uint32_t i = 0; i < width * height; ++i)
        image.pixels.insert(image.pixels.end(), {color.r, color.g, color.b, color.a});
    return image;
}

TEST(RenderSources, PaintLaidOutTextAndManagedTextures) {
    Fonts fonts;
    TextFormat format;
    format.size = 20.0f;
    format.color = {0, 0, 0, 255};
    const auto galley = fonts.layout(LayoutJob::single_section("Mm", format));

    TextureManager textures;
    const TextureId picture = *textures.allocate("green", solid(2, 2, green));

    FrameShapes frame;
    frame.shapes.push_back({Rect::everything(), {}, TextShape::make({0, 0}, galley)});
    frame.shapes.push_back(
        {Rect::everything(), {}, PictureShape::make(picture, {{40, 0}, {50, 10}})});
    const RgbaImage image =
        render(frame, {60, 30}, 1.0f, clear, ManagedTextures(textures), LaidOutText());

    int ink = 0;
    for (std::uint32_t y = 0; y < 30; ++y)
        for (std::uint32_t x = 0; x < 35; ++x) ink += pixel(image, x, y) != clear;
    EXPECT_GT(ink, 20);
    EXPECT_EQ(pixel(image, 45, 5), green);
    EXPECT_EQ(pixel(image, 55, 5), clear);
}

TEST(RenderSources, ATextureIsConvertedAgainOnlyWhenItChanges) {
    TextureManager textures;
    const TextureId id = *textures.allocate("t", solid(1, 1, green));
    const ManagedTextures source(textures);

    const QImage first = source.image(id);
    EXPECT_EQ(source.image(id).cacheKey(), first.cacheKey());
    ASSERT_TRUE(textures.replace(id, solid(1, 1, clear)));
    EXPECT_NE(source.image(id).cacheKey(), first.cacheKey());
    EXPECT_EQ(source.image(id).pixelColor(0, 0), QColor(255, 255, 255));

    textures.free(id);
    EXPECT_TRUE(source.image(id).isNull());
}

}  // namespace
}  // namespace zorvane_ui::qt
