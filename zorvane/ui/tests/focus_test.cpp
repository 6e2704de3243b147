#include "zorvane_ui/focus.hpp"

#include <chrono>
#include <initializer_list>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"

namespace zorvane_ui {
namespace {

using namespace std::chrono_literals;

constexpr WidgetId search = 11;
constexpr WidgetId list = 12;
constexpr WidgetId composer = 13;
constexpr WidgetId send = 14;

Event key(Key k, Modifiers held = {}, bool pressed = true, bool repeat = false) {
    return event::Key{k, pressed, repeat, held};
}

// One frame of a focus state in which `drawn` are drawn, in order.
void frame(FocusState& focus, std::initializer_list<WidgetId> drawn, int tab_steps = 0) {
    focus.begin_frame();
    for (const WidgetId id : drawn) focus.register_focusable(id);
    focus.end_frame(tab_steps);
}

TEST(FocusState, ARequestShowsFromTheNextFrameAndGainAndLossAreToldInThatFrameOnly) {
    FocusState focus;
    frame(focus, {search, list});
    focus.request_focus(search);

    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(search));
    EXPECT_TRUE(focus.gained_focus(search));
    focus.register_focusable(search);
    focus.register_focusable(list);
    focus.request_focus(list);  // every widget of this frame still sees the search field
    EXPECT_EQ(focus.focused(), search);
    EXPECT_TRUE(focus.change_pending());
    focus.end_frame(0);

    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(list));
    EXPECT_TRUE(focus.gained_focus(list));
    EXPECT_TRUE(focus.lost_focus(search));
    EXPECT_FALSE(focus.gained_focus(search));
    focus.register_focusable(list);
    focus.end_frame(0);

    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(list));
    EXPECT_FALSE(focus.gained_focus(list));  // told once
    EXPECT_FALSE(focus.lost_focus(search));
}

TEST(FocusState, SurrenderingGivesUpOnlyTheFocusThatIsHeldOrAboutToBe) {
    struct Case {
        const char* name;
        std::optional<WidgetId> request;  // made during the frame, before the surrender
        WidgetId surrendering;
        std::optional<WidgetId> next;
    };
    const Case cases[] = {
        {"the holder gives up", std::nullopt, search, std::nullopt},
        {"another widget cannot take it away", std::nullopt, list, search},
        {"the holder gives up after another asked", list, search, list},
        {"the one that asked changes its mind", list, list, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FocusState focus;
        focus.request_focus(search);
        frame(focus, {search, list});
        focus.begin_frame();
        focus.register_focusable(search);
        focus.register_focusable(list);
        if (c.request) focus.request_focus(*c.request);
        focus.surrender_focus(c.surrendering);
        EXPECT_TRUE(focus.has_focus(search));  // the frame keeps its focus
        focus.end_frame(0);
        focus.begin_frame();
        EXPECT_EQ(focus.focused(), c.next);
    }
}

TEST(FocusState, TheHolderThatGaveUpIsNoLongerReportedAsFocusedDuringTheFrame) {
    FocusState focus;
    focus.request_focus(composer);
    frame(focus, {composer});
    focus.begin_frame();
    focus.surrender_focus(composer);
    EXPECT_EQ(focus.focused(), std::nullopt);
    EXPECT_TRUE(focus.has_focus(composer));
}

TEST(FocusState, TheFocusOfAWidgetNoLongerDrawnIsDroppedButARequestGetsAFrameToBeDrawn) {
    FocusState focus;
    focus.request_focus(composer);  // between frames, before the composer was ever drawn
    frame(focus, {search});         // the composer shows up in the frame after the request...
    EXPECT_EQ(focus.focused(), std::nullopt);  // ...and is not drawn in it: dropped

    focus.request_focus(composer);
    frame(focus, {search, composer});
    frame(focus, {search, composer});
    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(composer));
    focus.register_focusable(search);  // the composer's pane closed
    focus.end_frame(0);
    focus.begin_frame();
    EXPECT_EQ(focus.focused(), std::nullopt);
    EXPECT_TRUE(focus.lost_focus(composer));
}

TEST(FocusState, TabFollowsTheApplicationsOrderWhenItGivesOneAndTheDrawingOrderOtherwise) {
    FocusState focus;
    focus.request_focus(search);
    frame(focus, {search, list, composer, send});

    frame(focus, {search, list, composer, send}, 1);
    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(list));
    EXPECT_TRUE(focus.gained_focus(list));
    EXPECT_TRUE(focus.moved_by_keyboard());
    for (const WidgetId id : {search, list, composer, send}) focus.register_focusable(id);
    for (const WidgetId id : {composer, list, search}) focus.add_tab_stop(id);
    focus.end_frame(1);
    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(search));  // after the list in the application's order
}

TEST(FocusState, ARequestOfTheFrameWinsOverItsTabPresses) {
    FocusState focus;
    focus.request_focus(search, FocusCause::Keyboard);
    frame(focus, {search, list, composer});
    focus.begin_frame();
    EXPECT_TRUE(focus.moved_by_keyboard());
    for (const WidgetId id : {search, list, composer}) focus.register_focusable(id);
    focus.request_focus(composer);
    focus.end_frame(1);
    focus.begin_frame();
    EXPECT_TRUE(focus.has_focus(composer));
    EXPECT_FALSE(focus.moved_by_keyboard());
}

TEST(TabTarget, StepsAlongTheOrderAndWrapsAtBothEnds) {
    const std::vector<WidgetId> order{search, list, composer, send};
    struct Case {
        const char* name;
        std::vector<WidgetId> order;
        std::optional<WidgetId> current;
        int steps;
        std::optional<WidgetId> target;
    };
    const Case cases[] = {
        {"Tab goes to the next", order, list, 1, composer},
        {"Shift+Tab goes to the previous", order, list, -1, search},
        {"Tab on the last goes to the first", order, send, 1, search},
        {"Shift+Tab on the first goes to the last", order, search, -1, send},
        {"two Tabs move two stops", order, search, 2, composer},
        {"many Tabs go round", order, list, 9, composer},
        {"from nothing Tab goes to the first", order, std::nullopt, 1, search},
        {"from nothing Shift+Tab goes to the last", order, std::nullopt, -1, send},
        {"from a widget not in the order Tab goes to the first", order, 99, 1, search},
        {"from a widget not in the order two Tabs go to the second", order, 99, 2, list},
        {"Tab and Shift+Tab cancel out", order, list, 0, std::nullopt},
        {"no stops, no target", {}, list, 1, std::nullopt},
        {"a single stop is its own next", {list}, list, 1, list},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tab_target(c.order, c.current, c.steps), c.target);
    }
}

TEST(TabSteps, PlainTabGoesForwardShiftTabBackAndOtherCombinationsAreNotCounted) {
    const Modifiers shift = Modifiers::only_shift();
    struct Case {
        const char* name;
        std::vector<Event> events;
        int steps;
    };
    const Case cases[] = {
        {"one Tab", {key(Key::Tab)}, 1},
        {"Shift+Tab", {key(Key::Tab, shift)}, -1},
        {"a held Tab repeats", {key(Key::Tab), key(Key::Tab, {}, true, true)}, 2},
        {"Tab and Shift+Tab", {key(Key::Tab), key(Key::Tab, shift)}, 0},
        {"Ctrl+Tab is the application's", {key(Key::Tab, Modifiers::command())}, 0},
        {"Alt+Tab is the system's", {key(Key::Tab, Modifiers::only_alt())}, 0},
        {"a release moves nothing", {key(Key::Tab, {}, false)}, 0},
        {"other keys and events", {key(Key::Enter), event::Text{"\t"}}, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(tab_steps(c.events), c.steps);
    }
}

// The context names widgets by `Id`; the focus state keeps their raw values.
constexpr Id as_id(WidgetId raw) {
    return Id::from_value(raw);
}

RawInput frame_with(double time, std::vector<Event> events) {
    RawInput input;
    input.time = time;
    input.events = std::move(events);
    return input;
}

TEST(ContextFocus, TabThatNoPaneTookMovesFocusAndAsksForTheFrameThatShowsIt) {
    Context ctx;
    std::vector<RepaintRequest> woken;
    ctx.set_request_repaint_callback([&woken](const RepaintRequest& r) { woken.push_back(r); });
    ctx.request_focus(as_id(search));  // between frames, as after the frame's actions are applied
    EXPECT_EQ(woken, (std::vector<RepaintRequest>{{ViewportId::root(), 0s}}));
    const auto draw = [&ctx] {
        ctx.register_focusable(as_id(search));
        ctx.register_focusable(as_id(list));
    };

    ctx.begin_frame(frame_with(0.0, {key(Key::Tab), key(Key::Escape)}));
    EXPECT_TRUE(ctx.gained_focus(as_id(search)));
    draw();
    FrameOutput out = ctx.end_frame();
    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, 0s);

    ctx.begin_frame(frame_with(0.1, {key(Key::Tab)}));
    EXPECT_TRUE(ctx.has_focus(as_id(list)));  // Escape left the focus alone
    EXPECT_TRUE(ctx.focus_moved_by_keyboard());
    EXPECT_TRUE(ctx.consume_key(Modifiers::none(), Key::Tab));  // a pane handles this Tab itself
    draw();
    out = ctx.end_frame();
    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, Duration::max());

    ctx.begin_frame(frame_with(0.2, {}));
    EXPECT_TRUE(ctx.has_focus(as_id(list)));
    EXPECT_FALSE(ctx.gained_focus(as_id(list)));
    ctx.end_frame();
    EXPECT_EQ(woken.size(), 1u);  // the frames asked for themselves
}

TEST(ContextFocus, EachViewportKeepsItsOwnFocus) {
    Context ctx;
    constexpr ViewportId chat{7};
    ctx.begin_frame(frame_with(0.0, {}));
    ctx.register_focusable(as_id(search));
    ctx.request_focus(as_id(search));
    RawInput inner = frame_with(0.0, {});
    inner.viewport_id = chat;
    ctx.begin_frame(std::move(inner));
    ctx.register_focusable(as_id(composer));
    ctx.request_focus(as_id(composer));
    ctx.end_frame();
    ctx.end_frame();

    ctx.begin_frame(frame_with(0.1, {}));
    EXPECT_EQ(ctx.focused(), as_id(search));
    EXPECT_FALSE(ctx.has_focus(as_id(composer)));
    ctx.end_frame();
}

}  // namespace
}  // namespace zorvane_ui
