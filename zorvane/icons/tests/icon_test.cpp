#include "zorvane_icons/icon.hpp"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zorvane_icons::icon {
namespace {

std::uint8_t alpha_at(const std::vector<std::uint8_t>& rgba, std::uint32_t side, std::uint32_t x,
                      std::uint32_t y) {
    return rgba[(std::size_t{y} * side + x) * 4 + 3];
}

TEST(FallbackDisc, IsTheAppColourEverywhere) {
    for (std::uint32_t side : {0u, 1u, 3u, 8u, 128u}) {
        SCOPED_TRACE(side);
        const auto rgba = fallback_disc(side);
        ASSERT_EQ(rgba.size(), std::size_t{side} * side * 4);
        for (std::size_t i = 0; i < rgba.size(); i += 4) {
            ASSERT_EQ(rgba[i], 11);
            ASSERT_EQ(rgba[i + 1], 110);
            ASSERT_EQ(rgba[i + 2], 102);
        }
    }
}

TEST(FallbackDisc, AlphaIsTheCoverageOfADiscTwoPixelsInsideTheSquare) {
    struct Case {
        std::uint32_t side;
        std::uint32_t x;
        std::uint32_t y;
        std::uint8_t alpha;
    };
    const Case cases[] = {
        {8, 3, 3, 255},       // centre
        {8, 4, 4, 255},       // centre
        {8, 2, 3, 234},       // edge: 0.919 coverage
        {8, 5, 4, 234},       // edge
        {8, 2, 2, 96},        // 96.56 is cut, not rounded
        {8, 1, 3, 0},         // just outside
        {8, 0, 0, 0},         // corner
        {8, 7, 7, 0},         // corner
        {128, 64, 64, 255},   // centre
        {128, 63, 2, 254},    // top edge
        {128, 125, 64, 254},  // right edge
        {128, 56, 2, 138},    // 138.81 is cut
        {128, 12, 29, 130},   // 130.59 is cut
        {128, 64, 1, 0},      // one row above the edge
        {128, 0, 0, 0},       // corner
        {128, 127, 127, 0},   // corner
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.side << ": " << c.x << "," << c.y);
        EXPECT_EQ(alpha_at(fallback_disc(c.side), c.side, c.x, c.y), c.alpha);
    }
}

TEST(FallbackDisc, TooSmallForADiscIsTransparent) {
    for (std::uint32_t side : {1u, 2u, 3u, 4u}) {
        const auto rgba = fallback_disc(side);
        for (std::uint32_t y = 0; y < side; ++y)
            for (std::uint32_t x = 0; x < side; ++x) EXPECT_EQ(alpha_at(rgba, side, x, y), 0);
    }
}

}  // namespace
}  // namespace zorvane_icons::icon
