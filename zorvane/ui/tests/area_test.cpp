#include "zorvane_ui/area.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

// Each area paints one square in its own colour, so the output's colours give the stacking.
constexpr Color32 red{255, 0, 0, 255};
constexpr Color32 green{0, 255, 0, 255};
constexpr Color32 blue{0, 0, 255, 255};
constexpr Color32 grey{90, 90, 90, 255};

struct Stack {
    Context ctx;
    double time = 0.0;

    // One frame: a backdrop on the background layer, then the named areas in call order.
    std::vector<Color32> frame(std::vector<Event> events, std::vector<Color32> shown,
                               bool c_over_a = false) {
        RawInput input;
        input.time = time += 1.0;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        for (const Color32 colour : shown) {
            const Vec2 pos = colour == red     ? Vec2{0, 0}
                             : colour == green ? Vec2{50, 50}
                                               : Vec2{300, 300};
            Area(id_of(colour)).fixed_pos(pos).show(ctx, [&](Ui& ui) {
                ui.painter().rect_filled(ui.allocate_space({100, 100}), {}, colour);
            });
        }
        ctx.layer_painter(LayerId::background()).rect_filled(r(0, 0, 800, 600), {}, grey);
        if (c_over_a) ctx.set_sublayer(layer_of(red), layer_of(blue));
        const FrameOutput out = ctx.end_frame();
        std::vector<Color32> painted;
        for (const ClippedShape& shape : out.shapes.shapes)
            painted.push_back(shape.shape.get_if<RectShape>()->fill);
        return painted;
    }
    static Id id_of(Color32 colour) { return Id::make("area", colour.r, colour.g, colour.b); }
    static LayerId layer_of(Color32 colour) { return {Order::Middle, id_of(colour).value()}; }
};

TEST(Area, APressRaisesAnAreaToTheTopOfItsOrder) {
    Stack stack;
    const Event move = test_events::move({20, 20});
    const Event press = test_events::press({20, 20});
    EXPECT_EQ(stack.frame({move}, {red, green}), (std::vector{grey, red, green}))
        << "later areas start above, all above the background";
    EXPECT_EQ(stack.frame({press}, {red, green}), (std::vector{grey, green, red}));
    // The press at (60, 60) lands where both overlap: the one on top keeps it.
    const Event overlap = test_events::press({60, 60});
    EXPECT_EQ(stack.frame({overlap}, {red, green}), (std::vector{grey, green, red}));
    stack.ctx.move_to_top(Stack::layer_of(green));  // between frames: counts for the next
    EXPECT_EQ(stack.frame({}, {red, green}), (std::vector{grey, red, green}));
}

TEST(Area, SublayersPaintRightAboveTheirParentAndHiddenAreasLeaveTheOrder) {
    Stack stack;
    EXPECT_EQ(stack.frame({}, {blue, red, green}, true), (std::vector{grey, red, blue, green}));
    // Red is not shown: its link goes with it, and shown again it comes back on top.
    EXPECT_EQ(stack.frame({}, {blue, green}), (std::vector{grey, blue, green}));
    EXPECT_EQ(stack.frame({}, {blue, red, green}), (std::vector{grey, blue, green, red}));
    EXPECT_EQ(stack.ctx.area_order(),
              (std::vector{Stack::layer_of(blue), Stack::layer_of(green), Stack::layer_of(red)}));

    // A press on a sublayer raises the area it belongs to, which carries it along.
    const Event on_green = press({120, 120});
    const Event up = release({120, 120});
    EXPECT_EQ(stack.frame({on_green, up}, {red, blue, green}, true),
              (std::vector{grey, red, blue, green}));
    const Event on_blue = press({310, 310});
    EXPECT_EQ(stack.frame({on_blue}, {red, blue, green}, true),
              (std::vector{grey, green, red, blue}));
}

TEST(Area, OutputHooksSeeTheFrameInPaintOrderAndMayCallBackIntoTheContext) {
    Stack stack;
    std::vector<std::size_t> seen;
    const OutputHookId hook = stack.ctx.set_output_hook([&](FrameShapes& frame) {
        seen.push_back(frame.shapes.size());
        // Taking the context's lock here would deadlock if the hook ran under it.
        EXPECT_EQ(stack.ctx.viewport_id(), ViewportId::root());
        frame.shapes.push_back(
            {Rect::everything(), LayerId::debug(), RectShape::filled(r(0, 0, 1, 1), {}, blue)});
    });
    EXPECT_EQ(stack.frame({}, {red}), (std::vector{grey, red, blue}));
    stack.ctx.remove_output_hook(hook);
    EXPECT_EQ(stack.frame({}, {red}), (std::vector{grey, red}));
    EXPECT_EQ(seen, std::vector<std::size_t>{2});
}

TEST(Area, RemembersItsPlaceAndSizeAndAnswersForItsRectangle) {
    Context ctx;
    const Id id = Id::make("popup");
    for (double time : {1.0, 2.0}) {
        RawInput input;
        input.time = time;
        input.screen_rect = r(0, 0, 800, 600);
        ctx.begin_frame(std::move(input));
        const auto shown =
            Area(id).order(Order::Foreground).default_pos({40, 30}).show(ctx, [](Ui& ui) {
                ui.set_spacing({0, 0});
                ui.allocate_space({60, 10});
                ui.allocate_space({20, 15});
                return ui.layer();
            });
        EXPECT_EQ(shown.inner, (LayerId{Order::Foreground, id.value()}));
        EXPECT_EQ(shown.response.rect, r(40, 30, 100, 55));
        ctx.end_frame();
    }
    EXPECT_EQ(Area::state(ctx, id), (AreaState{{40, 30}, {60, 25}}));
}

// An area of 100 x 80 points whose top 50 x 20 is a button; the rest is background.
struct Window {
    Context ctx;
    double time = 0.0;
    Id id = Id::make("window");
    bool movable = true;
    bool constrain = true;
    bool button_pressed = false;

    void frame(std::vector<Event> events, Rect screen = r(0, 0, 800, 600)) {
        RawInput input;
        input.time = time += 1.0;
        input.screen_rect = screen;
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        Area(id)
            .default_pos({100, 100})
            .movable(movable)
            .constrain(constrain)
            .show(ctx, [&](Ui& ui) {
                ui.set_spacing({0, 0});
                button_pressed |=
                    ui.allocate_exact_size({50, 20}, Sense::clickable()).second.pressed;
                ui.allocate_space({100, 60});
            });
        ctx.end_frame();
    }
    Vec2 pos() { return Area::state(ctx, id).value_or(AreaState{}).pos; }
};

TEST(AreaMove, ADragOnTheBackgroundMovesTheAreaButNotOneOnAWidgetInside) {
    struct Case {
        std::string what;
        Vec2 from;
        std::vector<Vec2> path;  // one frame each, then the release
        bool movable, constrain;
        Vec2 pos;
        bool button_pressed;
    };
    const std::vector<Case> cases{
        {"a drag on the background", {170, 150}, {{200, 170}}, true, true, {130, 120}, false},
        {"a drag whose first step is too short for one",
         {170, 150},
         {{173, 150}, {200, 170}, {210, 170}},
         true,
         true,
         {140, 120},
         false},
        {"a drag starting on the button", {110, 110}, {{200, 170}}, true, true, {100, 100}, true},
        {"a drag on an area that is not movable",
         {170, 150},
         {{200, 170}},
         false,
         true,
         {100, 100},
         false},
        {"dragged past the screen's corner",
         {170, 150},
         {{790, 590}},
         true,
         true,
         {700, 520},
         false},
        {"dragged past it unconstrained", {170, 150}, {{790, 590}}, true, false, {720, 540}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Window window;
        window.movable = c.movable;
        window.constrain = c.constrain;
        window.frame({});  // the first frame finds the area's size
        window.frame({move(c.from)});
        window.frame({press(c.from)});
        for (const Vec2 at : c.path) window.frame({move(at)});
        window.frame({release(c.path.back())});
        EXPECT_EQ(window.pos(), c.pos);
        EXPECT_EQ(window.button_pressed, c.button_pressed);
    }
}

TEST(AreaMove, AConstrainedAreaStaysOnAShrinkingScreen) {
    Window window;
    window.frame({});
    // The area reaches (750, 580) from (650, 500): it fits until the window shrinks.
    window.frame({move({150, 150})});
    window.frame({press({150, 150})});
    window.frame({move({700, 550})});
    window.frame({release({700, 550})});
    ASSERT_EQ(window.pos(), (Vec2{650, 500}));
    window.frame({}, r(0, 0, 600, 400));
    EXPECT_EQ(window.pos(), (Vec2{500, 320}));
    window.frame({}, r(0, 0, 800, 600));
    EXPECT_EQ(window.pos(), (Vec2{500, 320})) << "growing the screen again moves nothing";
    window.frame({}, r(0, 0, 60, 50));
    EXPECT_EQ(window.pos(), (Vec2{0, 0})) << "one larger than the screen keeps its corner on it";
}

}  // namespace
}  // namespace zorvane_ui
