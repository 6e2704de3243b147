#include "zorvane_ui/layout.hpp"
#include "test_events.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane_ui {
namespace {

using namespace test_events;

struct PlaceCase {
    std::string what;
    Layout layout;
    std::vector<Vec2> sizes;
    std::vector<Rect> placed;
};

TEST(Placer, PlacesItemsByDirectionWrapAlignmentAndJustify) {
    const Rect space = r(0, 0, 100, 50);
    const std::vector<Vec2> two{{10, 5}, {20, 8}};
    const std::vector<PlaceCase> cases{
        {"left to right", Layout::left_to_right(), two, {r(0, 0, 10, 5), r(12, 0, 32, 8)}},
        {"right to left", Layout::right_to_left(), two, {r(90, 0, 100, 5), r(68, 0, 88, 8)}},
        {"top down", Layout::top_down(), two, {r(0, 0, 10, 5), r(0, 8, 20, 16)}},
        {"bottom up", Layout::bottom_up(), two, {r(0, 45, 10, 50), r(0, 34, 20, 42)}},
        {"wrapping to a second row below the tallest item",
         Layout::left_to_right().with_main_wrap(true),
         {{40, 5}, {40, 8}, {40, 5}},
         {r(0, 0, 40, 5), r(42, 0, 82, 8), r(0, 11, 40, 16)}},
        {"wrapping columns go rightwards",
         Layout::top_down().with_main_wrap(true),
         {{10, 30}, {6, 30}},
         {r(0, 0, 10, 30), r(12, 0, 18, 30)}},
        {"an item too large for an empty row stays on it",
         Layout::left_to_right().with_main_wrap(true),
         {{150, 5}},
         {r(0, 0, 150, 5)}},
        {"centred across", Layout::top_down(Align::Center), {{10, 5}}, {r(45, 0, 55, 5)}},
        {"at the far side across",
         Layout::left_to_right(Align::Max),
         {{10, 5}},
         {r(0, 45, 10, 50)}},
        {"justified across",
         Layout::top_down().with_cross_justify(true),
         two,
         {r(0, 0, 100, 5), r(0, 8, 100, 16)}},
        {"centred along the rest of the main axis",
         Layout::left_to_right().with_main_align(Align::Center),
         {{10, 5}},
         {r(45, 0, 55, 5)}},
        {"at the far end of the main axis, right to left",
         Layout::right_to_left().with_main_align(Align::Max),
         {{10, 5}},
         {r(0, 0, 10, 5)}},
    };
    for (const PlaceCase& c : cases) {
        SCOPED_TRACE(c.what);
        Placer placer(space, c.layout, {2, 3});
        std::vector<Rect> placed;
        Rect used = Rect::nothing();
        for (const Vec2 size : c.sizes) {
            placed.push_back(placer.allocate(size));
            used = used.union_with(placed.back());
        }
        EXPECT_EQ(placed, c.placed);
        EXPECT_EQ(placer.min_rect(), used);
    }
}

TEST(Placer, TheSpaceLeftShrinksAlongTheMainAxisAndSpacesAdvanceTheCursor) {
    Placer down(r(0, 0, 100, 50), Layout::top_down(), {2, 3});
    EXPECT_EQ(down.available_rect(), r(0, 0, 100, 50));
    EXPECT_EQ(down.min_rect(), Rect::nothing());
    down.allocate({10, 10});
    EXPECT_EQ(down.available_rect(), r(0, 13, 100, 50));
    down.add_space(7);
    EXPECT_EQ(down.allocate({10, 5}), r(0, 20, 10, 25));
    down.allocate({10, 40});  // past the end: nothing is left, never less
    EXPECT_EQ(down.available_size(), (Vec2{100, 0}));

    Placer leftwards(r(0, 0, 100, 50), Layout::right_to_left(), {2, 3});
    leftwards.advance_past(r(70, 0, 100, 10));
    EXPECT_EQ(leftwards.available_rect(), r(0, 0, 68, 50));
    leftwards.advance_past(Rect::nothing());  // a piece that used nothing moves nothing
    EXPECT_EQ(leftwards.available_rect(), r(0, 0, 68, 50));
}

}  // namespace
}  // namespace zorvane_ui
