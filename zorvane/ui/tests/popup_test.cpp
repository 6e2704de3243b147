#include "zorvane_ui/popup.hpp"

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

using Button = zorvane_ui::PointerButton;

// Frames of an 800 x 600 root viewport, 0.1 s apart.
struct Frames {
    Context ctx;
    double time = 0.0;

    FrameOutput frame(std::vector<Event> events, const std::function<void(Context&)>& build) {
        RawInput input;
        input.time = time += 0.1;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        build(ctx);
        return ctx.end_frame();
    }
};

const Id popup_id = Id::make("popup");
const Rect opener = r(100, 100, 200, 120);

// The opener as a button on the background, and the popup under it holding one 100 x 50 button.
struct Shown {
    bool popup = false;
    bool inner_clicked = false;
    bool escape_left = false;  // the frame's Escape still there after the popup
    Rect rect = Rect::nothing();
};

Shown show(Context& ctx, const PopupOptions& options) {
    Shown shown;
    const Response button =
        ctx.interact(LayerId::background(), Id::make("opener"), opener, Sense::clickable());
    if (button.clicked) toggle_popup(ctx, popup_id);
    const auto popup = popup_below_widget(ctx, popup_id, button, options, [](Ui& ui) {
        return ui.allocate_exact_size({100, 50}, Sense::clickable()).second.clicked;
    });
    if (popup) {
        shown.popup = true;
        shown.inner_clicked = popup->inner;
        shown.rect = popup->response.rect;
    }
    shown.escape_left = ctx.input().key_pressed(Key::Escape);
    return shown;
}

TEST(Popup, StaysOpenWhileShownAndClosesInTheFirstFrameWithoutIt) {
    Frames frames;
    Shown shown;
    const auto build = [&](Context& ctx) { shown = show(ctx, {}); };
    frames.frame({}, build);
    EXPECT_FALSE(shown.popup);

    open_popup(frames.ctx, popup_id);  // between frames: counts for the next
    EXPECT_TRUE(is_popup_open(frames.ctx, popup_id));
    // The press of the frame it opens in is what opened it, wherever it was.
    frames.frame({press({500, 400}), release({500, 400})}, build);
    EXPECT_TRUE(shown.popup);
    for (int i = 0; i < 3; ++i) {
        frames.frame({}, build);
        EXPECT_TRUE(shown.popup);
        EXPECT_TRUE(any_popup_open(frames.ctx));
    }
    // Placed under the opener with the gap, sized by its content and the frame's margins.
    EXPECT_EQ(shown.rect, r(100, 122, 212, 184));

    frames.frame({}, [](Context&) {});
    EXPECT_FALSE(is_popup_open(frames.ctx, popup_id));
    EXPECT_FALSE(any_popup_open(frames.ctx));
    frames.frame({}, build);
    EXPECT_FALSE(shown.popup) << "a popup that went away does not come back by itself";
}

TEST(Popup, ClicksAndEscapeCloseItByItsBehaviour) {
    using B = PopupCloseBehavior;
    const Vec2 inside{150, 150};
    const Vec2 outside{500, 400};
    const Vec2 on_opener{150, 110};
    struct Case {
        std::string what;
        B behavior;
        std::vector<Event> events;
        bool open_after;
        bool inner_clicked = false;
    };
    const std::vector<Case> cases{
        {"a press outside", B::CloseOnClickOutside, {press(outside)}, false},
        {"a press outside, ignored", B::IgnoreClicks, {press(outside)}, true},
        {"a click inside", B::CloseOnClickOutside, {press(inside), release(inside)}, true, true},
        {"a click inside, closing", B::CloseOnClick, {press(inside), release(inside)}, false, true},
        {"a press outside, closing on any click", B::CloseOnClick, {press(outside)}, false},
        {"a secondary press outside",
         B::CloseOnClickOutside,
         {press(outside, Button::Secondary)},
         true},
        // The opener's click toggles it: the press alone does not dismiss it first.
        {"a click on the opener",
         B::CloseOnClickOutside,
         {press(on_opener), release(on_opener)},
         false},
        {"Escape", B::IgnoreClicks, {key(Key::Escape)}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Frames frames;
        PopupOptions options;
        options.close_behavior = c.behavior;
        Shown shown;
        const auto build = [&](Context& ctx) { shown = show(ctx, options); };
        open_popup(frames.ctx, popup_id);
        frames.frame({}, build);
        frames.frame({}, build);
        frames.frame(c.events, build);
        EXPECT_EQ(shown.inner_clicked, c.inner_clicked);
        EXPECT_FALSE(shown.escape_left) << "Escape is the popup's alone";
        EXPECT_EQ(is_popup_open(frames.ctx, popup_id), c.open_after);
        frames.frame({}, build);
        EXPECT_EQ(shown.popup, c.open_after);
    }
}

TEST(Popup, EscapeWithoutAnOpenPopupIsLeftToOthers) {
    Frames frames;
    Shown shown;
    frames.frame({key(Key::Escape)}, [&](Context& ctx) { shown = show(ctx, {}); });
    EXPECT_TRUE(shown.escape_left);
}

TEST(Popup, PlacementKeepsItOnTheScreen) {
    const Rect screen = r(0, 0, 800, 600);
    struct Case {
        std::string what;
        Rect anchor;
        Vec2 size;
        PopupSide side;
        Rect placed;
    };
    const std::vector<Case> cases{
        {"below, room enough",
         r(100, 100, 200, 120),
         {150, 80},
         PopupSide::Below,
         r(100, 122, 250, 202)},
        {"no room below: above",
         r(100, 550, 200, 570),
         {150, 80},
         PopupSide::Below,
         r(100, 468, 250, 548)},
        {"near the right edge: pushed left",
         r(700, 100, 780, 120),
         {150, 80},
         PopupSide::Below,
         r(650, 122, 800, 202)},
        {"no room either side: pushed up",
         r(0, 250, 100, 350),
         {100, 300},
         PopupSide::Below,
         r(0, 300, 100, 600)},
        {"at a point", r(300, 200, 300, 200), {120, 60}, PopupSide::Below, r(300, 202, 420, 262)},
        {"at a point in the corner",
         r(790, 590, 790, 590),
         {120, 60},
         PopupSide::Below,
         r(680, 528, 800, 588)},
        {"beside", r(100, 100, 200, 124), {150, 80}, PopupSide::Right, r(202, 100, 352, 180)},
        {"no room right: left",
         r(600, 100, 700, 124),
         {150, 80},
         PopupSide::Right,
         r(448, 100, 598, 180)},
        {"beside near the bottom: pushed up",
         r(100, 560, 200, 584),
         {150, 80},
         PopupSide::Right,
         r(202, 520, 352, 600)},
        {"larger than the screen: top-left kept",
         r(10, 10, 20, 20),
         {900, 700},
         PopupSide::Below,
         r(0, 0, 900, 700)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(place_popup(c.anchor, c.size, screen, c.side, 2.0f), c.placed);
    }
}

}  // namespace
}  // namespace zorvane_ui
