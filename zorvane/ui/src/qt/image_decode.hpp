#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/images.hpp"

// Decoding of encoded pictures with Qt's image readers; the interface of it names no Qt type.
namespace zorvane_ui::qt {

struct DecodedFrame {
    RgbaImage image;
    std::chrono::milliseconds delay{0};  // as the file says; only meaningful in animations
};

struct DecodedPicture {
    std::vector<DecodedFrame> frames;  // never empty
    bool drawn_for_hint = false;       // a vector picture, drawn at the size hint's size
};

struct DecodeLimits {
    std::uint32_t max_side = 8192;
    std::size_t max_frames = 500;
};

// `name` (the address) only helps to tell SVG apart; the content decides otherwise. The error is
// a readable reason.
std::expected<DecodedPicture, std::string> decode_picture(std::span<const std::uint8_t> bytes,
                                                          std::string_view name,
                                                          const SizeHint& hint,
                                                          const DecodeLimits& limits);

// `image` made no larger than `max_side` on either side, its aspect ratio kept.
RgbaImage fit_to_side(RgbaImage image, std::uint32_t max_side);

}  // namespace zorvane_ui::qt
