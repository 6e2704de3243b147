#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane_ui {

// An 8-bit-per-channel colour with straight (not premultiplied) alpha.
struct Color32 {
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    std::uint8_t a = 255;

    friend bool operator==(const Color32&, const Color32&) = default;
};

// What a window shows behind the interface before anything is drawn: the dark panel colour of
// the default style, opaque so that no desktop shows through.
inline constexpr Color32 default_clear_color{27, 27, 27, 255};

// A picture of straight RGBA bytes, four per pixel, rows top to bottom.
struct RgbaImage {
    std::uint32_t width = 0;
    std::uint32_t height = 0;
    std::vector<std::uint8_t> pixels;

    // A picture of one colour.
    static RgbaImage filled(std::uint32_t width, std::uint32_t height, Color32 color) {
        RgbaImage image{width, height, {}};
        image.pixels.reserve(std::size_t{width} * height * 4);
        for (std::size_t i = 0; i < std::size_t{width} * height; ++i)
            image.pixels.insert(image.pixels.end(), {color.r, color.g, color.b, color.a});
        return image;
    }
    // The pixel at column `x` of row `y`, which must lie inside the picture.
    Color32 pixel(std::uint32_t x, std::uint32_t y) const {
        const std::size_t at = (std::size_t{y} * width + x) * 4;
        return {pixels[at], pixels[at + 1], pixels[at + 2], pixels[at + 3]};
    }

    friend bool operator==(const RgbaImage&, const RgbaImage&) = default;
};

}  // namespace zorvane_ui
