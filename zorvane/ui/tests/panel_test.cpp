#include "zorvane_ui/panel.hpp"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

constexpr Color32 red{255, 0, 0, 255};
constexpr Color32 blue{0, 0, 255, 255};
constexpr Color32 shade{0, 0, 0, 100};

void begin(Context& ctx) {
    RawInput input;
    input.time = 1.0;
    input.screen_rect = r(0, 0, 800, 600);
    ctx.begin_frame(std::move(input));
}

TEST(Frame, PaintsItsBackgroundUnderTheContentSizedToItWithMargins) {
    Context ctx;
    begin(ctx);
    Ui ui(ctx, LayerId::background(), Id::make("root"), r(10, 10, 400, 400));
    ui.set_spacing({0, 0});
    Frame frame;
    frame.inner_margin = Margin{4, 6, 2, 8};
    frame.outer_margin = Margin::same(3);
    frame.fill = red;
    frame.corner_radius = CornerRadius::same(5);
    frame.shadow = Shadow{{2, 2}, 8, 1, shade};

    const auto shown = frame.show(ui, [&](Ui& content) {
        const Rect body = content.allocate_space({50, 20});
        content.painter().rect_filled(body, {}, blue);
        return body;
    });
    // Content starts inside both margins: 10 + 3 + 4 across, 10 + 3 + 2 down.
    EXPECT_EQ(shown.inner, r(17, 15, 67, 35));
    const Rect background = r(13, 13, 73, 43);
    EXPECT_EQ(shown.response.rect, r(10, 10, 76, 46));
    EXPECT_EQ(ui.min_rect(), r(10, 10, 76, 46));

    const FrameOutput out = ctx.end_frame();
    ASSERT_EQ(out.shapes.shapes.size(), 2u);
    const auto* group = out.shapes.shapes[0].shape.get_if<GroupShape>();
    ASSERT_NE(group, nullptr) << "the background comes first, under the content";
    ASSERT_EQ(group->shapes.size(), 2u);
    EXPECT_EQ(group->shapes[0],
              Shape(RectShape::shadow(r(14, 14, 76, 46), CornerRadius::same(5), shade, 8)));
    EXPECT_EQ(group->shapes[1], Shape(RectShape::filled(background, CornerRadius::same(5), red)));
    EXPECT_EQ(out.shapes.shapes[1].shape.get_if<RectShape>()->fill, blue);
}

TEST(Panels, EachPanelTakesItsEdgeOfWhatIsLeftAndTheCentralPanelTheRest) {
    struct Case {
        std::string what;
        std::vector<char> panels;  // l, r, t, b, c in the order shown
        std::vector<Rect> rects;
        Rect left;
    };
    const std::vector<Case> cases{
        {"left, then top over the rest, then central",
         {'l', 't', 'c'},
         {r(0, 0, 100, 600), r(100, 0, 800, 30), r(100, 30, 800, 600)},
         r(100, 30, 100, 30)},
        {"top first spans the whole width",
         {'t', 'l', 'r', 'b'},
         {r(0, 0, 800, 30), r(0, 30, 100, 600), r(650, 30, 800, 600), r(100, 580, 650, 600)},
         r(100, 30, 650, 580)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Context ctx;
        begin(ctx);
        std::vector<Rect> rects;
        const auto content = [](Ui& ui) { return ui.max_rect(); };
        for (const char panel : c.panels) {
            const Frame plain = Frame::none();
            switch (panel) {
                case 'l':
                    rects.push_back(SidePanel::left(Id::make("l"))
                                        .default_width(100)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                case 'r':
                    rects.push_back(SidePanel::right(Id::make("r"))
                                        .default_width(500)
                                        .width_range(50, 150)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                case 't':
                    rects.push_back(TopBottomPanel::top(Id::make("t"))
                                        .exact_height(30)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                case 'b':
                    rects.push_back(TopBottomPanel::bottom(Id::make("b"))
                                        .exact_height(20)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                default:
                    rects.push_back(CentralPanel().frame(plain).show(ctx, content).response.rect);
            }
        }
        EXPECT_EQ(rects, c.rects);
        EXPECT_EQ(ctx.available_rect(), c.left);
        ctx.end_frame();
    }
}

TEST(Panels, ContentSitsInsideTheFrameAndEverythingPaintsOnTheBackground) {
    Context ctx;
    begin(ctx);
    Frame frame;
    frame.inner_margin = Margin::same(8);
    frame.outer_margin = Margin::same(2);
    frame.fill = red;
    const auto shown =
        SidePanel::left(Id::make("side")).exact_width(120).frame(frame).show(ctx, [](Ui& ui) {
            ui.painter().rect_filled(ui.allocate_space({10, 10}), {}, blue);
            return std::pair{ui.max_rect(), ui.clip_rect()};
        });
    EXPECT_EQ(shown.inner.first, r(10, 10, 110, 590));
    EXPECT_EQ(shown.inner.second, r(2, 2, 118, 598));
    const FrameOutput out = ctx.end_frame();
    ASSERT_EQ(out.shapes.shapes.size(), 2u);
    EXPECT_EQ(out.shapes.shapes[0].layer, LayerId::background());
    EXPECT_EQ(out.shapes.shapes[1].layer, LayerId::background());
    const auto* group = out.shapes.shapes[0].shape.get_if<GroupShape>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->shapes, std::vector<Shape>{RectShape::filled(r(2, 2, 118, 598), {}, red)});
}

// Frames of an 800 x 600 screen, a second apart.
struct Frames {
    Context ctx;
    double time = 0.0;

    template <class F>
    auto frame(std::vector<Event> events, F&& f) {
        RawInput input;
        input.time = time += 1.0;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        auto result = f(ctx);
        FrameOutput out = ctx.end_frame();
        return std::pair{result, std::move(out)};
    }
};

// The x of every vertical resize line painted, in order.
std::vector<float> resize_lines(const FrameOutput& out) {
    std::vector<float> xs;
    for (const ClippedShape& shape : out.shapes.shapes) {
        const auto* line = shape.shape.get_if<LineSegmentShape>();
        if (line && line->stroke == resize_highlight && line->a.x == line->b.x)
            xs.push_back(line->a.x);
    }
    return xs;
}

TEST(PanelResize, TheInnerEdgeFollowsADragWithinTheRangeAndTheWidthIsRemembered) {
    Frames frames;
    const Id id = Id::make("side");
    float default_width = 200;
    bool canvas_pressed = false;
    const auto show = [&](std::vector<Event> events) {
        return frames.frame(std::move(events), [&](Context& ctx) {
            const auto panel = SidePanel::left(id)
                                   .default_width(default_width)
                                   .width_range(100, 300)
                                   .frame(Frame::none())
                                   .show(ctx, [](Ui& ui) { return ui.max_rect(); });
            // Content right up to the edge that takes presses: the handle must win anyway.
            CentralPanel().frame(Frame::none()).show(ctx, [&](Ui& ui) {
                canvas_pressed |=
                    ui.interact(ui.max_rect(), Id::make("canvas"), Sense::click_and_drag()).pressed;
            });
            return panel;
        });
    };
    struct Step {
        std::vector<Event> events;
        float width;
        PanelEdge edge;
    };
    const std::vector<Step> steps{
        {{move({200, 300})}, 200, {}},  // nothing to hover before the handle was shown
        {{}, 200, {.hovered = true, .dragged = false}},
        {{press({200, 300})}, 200, {.hovered = true, .dragged = false}},
        // Hovering is judged against where the handle was last frame, so while the edge
        // moves only the drag tells.
        {{move({250, 300})}, 250, {.hovered = false, .dragged = true}},
        {{move({500, 300})}, 300, {.hovered = false, .dragged = true}},
        {{move({20, 300})}, 100, {.hovered = false, .dragged = true}},
        {{move({180, 300})}, 180, {.hovered = false, .dragged = true}},
        {{release({180, 300})}, 180, {}},
        {{}, 180, {.hovered = true, .dragged = false}},
    };
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const auto [panel, out] = show(steps[i].events);
        EXPECT_EQ(panel.response.rect, r(0, 0, steps[i].width, 600));
        EXPECT_EQ(panel.inner.max.x, steps[i].width) << "the content gets the new width at once";
        EXPECT_EQ(panel.edge, steps[i].edge);
        EXPECT_EQ(resize_lines(out),
                  panel.edge.active() ? std::vector{steps[i].width} : std::vector<float>{});
        EXPECT_EQ(out.platform.cursor_icon,
                  panel.edge.active() ? CursorIcon::ResizeHorizontal : CursorIcon::Default);
    }
    EXPECT_FALSE(canvas_pressed);

    // Frames without the panel do not forget it, and a new default does not override it.
    frames.frame({}, [](Context&) { return 0; });
    frames.frame({}, [](Context&) { return 0; });
    default_width = 260;
    EXPECT_EQ(show({}).first.response.rect, r(0, 0, 180, 600));
    EXPECT_EQ(SidePanel::state(frames.ctx, id), PanelState{r(0, 0, 180, 600)});
}

TEST(PanelResize, EachEdgeResizesTowardsWhatIsLeftAndOnlyWhenItMay) {
    struct Case {
        std::string what;
        std::function<Rect(Context&)> show;  // the panel's rectangle
        Vec2 from, to;
        Rect rect;
    };
    const Id id = Id::make("panel");
    const auto rect_of = [](auto panel) {
        return [panel](Context& ctx) mutable {
            return panel.frame(Frame::none()).show(ctx, [](Ui&) {}).response.rect;
        };
    };
    const std::vector<Case> cases{
        {"a right side panel grows leftwards",
         rect_of(SidePanel::right(id).default_width(200).width_range(50, 400)),
         {600, 300},
         {550, 300},
         r(550, 0, 800, 600)},
        {"a top panel asked to be resizable grows downwards",
         rect_of(TopBottomPanel::top(id).default_height(100).height_range(20, 300).resizable(true)),
         {400, 100},
         {400, 160},
         r(0, 0, 800, 160)},
        {"a bottom panel grows upwards",
         rect_of(
             TopBottomPanel::bottom(id).default_height(100).height_range(20, 300).resizable(true)),
         {400, 500},
         {400, 380},
         r(0, 380, 800, 600)},
        {"top and bottom panels are not resizable unless asked",
         rect_of(TopBottomPanel::top(id).default_height(100).height_range(20, 300)),
         {400, 100},
         {400, 160},
         r(0, 0, 800, 100)},
        {"a side panel told not to resize keeps its width",
         rect_of(SidePanel::left(id).default_width(100).resizable(false)),
         {100, 300},
         {160, 300},
         r(0, 0, 100, 600)},
        {"an exact width leaves nothing to resize",
         rect_of(SidePanel::left(id).exact_width(150)),
         {150, 300},
         {200, 300},
         r(0, 0, 150, 600)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames frames;
        for (auto events : {std::vector{move(c.from)}, std::vector{press(c.from)},
                            std::vector{move(c.to)}, std::vector{release(c.to)}})
            frames.frame(std::move(events), c.show);
        EXPECT_EQ(frames.frame({}, c.show).first, c.rect);
    }
}

}  // namespace
}  // namespace zorvane_ui
