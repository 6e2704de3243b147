#include "zorvane_ui/scroll_area.hpp"

#include <cstdint>
#include <map>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

Event wheel(float dy) {
    return event::MouseWheel{MouseWheelUnit::Point, {0.0f, dy}, {}};
}
Event move_to(float x, float y) {
    return move({x, y});
}
Event button(float x, float y, bool pressed) {
    return test_events::button({x, y}, pressed);
}

// Frames of an 800 x 600 screen whose root Ui has no spacing; `build` lays out each.
struct Screen {
    Context ctx;
    double time = 1.0;
    FrameOutput last;

    template <class Build>
    void frame(std::vector<Event> events, Build&& build, double dt = 1.0) {
        RawInput input;
        input.time = time += dt;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        Ui ui(ctx, LayerId::background(), Id::make("root"), r(0, 0, 800, 600));
        ui.set_spacing({0, 0});
        build(ui);
        last = ctx.end_frame();
    }
    bool repaint_asked() const {
        return last.viewport_output.at(last.viewport_id).repaint_delay == Duration::zero();
    }
};

// A vertical area 200 high over a block of content 100 x `height`; gives the area's output
// and where the content's top was on screen.
struct Tall {
    float height = 1000.0f;
    ScrollArea area = ScrollArea::vertical().max_height(200.0f);
    std::optional<ScrollAreaOutput<float>> out;

    void operator()(Ui& ui) {
        out = area.show(ui, [&](Ui& content) {
            return content.allocate_space({100, height}).min.y;
        });
    }
    float offset() const { return out->state.offset.y; }
    float content_top() const { return out->inner; }
};

TEST(ScrollArea, TheWheelMovesTheContentWithinItsEndsWhileThePointerIsOverIt) {
    Screen screen;
    Tall tall;
    screen.frame({move_to(50, 50)}, tall);
    EXPECT_EQ(tall.out->inner_rect, r(0, 0, 100, 200)) << "shrunk to the content's width";
    EXPECT_EQ(tall.out->content_size, (Vec2{100, 1000}));

    struct Step {
        float wheel;
        float offset;
        float top_shown;  // the offset of the frame before: input moves the next frame
    };
    const Step steps[] = {{-300, 300, 0}, {-600, 800, -300}, {200, 600, -800}, {1000, 0, -600}};
    for (const Step& step : steps) {
        std::optional<Vec2> left;
        screen.frame({wheel(step.wheel)}, [&](Ui& ui) {
            tall(ui);
            left = ui.ctx().input().smooth_scroll_delta;
        });
        EXPECT_EQ(tall.offset(), step.offset) << step.wheel;
        EXPECT_EQ(tall.content_top(), step.top_shown) << step.wheel;
        EXPECT_EQ(*left, Vec2{}) << "taken, also what went past the end";
        EXPECT_TRUE(screen.repaint_asked()) << "the move shows in the next frame";
    }

    // Away from the area the wheel is left alone.
    std::optional<Vec2> left;
    screen.frame({move_to(400, 400), wheel(-50)}, [&](Ui& ui) {
        tall(ui);
        left = ui.ctx().input().smooth_scroll_delta;
    });
    EXPECT_EQ(tall.offset(), 0.0f);
    EXPECT_EQ(*left, (Vec2{0, -50}));
}

TEST(ScrollArea, AHorizontalAreaTakesOnlySidewaysMovesAndNoneWhenDisabled) {
    Screen screen;
    bool enabled = true;
    std::optional<ScrollAreaOutput<void>> out;
    const auto build = [&](Ui& ui) {
        out = ScrollArea::horizontal().max_width(300).enable_scrolling(enabled).show(
            ui, [](Ui& content) {
                content.allocate_space({1000, 50});
            });
    };
    screen.frame({move_to(100, 20)}, build);
    EXPECT_EQ(out->inner_rect, r(0, 0, 300, 50));

    struct Step {
        bool enabled;
        Vec2 wheel;
        float offset;
        Vec2 left;
    };
    const Step steps[] = {
        {true, {-100, -30}, 100, {0, -30}},  // the vertical part goes on
        {true, {-900, 0}, 700, {}},
        {false, {50, 0}, 700, {50, 0}},
    };
    for (const Step& step : steps) {
        enabled = step.enabled;
        std::optional<Vec2> left;
        screen.frame({event::MouseWheel{MouseWheelUnit::Point, step.wheel, {}}}, [&](Ui& ui) {
            build(ui);
            left = ui.ctx().input().smooth_scroll_delta;
        });
        EXPECT_EQ(out->state.offset, (Vec2{step.offset, 0})) << step.wheel.x;
        EXPECT_EQ(*left, step.left) << step.wheel.x;
    }
}

TEST(ScrollArea, NestedAreasTheInnerOneUnderThePointerTakesTheWheel) {
    Screen screen;
    std::optional<ScrollAreaOutput<void>> outer;
    std::optional<ScrollAreaOutput<void>> inner;
    float inner_height = 500;
    const auto build = [&](Ui& ui) {
        outer = ScrollArea::vertical().max_height(300).id_salt("outer").show(ui, [&](Ui& content) {
            content.allocate_space({200, 50});
            inner = ScrollArea::vertical().max_height(100).auto_shrink(false).id_salt("inner").show(
                content, [&](Ui& list) {
                    list.allocate_space({200, inner_height});
                });
            content.allocate_space({200, 1000});
        });
    };
    screen.frame({move_to(20, 100)}, build);
    EXPECT_EQ(inner->inner_rect, r(0, 50, 800, 150)) << "not shrunk: as wide as the outer content";
    EXPECT_EQ(outer->content_size, (Vec2{800, 1150}));

    struct Step {
        Vec2 pointer;
        float wheel;
        float inner;
        float outer;
    };
    const Step steps[] = {
        {{20, 100}, -40, 40, 0},     // over the inner area
        {{20, 100}, -1000, 400, 0},  // at its end it still keeps the wheel from the outer one
        {{20, 250}, -40, 400, 40},   // below it: the outer area
    };
    for (const Step& step : steps) {
        screen.frame({move_to(step.pointer.x, step.pointer.y), wheel(step.wheel)}, build);
        EXPECT_EQ(inner->state.offset.y, step.inner) << step.wheel;
        EXPECT_EQ(outer->state.offset.y, step.outer) << step.wheel;
    }

    // An inner area whose content fits leaves the wheel to the outer one.
    inner_height = 80;
    screen.frame({move_to(20, 60), wheel(-40)}, build);
    EXPECT_EQ(inner->state.offset.y, 0.0f);
    EXPECT_EQ(outer->state.offset.y, 80.0f);
}

TEST(ScrollArea, OffsetsSetByCodeAreShownAtOnceAndClampedToTheContent) {
    Screen screen;
    Tall tall;
    tall.area.vertical_scroll_offset(150);
    screen.frame({}, tall);
    EXPECT_EQ(tall.content_top(), -150.0f) << "in the frame it was set";
    EXPECT_EQ(tall.offset(), 150.0f);

    tall.area = ScrollArea::vertical().max_height(200.0f);
    screen.frame({}, tall);
    EXPECT_EQ(tall.content_top(), -150.0f) << "remembered";

    // The stored state, changed between frames, is what the next frame shows.
    const Id id = tall.out->id;
    ScrollAreaState state = *ScrollAreaState::load(screen.ctx, id);
    state.offset.y = 1200;
    state.store(screen.ctx, id);
    screen.frame({}, tall);
    EXPECT_EQ(tall.content_top(), -1200.0f);
    EXPECT_EQ(tall.offset(), 800.0f) << "past the end: clamped, and shown so in the next frame";
    EXPECT_TRUE(screen.repaint_asked());
    screen.frame({}, tall);
    EXPECT_EQ(tall.content_top(), -800.0f);
    EXPECT_FALSE(screen.repaint_asked());
}

TEST(ScrollArea, StickingToTheBottomFollowsGrowingContentUntilTheUserScrollsUp) {
    Screen screen;
    Tall tall;
    tall.area.stick_to_bottom();
    struct Step {
        std::vector<Event> events;
        float height;
        float offset;
    };
    const std::vector<Step> steps = {
        {{move_to(50, 50)}, 100, 0},  // fits
        {{}, 300, 100},
        {{}, 500, 300},
        {{wheel(50)}, 500, 250},  // up: no longer at the bottom
        {{}, 700, 250},
        {{wheel(-1000)}, 700, 500},  // back down
        {{}, 900, 700},
    };
    for (const Step& step : steps) {
        tall.height = step.height;
        screen.frame(step.events, tall);
        EXPECT_EQ(tall.offset(), step.offset) << step.height;
    }
}

// Twenty rows 50 high in a window 200 high scrolled to 300; the row `row` asks to be shown.
float offset_after_request(std::size_t row, std::optional<Align> align) {
    Screen screen;
    std::optional<ScrollAreaOutput<void>> out;
    std::optional<std::size_t> wanted;
    bool taken = false;
    const auto build = [&](Ui& ui) {
        out = ScrollArea::vertical().max_height(200).animated(false).show(ui, [&](Ui& content) {
            for (std::size_t i = 0; i < 20; ++i) {
                const auto [rect, response] =
                    content.allocate_exact_size({100, 50}, Sense::hover());
                if (wanted == i) taken = scroll_to_me(content.ctx(), response, align);
            }
        });
    };
    screen.frame({}, [&](Ui& ui) {
        ScrollArea::vertical().max_height(200).vertical_scroll_offset(300).show(
            ui, [](Ui& content) {
                content.allocate_space({100, 1000});
            });
    });
    wanted = row;
    screen.frame({}, build);
    EXPECT_TRUE(taken);
    return out->state.offset.y;
}

TEST(ScrollArea, ScrollToRectPlacesTheRectangleByItsAlignment) {
    struct Case {
        std::size_t row;
        std::optional<Align> align;
        float offset;
    };
    const Case cases[] = {
        {10, Align::Min, 500},  // rows 500..550
        {10, Align::Center, 425}, {10, Align::Max, 350},
        {10, std::nullopt, 350},  // below the view: brought up to its bottom edge
        {7, std::nullopt, 300},   // in view already: nothing moves
        {7, Align::Min, 350},     {2, std::nullopt, 100},  // above the view: down to its top edge
        {0, Align::Max, 0},                                // clamped at the start
        {19, Align::Min, 800},                             // and at the end
    };
    for (const Case& c : cases)
        EXPECT_EQ(offset_after_request(c.row, c.align), c.offset)
            << "row " << c.row << " align " << (c.align ? static_cast<int>(*c.align) : -1);

    Screen screen;
    screen.frame({}, [&](Ui& ui) { EXPECT_FALSE(scroll_to_rect(ui, r(0, 0, 10, 10))); });
}

TEST(ScrollArea, ARequestGlidesToItsTargetOnTheInputTimeAndTheOuterAreaFollows) {
    Screen screen;
    std::optional<ScrollAreaOutput<void>> outer;
    std::optional<ScrollAreaOutput<float>> inner;
    bool ask = false;
    const auto build = [&](Ui& ui) {
        outer = ScrollArea::vertical().max_height(300).id_salt("outer").animated(false).show(
            ui, [&](Ui& content) {
                content.allocate_space({200, 400});
                inner = ScrollArea::vertical().max_height(100).id_salt("inner").show(
                    content, [&](Ui& list) {
                        const float top = list.allocate_space({200, 200}).min.y;
                        const Rect target = list.allocate_space({200, 50});
                        if (ask) scroll_to_rect(list, target, Align::Min);
                        list.allocate_space({200, 250});
                        return top;
                    });
            });
    };
    screen.frame({}, build);
    ask = true;
    screen.frame({}, build, 1.0);
    ask = false;
    EXPECT_EQ(outer->state.offset.y, 200.0f) << "the inner area's window brought to the bottom";
    EXPECT_EQ(inner->state.offset.y, 0.0f) << "the inner one starts gliding from here";
    EXPECT_TRUE(screen.repaint_asked());

    screen.frame({}, build, 0.1);  // half-way in time; eased, so further in place
    // The inner area's top is at 200 on screen now.
    EXPECT_FLOAT_EQ(inner->inner, 200.0f - 175.0f);
    EXPECT_TRUE(screen.repaint_asked());
    screen.frame({}, build, 0.15);
    EXPECT_EQ(inner->state.offset.y, 200.0f);
    screen.frame({}, build, 0.1);
    EXPECT_EQ(inner->inner, 0.0f) << "settled exactly";
    EXPECT_FALSE(screen.repaint_asked());
}

TEST(ScrollArea, TheBarsHandleDragsAndAClickOnItsTrackJumps) {
    Screen screen;
    Tall tall;
    std::vector<Rect> handles;
    const auto run = [&](std::vector<Event> events) {
        screen.frame(std::move(events), tall);
        handles.clear();
        for (const ClippedShape& shape : screen.last.shapes.shapes)
            if (const auto* rect = shape.shape.get_if<RectShape>()) handles.push_back(rect->rect);
    };
    run({move_to(95, 10)});
    // 200 of 1000 shown: the handle is 40 long and travels 160 for 800 of offset.
    EXPECT_EQ(handles, (std::vector{r(92, 0, 98, 40)}));

    struct Step {
        std::vector<Event> events;
        float offset;
    };
    const std::vector<Step> steps = {
        {{button(95, 10, true)}, 0},
        {{move_to(95, 30)}, 100},  // 20 down the track: five times that in the content
        {{move_to(95, 500)}, 800},
        {{button(95, 500, false)}, 800},
        {{move_to(95, 100), button(95, 100, true)}, 400},  // off the handle: centred on it
        {{button(95, 100, false)}, 400},
    };
    for (const Step& step : steps) {
        run(step.events);
        EXPECT_EQ(tall.offset(), step.offset);
    }
    EXPECT_EQ(handles, (std::vector{r(92, 80, 98, 120)}));

    tall.height = 150;  // fits: no bar
    run({});
    EXPECT_TRUE(handles.empty());
}

TEST(ScrollArea, UniformRowsLayOutOnlyTheRowsInView) {
    Screen screen;
    std::vector<std::pair<std::size_t, Rect>> laid_out;
    std::optional<ScrollAreaOutput<RowRange>> out;
    const auto build = [&](Ui& ui) {
        laid_out.clear();
        out = ScrollArea::vertical().max_height(200).vertical_scroll_offset(1'000'010).show_rows(
            ui, 20, 100'000, [&](Ui& content, RowRange rows) {
                for (std::size_t row = rows.start; row < rows.end; ++row)
                    laid_out.emplace_back(row, content.allocate_space({100, 20}));
                return rows;
            });
    };
    screen.frame({}, build);
    EXPECT_EQ(out->inner, (RowRange{50'000, 50'011}));
    ASSERT_EQ(laid_out.size(), 11u);
    EXPECT_EQ(laid_out.front().second, r(0, -10, 100, 10));
    EXPECT_EQ(laid_out.back().second, r(0, 190, 100, 210));
    EXPECT_EQ(out->content_size.y, 2'000'000.0f);
}

// Rows whose real heights the test sets; 40 is the estimate.
struct VaryingList {
    std::map<std::size_t, float> changed;
    RowHeights heights{40.0f};
    std::map<std::size_t, float> tops;  // of the rows laid out in the last frame, on screen
    std::optional<ScrollAreaOutput<void>> out;
    ScrollArea area = ScrollArea::vertical().max_height(200);

    static float natural(std::size_t row) { return 20.0f + static_cast<float>(row % 4) * 10.0f; }
    float real(std::size_t row) const {
        const auto found = changed.find(row);
        return found == changed.end() ? natural(row) : found->second;
    }
    void operator()(Ui& ui) {
        tops.clear();
        out = area.show_varying_rows(ui, heights, 100'000, [&](Ui& row_ui, std::size_t row) {
            tops[row] = row_ui.allocate_space({100, real(row)}).min.y;
        });
        area = ScrollArea::vertical().max_height(200);
    }
};

TEST(ScrollArea, VaryingRowsJumpToARowAndLayOutOnlyWhatIsInView) {
    Screen screen;
    VaryingList list;
    list.area.scroll_to_row(50'000, Align::Min);
    screen.frame({}, list);
    // Rows 20, 30, 40, 50, 20, 30, 40 high fill the 200 points below the row's top.
    EXPECT_EQ(list.tops, (std::map<std::size_t, float>{{50'000, 0},
                                                       {50'001, 20},
                                                       {50'002, 50},
                                                       {50'003, 90},
                                                       {50'004, 140},
                                                       {50'005, 160},
                                                       {50'006, 190}}));
    EXPECT_EQ(list.out->state.offset.y, 2'000'000.0f) << "the rows above are still estimated";
    EXPECT_EQ(list.heights.offset_of(50'007), 2'000'230.0);

    // Placed by estimates at the bottom edge, then again once the rows above it are measured.
    list.area.scroll_to_row(60'001, Align::Max);
    screen.frame({}, list);
    int frames = 1;
    for (; frames < 5 && list.tops.at(60'001) + list.real(60'001) != 200.0f; ++frames)
        screen.frame({}, list);
    EXPECT_EQ(list.tops.at(60'001) + list.real(60'001), 200.0f) << frames << " frames";
    EXPECT_LE(frames, 4);
    screen.frame({}, list);
    EXPECT_EQ(list.tops.at(60'001) + list.real(60'001), 200.0f) << "and it stays";
    EXPECT_LE(list.tops.size(), 9u);
}

TEST(ScrollArea, VaryingRowsKeepTheTopRowStillWhenHeightsChange) {
    Screen screen;
    VaryingList list;
    list.area.scroll_to_row(500, Align::Min);
    screen.frame({move_to(50, 50)}, list);
    screen.frame({wheel(-5)}, list);  // five points into row 500
    screen.frame({}, list);
    EXPECT_EQ(list.tops.at(500), -5.0f);
    EXPECT_EQ(list.tops.at(501), 15.0f);
    const float offset = list.out->state.offset.y;

    // Row 10, far above, turns out 460 taller; the top row itself grows by 40.
    list.heights.set_height(10, 500.0f);
    list.changed[500] = 60.0f;
    screen.frame({}, list);
    EXPECT_EQ(list.tops.at(500), -5.0f) << "the top row stays where it was";
    EXPECT_EQ(list.tops.at(501), 55.0f) << "what follows it moves";
    EXPECT_EQ(list.out->state.offset.y, offset + 460.0f);

    // Scrolling up onto rows never measured: the new top row stays put as it is measured.
    screen.frame({wheel(30)}, list);  // 15 points into row 499, estimated 40 high
    screen.frame({}, list);
    EXPECT_EQ(list.tops.at(499), -15.0f);
    EXPECT_EQ(list.tops.at(500), -15.0f + list.real(499));

    // An offset stored from outside is taken as it is.
    ScrollAreaState state = *ScrollAreaState::load(screen.ctx, list.out->id);
    state.offset.y = static_cast<float>(list.heights.offset_of(600)) + 7.0f;
    state.store(screen.ctx, list.out->id);
    screen.frame({}, list);
    EXPECT_EQ(list.tops.begin()->first, 600u);
    EXPECT_EQ(list.tops.at(600), -7.0f);
}

}  // namespace
}  // namespace zorvane_ui
