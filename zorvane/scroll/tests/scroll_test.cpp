#include "zorvane_scroll/scroll.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "zorvane_ui/context.hpp"

namespace zorvane_scroll::scroll {
namespace {

using enum Axis;
using zorvane_ui::Event;
using zorvane_ui::Modifiers;
using zorvane_ui::MouseWheelUnit;
using zorvane_ui::Vec2;
using zorvane_ui::event::MouseWheel;
using zorvane_ui::event::Screenshot;

constexpr Modifiers none{};
constexpr Modifiers shift{.shift = true};
constexpr Modifiers alt{.alt = true};
constexpr Modifiers shift_ctrl{.ctrl = true, .shift = true};

// What the toolkit's smoothing left in the frame before the routine runs.
constexpr Vec2 pending{5.0, 7.0};

MouseWheel touch(float dx, float dy, Modifiers held = none) {
    return {MouseWheelUnit::Point, {dx, dy}, held};
}
MouseWheel notch(float dx, float dy, Modifiers held = none) {
    return {MouseWheelUnit::Line, {dx, dy}, held};
}

// A frame at `time` with the usual settings: shift scrolls horizontally, alt vertically.
ScrollFrame frame_at(double time, std::vector<Event> events = {}) {
    ScrollFrame frame;
    frame.options.line_scroll_speed = 120.0f;
    frame.options.horizontal_scroll_modifier = shift;
    frame.options.vertical_scroll_modifier = alt;
    frame.events = std::move(events);
    frame.time = time;
    frame.smooth_scroll_delta = pending;
    return frame;
}

std::string describe(std::optional<Axis> axis) {
    if (!axis) return "none";
    return *axis == Horizontal ? "horizontal" : "vertical";
}

TEST(WheelSpeed, TheToolkitDefaultBecomes120AndOtherValuesStay) {
    struct Case {
        float before;
        float after;
    };
    const Case cases[] = {{40, 120}, {120, 120}, {50, 50}, {0, 0}, {39.5, 39.5}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        ScrollState state;
        ScrollFrame frame = frame_at(1.0);
        frame.options.line_scroll_speed = c.before;
        adjust_wheel_scrolling(state, frame);
        EXPECT_EQ(frame.options.line_scroll_speed, c.after);
        adjust_wheel_scrolling(state, frame);
        EXPECT_EQ(frame.options.line_scroll_speed, c.after);
    }
}

TEST(AxisLock, AFreshSwipeLocksToItsDominantAxis) {
    struct Case {
        const char* why;
        std::vector<Event> events;
        std::optional<Axis> lock;
        Vec2 delta;
    };
    const Case cases[] = {
        {"10 is not above 1.2 x 9", {touch(10, 9)}, Vertical, {0, 7}},
        {"11 is above 10.8", {touch(11, 9)}, Horizontal, {5, 0}},
        {"exactly 1.2 times stays vertical", {touch(12, 10)}, Vertical, {0, 7}},
        {"signs do not matter", {touch(-11, 9)}, Horizontal, {5, 0}},
        {"signs do not matter either way", {touch(-12, -10)}, Vertical, {0, 7}},
        {"the frame's events are summed", {touch(6, 4), touch(5, 5)}, Horizontal, {5, 0}},
        {"an ordinary wheel notch", {notch(0, -1)}, Vertical, {0, 7}},
        {"deltas that cancel are no delta", {touch(3, 2), touch(-3, -2)}, std::nullopt, pending},
        {"no wheel input", {}, std::nullopt, pending},
        {"a screenshot is no wheel input", {Screenshot{}}, std::nullopt, pending},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScrollState state;
        ScrollFrame frame = frame_at(2.0, c.events);
        adjust_wheel_scrolling(state, frame);
        EXPECT_EQ(describe(state.axis_lock), describe(c.lock));
        EXPECT_EQ(state.lock_time, c.lock ? 2.0 : 0.0);
        EXPECT_EQ(frame.smooth_scroll_delta, c.delta);
    }
}

TEST(AxisLock, AScrollModifierForcesItsAxisOverTheLock) {
    struct Case {
        const char* why;
        std::vector<Event> events;
        std::optional<Axis> lock;
        Vec2 delta;
    };
    // Every row starts from a vertical lock set 0.05 s earlier.
    const Case cases[] = {
        {"shift turns the wheel horizontal", {notch(0, -1, shift)}, Horizontal, {5, 0}},
        {"alt turns the wheel vertical", {touch(4, 0, alt)}, Vertical, {0, 7}},
        {"the last wheel event decides", {notch(0, 1), notch(0, 1, shift)}, Horizontal, {5, 0}},
        {"a forced turn without delta zeroes but keeps the lock",
         {touch(2, -2, shift)},
         Vertical,
         {5, 0}},
        // Extra modifiers break the match; the line input then decides anew.
        {"shift with ctrl is no setting", {notch(3, 1, shift_ctrl)}, Horizontal, {5, 0}},
        // A plain event last: no forced axis; the sum (1, 3) decides anew.
        {"a plain last event forces nothing", {notch(0, 1, shift), notch(0, 3)}, Vertical, {0, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScrollState state{Vertical, 1.95};
        ScrollFrame frame = frame_at(2.0, c.events);
        adjust_wheel_scrolling(state, frame);
        EXPECT_EQ(describe(state.axis_lock), describe(c.lock));
        EXPECT_EQ(frame.smooth_scroll_delta, c.delta);
    }
}

TEST(AxisLock, ModifierSettingsMatchExactlyAndAnEmptySettingMatchesNothing) {
    struct Case {
        Modifiers setting;
        Modifiers held;
        bool matches;
    };
    const Case cases[] = {
        {shift, shift, true},           {shift, none, false},       {shift, shift_ctrl, false},
        {shift_ctrl, shift_ctrl, true}, {shift_ctrl, shift, false}, {none, none, false},
        {none, shift, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.setting.matched_by(c.held), c.matches);
    }

    // The same modifier for both axes forces neither; the movement decides.
    ScrollState state;
    ScrollFrame frame = frame_at(2.0, {touch(0, 5, shift)});
    frame.options.vertical_scroll_modifier = shift;
    adjust_wheel_scrolling(state, frame);
    EXPECT_EQ(state.axis_lock, Vertical);
}

TEST(AxisLock, ALockOutlivesQuietFramesFor150Milliseconds) {
    ScrollState state;
    ScrollFrame swipe = frame_at(0.1, {touch(11, 9)});
    adjust_wheel_scrolling(state, swipe);
    ASSERT_EQ(state, (ScrollState{Horizontal, 0.1}));

    ScrollFrame quiet = frame_at(0.2);
    adjust_wheel_scrolling(state, quiet);
    EXPECT_EQ(quiet.smooth_scroll_delta, (Vec2{5, 0}));
    EXPECT_EQ(state, (ScrollState{Horizontal, 0.1}));

    // 0.25 - 0.1 is exactly 0.15 in binary floating point.
    ScrollFrame released = frame_at(0.25);
    adjust_wheel_scrolling(state, released);
    EXPECT_EQ(released.smooth_scroll_delta, pending);
    EXPECT_EQ(state, ScrollState{});
}

TEST(AxisLock, PreciseInputRefreshesTheLockAndLineInputDecidesAnew) {
    struct Case {
        const char* why;
        double time;
        std::vector<Event> events;
        ScrollState after;
        Vec2 delta;
    };
    // Every row starts from a horizontal lock set at 0.5 s; each frame's movement is vertical.
    const Case cases[] = {
        {"touchpad keeps the lock", 0.6, {touch(1, 5)}, {Horizontal, 0.6}, {5, 0}},
        {"one precise event is enough", 0.6, {touch(0, 1), notch(0, 1)}, {Horizontal, 0.6}, {5, 0}},
        {"a wheel notch decides anew", 0.6, {notch(0, -1)}, {Vertical, 0.6}, {0, 7}},
        {"a stale lock is decided anew", 0.7, {touch(1, 5)}, {Vertical, 0.7}, {0, 7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        ScrollState state{Horizontal, 0.5};
        ScrollFrame frame = frame_at(c.time, c.events);
        adjust_wheel_scrolling(state, frame);
        EXPECT_EQ(state, c.after);
        EXPECT_EQ(frame.smooth_scroll_delta, c.delta);
    }

    // The refreshed lock is measured from the refresh: 0.7 s is still within hold of 0.6 s.
    ScrollState state{Horizontal, 0.5};
    ScrollFrame swipe = frame_at(0.6, {touch(1, 5)});
    adjust_wheel_scrolling(state, swipe);
    ScrollFrame quiet = frame_at(0.7);
    adjust_wheel_scrolling(state, quiet);
    EXPECT_EQ(state, (ScrollState{Horizontal, 0.6}));
    EXPECT_EQ(quiet.smooth_scroll_delta, (Vec2{5, 0}));
}

TEST(AxisLock, EachWindowKeepsItsOwnLock) {
    ScrollState main_window{Vertical, 3.0};
    ScrollState chat_window;

    ScrollFrame chat_frame = frame_at(3.05, {touch(11, 9)});
    adjust_wheel_scrolling(chat_window, chat_frame);
    EXPECT_EQ(chat_window, (ScrollState{Horizontal, 3.05}));
    EXPECT_EQ(main_window, (ScrollState{Vertical, 3.0}));

    ScrollFrame main_frame = frame_at(3.1);
    adjust_wheel_scrolling(main_window, main_frame);
    EXPECT_EQ(main_frame.smooth_scroll_delta, (Vec2{0, 7}));
    EXPECT_EQ(chat_window, (ScrollState{Horizontal, 3.05}));
}

// The context overload works on the innermost frame being built: a detached chat window's frame
// nests inside the main window's, and each window's delta and lock stay its own.
TEST(AxisLock, TheContextOverloadAdjustsTheCurrentViewportsFrame) {
    using zorvane_ui::ViewportId;
    const ViewportId chat{7};
    const auto input_of = [](ViewportId viewport, MouseWheel wheel) {
        zorvane_ui::RawInput input;
        input.viewport_id = viewport;
        input.time = 4.0;
        input.events = {wheel};
        return input;
    };

    zorvane_ui::Context context;
    ScrollState main_window;
    ScrollState chat_window;

    context.begin_frame(input_of(ViewportId::root(), touch(2, 6)));
    context.begin_frame(input_of(chat, touch(11, 9)));
    adjust_wheel_scrolling(chat_window, context);
    EXPECT_EQ(context.options().line_scroll_speed, 120.0f);
    EXPECT_EQ(chat_window, (ScrollState{Horizontal, 4.0}));
    EXPECT_EQ(context.input().smooth_scroll_delta, (Vec2{11, 0}));
    context.end_frame();

    EXPECT_EQ(context.viewport_id(), ViewportId::root());
    EXPECT_EQ(context.input().smooth_scroll_delta, (Vec2{2, 6}));
    adjust_wheel_scrolling(main_window, context);
    EXPECT_EQ(main_window, (ScrollState{Vertical, 4.0}));
    EXPECT_EQ(context.input().smooth_scroll_delta, (Vec2{0, 6}));
    EXPECT_EQ(chat_window, (ScrollState{Horizontal, 4.0}));
    context.end_frame();

    // The other options are the application's and stay as they were.
    const zorvane_ui::InputOptions defaults;
    EXPECT_EQ(context.options().horizontal_scroll_modifier, defaults.horizontal_scroll_modifier);
    EXPECT_EQ(context.options().vertical_scroll_modifier, defaults.vertical_scroll_modifier);
}

}  // namespace
}  // namespace zorvane_scroll::scroll
