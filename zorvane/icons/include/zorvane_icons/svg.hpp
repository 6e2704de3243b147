#pragma once

#include <cstdint>
#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

namespace zorvane_icons::svg {

enum class SvgError : std::uint8_t {
    InvalidSide,       // the side is 0
    Parse,             // the text is not an SVG document that can be read
    OutsideFile,       // the document links an image from outside itself
    NeedsApplication,  // the document draws text or images, and no QGuiApplication runs
    Render,            // no image of that side could be made or painted
};

std::string to_string(SvgError error);

// Renders the SVG document `svg_text` into a `side` x `side` square (a non-square document keeps
// its proportions and is centred) and returns its pixels as straight, not premultiplied, RGBA
// bytes, row by row from the top: side * side * 4 bytes.
//
// Shapes render anywhere; text needs the fonts of a running QGuiApplication, so a document with
// text or images is refused while none runs. Images must be embedded as data: addresses: a
// document never makes the renderer read a file.
std::expected<std::vector<std::uint8_t>, SvgError> rasterize(std::string_view svg_text,
                                                             std::uint32_t side);

}  // namespace zorvane_icons::svg

template <>
struct fmt::formatter<zorvane_icons::svg::SvgError> : fmt::formatter<std::string_view> {
    auto format(zorvane_icons::svg::SvgError error, format_context& ctx) const {
        return fmt::formatter<std::string_view>::format(zorvane_icons::svg::to_string(error), ctx);
    }
};
