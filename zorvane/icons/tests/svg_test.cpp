#include "zorvane_icons/svg.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include <QBuffer>
#include <QByteArray>
#include <QColor>
#include <QImage>

#include "gui_application.hpp"
#include "zorvane_icons/icon.hpp"

namespace zorvane_icons::svg {
namespace {

using Pixel = std::array<std::uint8_t, 4>;

Pixel pixel_at(const std::vector<std::uint8_t>& rgba, std::uint32_t side, std::uint32_t x,
               std::uint32_t y) {
    const std::size_t at = (std::size_t{y} * side + x) * 4;
    return {rgba[at], rgba[at + 1], rgba[at + 2], rgba[at + 3]};
}

TEST(Rasterize, TheAppIconIsABubbleOnATransparentSquare) {
    const auto rgba = rasterize(app_icon_svg(), 128);
    ASSERT_TRUE(rgba.has_value()) << to_string(rgba.error());
    ASSERT_EQ(rgba->size(), std::size_t{128} * 128 * 4);

    EXPECT_EQ(pixel_at(*rgba, 128, 64, 64)[3], 255);
    EXPECT_EQ(pixel_at(*rgba, 128, 64, 20), (Pixel{11, 110, 102, 255}));  // inside the bubble
    for (auto [x, y] : {std::pair{0u, 0u}, {127u, 0u}, {0u, 127u}, {127u, 127u}}) {
        SCOPED_TRACE(testing::Message() << x << "," << y);
        EXPECT_EQ(pixel_at(*rgba, 128, x, y)[3], 0);
    }
}

TEST(Rasterize, PixelsComeBackWithStraightAlpha) {
    constexpr std::string_view half_opaque =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 10">)svg"
        R"svg(<rect width="10" height="10" fill="rgb(11,110,102)" fill-opacity="0.5"/></svg>)svg";
    const auto rgba = rasterize(half_opaque, 16);
    ASSERT_TRUE(rgba.has_value());
    const Pixel p = pixel_at(*rgba, 16, 8, 8);
    EXPECT_NEAR(p[3], 128, 1);
    // Premultiplied values would be about half of these.
    EXPECT_NEAR(p[0], 11, 1);
    EXPECT_NEAR(p[1], 110, 1);
    EXPECT_NEAR(p[2], 102, 1);
}

TEST(Rasterize, ScalesTheDocumentIntoTheSquareKeepingItsProportions) {
    // A 2:1 document filled edge to edge: centred, with transparent bands above and below.
    constexpr std::string_view wide =
        R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 20 10">)svg"
        R"svg(<rect width="20" height="10" fill="#000"/></svg>)svg";
    const auto rgba = rasterize(wide, 40);
    ASSERT_TRUE(rgba.has_value());
    for (std::uint32_t y : {0u, 9u, 30u, 39u}) EXPECT_EQ(pixel_at(*rgba, 40, 20, y)[3], 0) << y;
    for (std::uint32_t y : {10u, 20u, 29u}) EXPECT_EQ(pixel_at(*rgba, 40, 0, y)[3], 255) << y;
    for (std::uint32_t y : {10u, 20u, 29u}) EXPECT_EQ(pixel_at(*rgba, 40, 39, y)[3], 255) << y;
}

TEST(Rasterize, RejectsWhatItCannotRender) {
    struct Case {
        std::string_view text;
        std::uint32_t side;
        SvgError error;
    };
    const Case cases[] = {
        {"", 16, SvgError::Parse},
        {"not an image", 16, SvgError::Parse},
        {"<svg xmlns=\"http://www.w3.org/2000/svg\"><rect", 16, SvgError::Parse},
        {"\x89PNG\r\n\x1a\n", 16, SvgError::Parse},
        {app_icon_svg(), 0, SvgError::InvalidSide},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const auto rgba = rasterize(c.text, c.side);
        ASSERT_FALSE(rgba.has_value());
        EXPECT_EQ(rgba.error(), c.error);
    }
}

std::string with_image(std::string_view attributes) {
    return std::string(R"svg(<svg xmlns="http://www.w3.org/2000/svg" )svg"
                       R"svg(xmlns:xlink="http://www.w3.org/1999/xlink" viewBox="0 0 4 4">)svg"
                       R"svg(<image width="4" height="4" )svg") +
           std::string(attributes) + "/></svg>";
}

std::string red_png_data_address() {
    QImage red(4, 4, QImage::Format_RGBA8888);
    red.fill(QColor(255, 0, 0));
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    red.save(&buffer, "PNG");
    return "data:image/png;base64," + png.toBase64().toStdString();
}

TEST(Rasterize, NeverReadsAFileTheDocumentLinks) {
    const std::string cases[] = {
        R"(xlink:href="/usr/share/pixmaps/debian-logo.png")",
        R"(xlink:href="file:///usr/share/pixmaps/debian-logo.png")",
        R"(xlink:href="icon.png")",
        R"(href="icon.png")",
        R"(xmlns:l="http://www.w3.org/1999/xlink" l:href="icon.png")",  // any prefix
    };
    for (const auto& attributes : cases) {
        SCOPED_TRACE(attributes);
        const auto rgba = rasterize(with_image(attributes), 4);
        ASSERT_FALSE(rgba.has_value());
        EXPECT_EQ(rgba.error(), SvgError::OutsideFile);
    }

    const auto embedded = rasterize(with_image("xlink:href=\"" + red_png_data_address() + "\""), 4);
    ASSERT_TRUE(embedded.has_value()) << to_string(embedded.error());
    EXPECT_EQ(pixel_at(*embedded, 4, 2, 2), (Pixel{255, 0, 0, 255}));
}

TEST(RasterizeDeathTest, WithoutAGuiApplicationRefusesTextButDrawsShapes) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Qt would abort the process at the first font lookup; the child exits 0 only if refused.
    EXPECT_EXIT(
        {
            end_gui_application();
            constexpr std::string_view text =
                R"svg(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 40 40">)svg"
                R"svg(<text x="0" y="20">Hi</text></svg>)svg";
            const auto refused = rasterize(text, 40);
            const auto shapes = rasterize(app_icon_svg(), 16);
            const bool ok = !refused && refused.error() == SvgError::NeedsApplication && shapes;
            std::exit(ok ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace zorvane_icons::svg
