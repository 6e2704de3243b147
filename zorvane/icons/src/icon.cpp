#include "zorvane_icons/icon.hpp"

#include <algorithm>
#include <cmath>

namespace zorvane_icons::icon {

std::vector<std::uint8_t> fallback_disc(std::uint32_t side) {
    constexpr std::uint8_t red = 11, green = 110, blue = 102;
    const float centre = static_cast<float>(side) / 2.0f;
    const float radius = centre - 2.0f;

    std::vector<std::uint8_t> pixels(std::size_t{side} * side * 4);
    std::size_t at = 0;
    for (std::uint32_t y = 0; y < side; ++y) {
        for (std::uint32_t x = 0; x < side; ++x) {
            const float dx = static_cast<float>(x) + 0.5f - centre;
            const float dy = static_cast<float>(y) + 0.5f - centre;
            // Coverage of a one-pixel wide edge straddling the circle.
            const float distance = std::sqrt(dx * dx + dy * dy);
            const float coverage = std::clamp(radius - distance + 0.5f, 0.0f, 1.0f);
            pixels[at++] = red;
            pixels[at++] = green;
            pixels[at++] = blue;
            pixels[at++] = static_cast<std::uint8_t>(coverage * 255.0f);
        }
    }
    return pixels;
}

}  // namespace zorvane_icons::icon
