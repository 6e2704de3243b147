#include "zorvane_ui/response.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

using Button = zorvane_ui::PointerButton;

// Frames of the root viewport at explicit times, 0.1 s apart unless told otherwise.
struct Frames {
    Context ctx;
    double time = 0.0;

    void begin(std::vector<Event> events = {}, double dt = 0.1) {
        RawInput input;
        time += dt;
        input.time = time;
        input.screen_rect = Rect{{0, 0}, {800, 600}};
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
    }
    void end() { ctx.end_frame(); }
};

constexpr LayerId panel_layer = LayerId::background();
constexpr LayerId window_a{Order::Middle, 1};
constexpr LayerId window_b{Order::Middle, 2};
constexpr LayerId popup{Order::Foreground, 3};

struct Widget {
    std::string name;
    LayerId layer;
    Rect rect;
    Sense sense;
    Rect clip = Rect::everything();
};

struct HitCase {
    std::string what;
    std::vector<LayerId> areas;  // shown in this order, bottom first
    std::vector<Widget> widgets;
    Vec2 pointer;
    std::set<std::string> hovered;
};

TEST(Interact, TheTopmostLayerAndWithinItTheLastRegisteredWidgetTakesThePointer) {
    const Rect left{{0, 0}, {100, 100}};
    const Rect right{{50, 0}, {150, 100}};
    const std::vector<HitCase> cases{
        {"the later of two buttons in one layer",
         {},
         {{"first", panel_layer, left, Sense::clickable()},
          {"second", panel_layer, right, Sense::clickable()}},
         {75, 50},
         {"second"}},
        {"a higher order over a lower one registered later",
         {popup},
         {{"menu", popup, left, Sense::clickable()},
          {"button", panel_layer, right, Sense::clickable()}},
         {75, 50},
         {"menu"}},
        {"the area shown later within one order",
         {window_b, window_a},
         {{"in a", window_a, left, Sense::clickable()},
          {"in b", window_b, right, Sense::clickable()}},
         {75, 50},
         {"in a"}},
        {"a label over a button leaves the button hovered",
         {},
         {{"button", panel_layer, left, Sense::clickable()},
          {"label", panel_layer, left, Sense::hover()}},
         {10, 10},
         {"button", "label"}},
        {"a hover-only area still hides the layer below",
         {window_a},
         {{"button", panel_layer, left, Sense::clickable()},
          {"backdrop", window_a, left, Sense::hover()}},
         {10, 10},
         {"backdrop"}},
        {"a button scrolled out of its clip lets the one below take the pointer",
         {},
         {{"below", panel_layer, left, Sense::clickable()},
          {"clipped", panel_layer, left, Sense::clickable(), Rect{{0, 50}, {100, 100}}}},
         {10, 10},
         {"below"}},
        {"nothing under the pointer",
         {},
         {{"button", panel_layer, left, Sense::clickable()}},
         {300, 300},
         {}},
    };
    for (const HitCase& c : cases) {
        SCOPED_TRACE(c.what);
        Frames frames;
        std::set<std::string> hovered;
        for (int frame = 0; frame < 2; ++frame) {
            frames.begin({move(c.pointer)});
            for (const LayerId area : c.areas) frames.ctx.show_area(area);
            hovered.clear();
            for (const Widget& w : c.widgets) {
                if (frames.ctx.interact(w.layer, Id::make(w.name), w.rect, w.sense, w.clip).hovered)
                    hovered.insert(w.name);
            }
            frames.end();
        }
        EXPECT_EQ(hovered, c.hovered);
    }
}

TEST(Interact, AnswersComeFromThePreviousFramesRectangles) {
    Frames frames;
    const Id button = Id::make("button");
    const Rect at_left{{0, 0}, {50, 50}};
    const Rect at_right{{100, 0}, {150, 50}};

    frames.begin({move({10, 10})});
    EXPECT_FALSE(frames.ctx.interact(panel_layer, button, at_left, Sense::clickable()).hovered)
        << "a widget not seen before cannot be under the pointer";
    frames.end();

    frames.begin();
    const Response seen = frames.ctx.interact(panel_layer, button, at_left, Sense::clickable());
    EXPECT_TRUE(seen.hovered);
    EXPECT_EQ(seen.interact_pointer_pos, (Vec2{10, 10}));
    frames.end();

    // Moved away this frame: the pointer is no longer over what it shows now.
    frames.begin();
    EXPECT_FALSE(frames.ctx.interact(panel_layer, button, at_right, Sense::clickable()).hovered);
    EXPECT_EQ(frames.ctx.previous_widget_rects().size(), 1u);
    EXPECT_EQ(frames.ctx.widget_rects().front().rect, at_right);
    frames.end();
}

TEST(Interact, AWidgetsRectangleIsItsLatestOfThisFrameElseOfThePreviousOne) {
    Frames frames;
    const Id button = Id::make("button");
    const Rect first{{0, 0}, {50, 50}};
    const Rect second{{100, 0}, {150, 50}};
    const Rect third{{200, 0}, {250, 50}};

    frames.begin();
    EXPECT_EQ(frames.ctx.widget_rect(button), std::nullopt) << "not registered yet";
    frames.ctx.interact(panel_layer, button, first, Sense::clickable());
    frames.ctx.interact(window_a, button, second, Sense::hover());
    ASSERT_TRUE(frames.ctx.widget_rect(button));
    EXPECT_EQ(frames.ctx.widget_rect(button)->rect, second) << "the later registration wins";
    EXPECT_EQ(frames.ctx.widget_rect(button)->layer, window_a);
    frames.end();

    frames.begin();
    EXPECT_EQ(frames.ctx.widget_rect(button)->rect, second) << "known from the previous frame";
    frames.ctx.interact(panel_layer, button, third, Sense::clickable(), r(200, 0, 220, 50));
    const std::optional<WidgetRect> now = frames.ctx.widget_rect(button);
    ASSERT_TRUE(now);
    EXPECT_EQ(now->rect, third);
    EXPECT_EQ(now->interact_rect, r(200, 0, 220, 50));
    EXPECT_EQ(now->sense, Sense::clickable());
    EXPECT_EQ(frames.ctx.widget_rect(Id::make("other")), std::nullopt);
    frames.end();

    // A frame without it: the previous frame's rectangle is still where it was.
    frames.begin();
    EXPECT_EQ(frames.ctx.widget_rect(button)->rect, third);
    frames.end();
    frames.begin();
    EXPECT_EQ(frames.ctx.widget_rect(button), std::nullopt) << "gone two frames later";
    frames.end();
}

TEST(Interact, ClicksCountWithinTheButtonAndOnlyForThePressOwner) {
    struct Step {
        std::vector<Event> events;
        double dt;
        bool clicked, double_clicked, triple_clicked, secondary_clicked;
    };
    const Vec2 in{20, 20};
    const Vec2 also_in{22, 21};
    const Vec2 out{300, 300};
    const std::vector<Step> steps{
        {{press(in), release(in)}, 0.1, true, false, false, false},
        {{press(also_in), release(also_in)}, 0.1, true, true, false, false},
        {{press(in), release(in)}, 0.1, true, false, true, false},
        {{press(in, Button::Secondary), release(in, Button::Secondary)},
         1.0,
         false,
         false,
         false,
         true},
        // Pressed elsewhere, released over the button: it never owned the press.
        {{press(out)}, 1.0, false, false, false, false},
        {{release(in)}, 0.1, false, false, false, false},
        // Pressed on the button, dragged off and released: no click.
        {{press(in)}, 1.0, false, false, false, false},
        {{release(out)}, 0.1, false, false, false, false},
    };
    Frames frames;
    const Id id = Id::make("button");
    const Rect rect{{0, 0}, {100, 40}};
    frames.begin({move(in)});
    frames.ctx.interact(panel_layer, id, rect, Sense::clickable());
    frames.end();
    for (std::size_t i = 0; i < steps.size(); ++i) {
        SCOPED_TRACE(i);
        const Step& s = steps[i];
        frames.begin(s.events, s.dt);
        const Response r = frames.ctx.interact(panel_layer, id, rect, Sense::clickable());
        frames.end();
        EXPECT_EQ(r.clicked, s.clicked);
        EXPECT_EQ(r.double_clicked, s.double_clicked);
        EXPECT_EQ(r.triple_clicked, s.triple_clicked);
        EXPECT_EQ(r.secondary_clicked, s.secondary_clicked);
    }
}

TEST(Interact, ADragBelongsToTheWidgetUnderThePressUntilRelease) {
    Frames frames;
    const Id handle = Id::make("handle");
    const Id neighbour = Id::make("neighbour");
    const Rect handle_rect{{0, 0}, {100, 100}};
    const Rect neighbour_rect{{150, 0}, {250, 100}};
    const auto frame = [&](std::vector<Event> events) {
        frames.begin(std::move(events));
        const Response h =
            frames.ctx.interact(panel_layer, handle, handle_rect, Sense::draggable());
        const Response n =
            frames.ctx.interact(panel_layer, neighbour, neighbour_rect, Sense::click_and_drag());
        frames.end();
        return std::pair{h, n};
    };
    frame({move({10, 10})});

    auto [pressed, _] = frame({press({10, 10})});
    EXPECT_TRUE(pressed.pressed);
    EXPECT_FALSE(pressed.dragged) << "not before the pointer moves past a click";

    auto [started, n1] = frame({move({30, 10})});
    EXPECT_TRUE(started.drag_started);
    EXPECT_TRUE(started.dragged);
    EXPECT_EQ(started.drag_delta, (Vec2{20, 0}));

    // Over the neighbour now: the drag stays with the handle and the neighbour stays dark.
    auto [carried, over] = frame({move({200, 10})});
    EXPECT_FALSE(carried.drag_started);
    EXPECT_TRUE(carried.dragged);
    EXPECT_EQ(carried.drag_delta, (Vec2{170, 0}));
    EXPECT_EQ(carried.interact_pointer_pos, (Vec2{200, 10}));
    EXPECT_FALSE(over.hovered);
    EXPECT_FALSE(over.dragged);

    auto [stopped, n2] = frame({release({200, 10})});
    EXPECT_TRUE(stopped.drag_stopped);
    EXPECT_FALSE(stopped.dragged);
    EXPECT_FALSE(stopped.clicked);
    EXPECT_FALSE(n2.clicked) << "a release ending a drag clicks nothing";

    auto [after, n3] = frame({});
    EXPECT_FALSE(after.drag_stopped);
    EXPECT_FALSE(after.pressed);
    EXPECT_TRUE(n3.hovered);
}

TEST(Interact, AClickOnAFocusableWidgetGivesItTheFocusFromTheNextFrame) {
    Frames frames;
    const Id field = Id::make("field");
    const Id button = Id::make("plain button");
    const Rect field_rect{{0, 0}, {100, 20}};
    const Rect button_rect{{0, 30}, {100, 50}};
    const Sense click_only{.click = true};
    const auto frame = [&](std::vector<Event> events) {
        frames.begin(std::move(events));
        const Response f = frames.ctx.interact(panel_layer, field, field_rect, Sense::clickable());
        const Response b = frames.ctx.interact(panel_layer, button, button_rect, click_only);
        frames.end();
        return std::pair{f, b};
    };
    frame({move({10, 10})});
    auto [clicked, _] = frame({press({10, 10}), release({10, 10})});
    EXPECT_TRUE(clicked.clicked);
    EXPECT_FALSE(clicked.has_focus);

    auto [focused, b1] = frame({});
    EXPECT_TRUE(focused.has_focus);
    EXPECT_TRUE(focused.gained_focus);

    frame({press({10, 40}), release({10, 40})});
    auto [still, b2] = frame({});
    EXPECT_TRUE(still.has_focus) << "a widget that cannot take focus does not take it away";
    EXPECT_FALSE(b2.has_focus);
}

TEST(Interact, APrimaryPressOnEmptySpaceDropsTheFocusAndOneOnAnotherFieldMovesIt) {
    struct Case {
        std::string what;
        std::vector<Event> events;
        std::optional<std::string> focused;  // after the frame that follows
    };
    const std::vector<Case> cases{
        {"a click on empty space", {press({300, 300}), release({300, 300})}, std::nullopt},
        {"a press on empty space, held", {press({300, 300})}, std::nullopt},
        {"a click on the other field", {press({10, 40}), release({10, 40})}, "second"},
        {"a click on a button that takes no focus", {press({10, 70}), release({10, 70})}, "first"},
        {"a secondary click on empty space",
         {press({300, 300}, Button::Secondary), release({300, 300}, Button::Secondary)},
         "first"},
    };
    const Rect first_rect{{0, 0}, {100, 20}};
    const Rect second_rect{{0, 30}, {100, 50}};
    const Rect button_rect{{0, 60}, {100, 80}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames frames;
        const auto frame = [&](std::vector<Event> events) {
            frames.begin(std::move(events));
            frames.ctx.interact(panel_layer, Id::make("first"), first_rect, Sense::clickable());
            frames.ctx.interact(panel_layer, Id::make("second"), second_rect, Sense::clickable());
            frames.ctx.interact(panel_layer, Id::make("button"), button_rect, Sense{.click = true});
            frames.end();
        };
        frame({move({10, 10})});
        frame({press({10, 10}), release({10, 10})});
        frame({});
        ASSERT_EQ(frames.ctx.focused(), Id::make("first"));
        frame(c.events);
        frame({});
        const std::optional<Id> expected =
            c.focused ? std::optional{Id::make(*c.focused)} : std::nullopt;
        EXPECT_EQ(frames.ctx.focused(), expected);
    }
}

TEST(ResponseUnion, JoinsRectanglesAndEveryFlagKeepingTheFirstIdentity) {
    Response a;
    a.id = Id::make("a");
    a.rect = Rect{{0, 0}, {10, 10}};
    a.hovered = true;
    Response b;
    b.id = Id::make("b");
    b.rect = Rect{{20, 5}, {30, 30}};
    b.clicked = true;
    b.dragged = true;
    b.drag_delta = {3, 4};
    b.sense = Sense::draggable();

    const Response both = a | b;
    EXPECT_EQ(both.id, a.id);
    EXPECT_EQ(both.rect, (Rect{{0, 0}, {30, 30}}));
    EXPECT_TRUE(both.hovered);
    EXPECT_TRUE(both.clicked);
    EXPECT_TRUE(both.dragged);
    EXPECT_EQ(both.drag_delta, (Vec2{3, 4}));
    EXPECT_EQ(both.sense, Sense::draggable());
    EXPECT_FALSE(both.changed);
}

}  // namespace
}  // namespace zorvane_ui
