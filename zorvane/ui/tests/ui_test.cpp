#include "zorvane_ui/ui.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

RawInput frame_at(double time, std::vector<Event> events = {}) {
    RawInput input;
    input.time = time;
    input.screen_rect = r(0, 0, 800, 600);
    input.events = std::move(events);
    return input;
}

TEST(Ui, NestedRowsAndColumnsReportWhatTheyUsedAndMoveTheParentPastIt) {
    Context ctx;
    ctx.begin_frame(frame_at(1.0));
    Ui ui(ctx, LayerId::background(), Id::make("root"), r(0, 0, 200, 200));
    ui.set_spacing({4, 4});

    std::vector<Rect> row;
    const auto first = ui.horizontal([&](Ui& h) {
        row.push_back(h.allocate_space({10, 10}));
        row.push_back(h.allocate_space({20, 5}));
        return 42;
    });
    EXPECT_EQ(first.inner, 42);
    EXPECT_EQ(row, (std::vector<Rect>{r(0, 0, 10, 10), r(14, 0, 34, 5)}));
    EXPECT_EQ(first.response.rect, r(0, 0, 34, 10));

    const auto second = ui.vertical([&](Ui& v) {
        v.allocate_space({15, 6});
        v.horizontal([&](Ui& inner) { inner.allocate_space({5, 6}); });
        v.scope([](Ui&) {});  // uses nothing and moves nothing
        v.allocate_space({8, 2});
    });
    EXPECT_EQ(second.response.rect, r(0, 14, 15, 36));
    EXPECT_EQ(ui.min_rect(), r(0, 0, 34, 36));
    EXPECT_EQ(ui.available_rect(), r(0, 40, 200, 200));
    ctx.end_frame();
}

TEST(Ui, ExactSizesKeepTheirSizeInAJustifiedLayoutAndAllocatedRectsInteract) {
    Context ctx;
    ctx.begin_frame(frame_at(1.0));
    Ui ui(ctx, LayerId::background(), Id::make("root"), r(0, 0, 100, 100),
          Layout::top_down(Align::Center).with_cross_justify(true));
    ui.set_spacing({0, 0});
    const auto [rect, response] = ui.allocate_exact_size({20, 10}, Sense::clickable());
    EXPECT_EQ(rect, r(40, 0, 60, 10));
    EXPECT_EQ(response.rect, rect);
    EXPECT_EQ(ui.min_rect(), r(0, 0, 100, 10)) << "the place is the whole row";

    const Response placed = ui.allocate_rect(r(10, 50, 30, 60), Sense::hover());
    EXPECT_EQ(placed.rect, r(10, 50, 30, 60));
    EXPECT_EQ(ui.min_rect(), r(0, 0, 100, 60));
    EXPECT_EQ(ctx.widget_rects().size(), 2u);
    ctx.end_frame();
}

TEST(Ui, IdsOfChildrenAndWidgetsAreTheSameEveryFrameAndDifferAmongSiblings) {
    Context ctx;
    std::vector<std::vector<Id>> frames;
    for (double time : {1.0, 2.0}) {
        ctx.begin_frame(frame_at(time));
        Ui ui(ctx, LayerId::background(), Id::make("root"), r(0, 0, 100, 100));
        std::vector<Id> ids;
        ids.push_back(ui.child_ui(r(0, 0, 10, 10), Layout::top_down()).id());
        ids.push_back(ui.child_ui(r(0, 0, 10, 10), Layout::top_down()).id());
        ids.push_back(ui.allocate_exact_size({5, 5}, Sense::hover()).second.id);
        ids.push_back(ui.allocate_exact_size({5, 5}, Sense::hover()).second.id);
        ids.push_back(ui.make_persistent_id("list"));
        frames.push_back(ids);
        ctx.end_frame();
    }
    EXPECT_EQ(frames[0], frames[1]);
    for (std::size_t i = 0; i < frames[0].size(); ++i)
        for (std::size_t j = i + 1; j < frames[0].size(); ++j)
            EXPECT_NE(frames[0][i], frames[0][j]);
    EXPECT_EQ(frames[0][4], Id::make("root").with("list"));
}

TEST(Ui, PaintsOnItsLayerClippedAndChildrenShareTheClip) {
    Context ctx;
    ctx.begin_frame(frame_at(1.0));
    const LayerId layer{Order::Middle, 9};
    ctx.show_area(layer);
    Ui ui(ctx, layer, Id::make("root"), r(0, 0, 100, 100));
    ui.set_clip_rect(r(0, 0, 50, 50));
    ui.painter().rect_filled(r(0, 0, 10, 10), {}, white);
    Ui child = ui.child_ui(r(20, 20, 80, 80), Layout::top_down());
    EXPECT_EQ(child.clip_rect(), r(0, 0, 50, 50));
    child.painter().rect_filled(r(20, 20, 30, 30), {}, white);
    const FrameOutput out = ctx.end_frame();
    ASSERT_EQ(out.shapes.shapes.size(), 2u);
    for (const ClippedShape& shape : out.shapes.shapes) {
        EXPECT_EQ(shape.layer, layer);
        EXPECT_EQ(shape.clip, r(0, 0, 50, 50));
    }
}

TEST(UiEnabled, ADisabledWidgetTakesNothingButStillHidesTheOneBelowIt) {
    Context ctx;
    double time = 0.0;
    struct Seen {
        Response below, over;
        bool parent_enabled = true;
    };
    const auto frame = [&](std::vector<Event> events) {
        ctx.begin_frame(frame_at(time += 1.0, std::move(events)));
        Ui ui(ctx, LayerId::background(), Id::make("root"), r(0, 0, 400, 400));
        Seen seen;
        seen.below = ui.interact(r(0, 0, 100, 100), Id::make("below"), Sense::click_and_drag());
        ui.add_enabled(false, [&](Ui& disabled) {
            seen.over =
                disabled.interact(r(0, 0, 50, 50), Id::make("over"), Sense::click_and_drag());
        });
        seen.parent_enabled = ui.is_enabled();
        ctx.end_frame();
        return seen;
    };
    frame({move({10, 10})});

    const Seen clicked = frame({press({10, 10}), release({10, 10})});
    EXPECT_TRUE(clicked.over.hovered) << "hovered still, for a tooltip";
    EXPECT_FALSE(clicked.over.enabled);
    EXPECT_FALSE(clicked.over.clicked);
    EXPECT_FALSE(clicked.below.hovered);
    EXPECT_FALSE(clicked.below.clicked) << "the disabled widget hides the one below";
    EXPECT_TRUE(clicked.parent_enabled) << "the scope disables only its own widgets";
    frame({});
    EXPECT_EQ(ctx.focused(), std::nullopt) << "a disabled widget takes no focus";

    frame({press({10, 10})});
    const Seen dragged = frame({move({60, 60})});
    EXPECT_FALSE(dragged.over.dragged);
    EXPECT_FALSE(dragged.over.pressed);
    EXPECT_FALSE(dragged.below.dragged);
    frame({release({60, 60})});

    const Seen beside = frame({press({80, 80}), release({80, 80})});
    EXPECT_TRUE(beside.below.clicked) << "only the disabled rectangle hides it";
    EXPECT_TRUE(beside.below.enabled);
}

TEST(UiEnabled, ADisabledUiPaintsFadedAndNothingInsideItCanEnableItAgain) {
    Context ctx;
    ctx.begin_frame(frame_at(1.0));
    Ui ui(ctx, LayerId::background(), Id::make("root"), r(0, 0, 100, 100));
    ui.painter().rect_filled(r(0, 0, 10, 10), {}, white);
    ui.set_enabled(false);
    ui.set_enabled(false);  // no second fade
    Ui child = ui.child_ui(r(0, 0, 50, 50), Layout::top_down());
    child.set_enabled(true);
    EXPECT_FALSE(child.is_enabled());
    child.painter().rect_filled(r(0, 0, 10, 10), {}, white);
    ui.add_enabled(true, [](Ui& inner) { EXPECT_FALSE(inner.is_enabled()); });
    const FrameOutput out = ctx.end_frame();

    ASSERT_EQ(out.shapes.shapes.size(), 2u);
    EXPECT_EQ(out.shapes.shapes[0].shape, Shape(RectShape::filled(r(0, 0, 10, 10), {}, white)));
    Shape faded = RectShape::filled(r(0, 0, 10, 10), {}, white);
    faded.multiply_opacity(Ui::disabled_opacity);
    EXPECT_EQ(out.shapes.shapes[1].shape, faded);
    EXPECT_NE(out.shapes.shapes[0].shape, faded);
}

}  // namespace
}  // namespace zorvane_ui
