#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvane_scroll::scroll {

enum class Axis : std::uint8_t { Horizontal, Vertical };

// One window's wheel-scroll memory across frames. Keep one per window.
struct ScrollState {
    std::optional<Axis> axis_lock;  // the axis wheel scrolling is locked to, if any
    double lock_time = 0.0;         // input time (seconds) the lock was last set or refreshed

    friend bool operator==(const ScrollState&, const ScrollState&) = default;
};

// Keyboard modifiers, as held during an event or as named by a setting.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool meta = false;  // the logo key

    // True when `held` is exactly this setting: every modifier it names is held and no other one.
    // A setting that names no modifier matches nothing, so an empty setting turns the feature off
    // instead of claiming every plain wheel turn.
    bool matched_by(const Modifiers& held) const;

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class WheelUnit : std::uint8_t {
    Point,  // precise input, as from a touchpad
    Line,   // one notch of an ordinary mouse wheel per unit
    Page,
};

struct WheelEvent {
    WheelUnit unit = WheelUnit::Line;
    double dx = 0.0;
    double dy = 0.0;
    Modifiers modifiers;
};

struct Vec2 {
    double x = 0.0;
    double y = 0.0;

    friend bool operator==(const Vec2&, const Vec2&) = default;
};

// What the routine reads from and writes to the toolkit for the frame being built, for the
// viewport whose frame it is.
struct ScrollFrame {
    double points_per_line = 40.0;         // read; the toolkit default 40 becomes 120
    Modifiers horizontal_scroll_modifier;  // read
    Modifiers vertical_scroll_modifier;    // read
    std::vector<WheelEvent> wheel_events;  // read, in arrival order
    double time = 0.0;                     // the frame's input time in seconds; read
    Vec2 smooth_scroll_delta;              // read and written
};

// Makes a wheel line scroll 120 points instead of the toolkit's default 40, and keeps wheel
// scrolling on one axis at a time so that a slightly diagonal touchpad swipe scrolls straight.
// Call it at most once per frame of a window, before that window's interface is built.
void adjust_wheel_scrolling(ScrollState& state, ScrollFrame& frame);

}  // namespace zorvane_scroll::scroll
