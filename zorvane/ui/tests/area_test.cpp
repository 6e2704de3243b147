#include "zorvane_ui/area.hpp"

#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"

namespace zorvane_ui {
namespace {

Rect r(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y1}};
}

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
    const Event move = event::PointerMoved{{20, 20}};
    const Event press = event::PointerButton{{20, 20}, PointerButton::Primary, true, {}};
    EXPECT_EQ(stack.frame({move}, {red, green}), (std::vector{grey, red, green}))
        << "later areas start above, all above the background";
    EXPECT_EQ(stack.frame({press}, {red, green}), (std::vector{grey, green, red}));
    // The press at (60, 60) lands where both overlap: the one on top keeps it.
    const Event overlap = event::PointerButton{{60, 60}, PointerButton::Primary, true, {}};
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
    const Event on_green = event::PointerButton{{120, 120}, PointerButton::Primary, true, {}};
    const Event up = event::PointerButton{{120, 120}, PointerButton::Primary, false, {}};
    EXPECT_EQ(stack.frame({on_green, up}, {red, blue, green}, true),
              (std::vector{grey, red, blue, green}));
    const Event on_blue = event::PointerButton{{310, 310}, PointerButton::Primary, true, {}};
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

}  // namespace
}  // namespace zorvane_ui
