#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace zorvane_icons {

// The program's own application icon: an SVG document with a 512 x 512 view box.
std::string_view app_icon_svg();

namespace icon {

// A `side` x `side` RGBA image (straight alpha, row by row) of a disc in the application's
// colour with a one-pixel soft edge on a transparent square: the window icon when the SVG icon
// cannot be rendered.
std::vector<std::uint8_t> fallback_disc(std::uint32_t side);

}  // namespace icon
}  // namespace zorvane_icons
