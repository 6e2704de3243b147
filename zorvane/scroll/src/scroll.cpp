#include "zorvane_scroll/scroll.hpp"

#include <cmath>

namespace zorvane_scroll::scroll {
namespace {

constexpr double toolkit_points_per_line = 40.0;
constexpr double tuned_points_per_line = 120.0;
// A lock younger than this survives frames without wheel input.
constexpr double lock_hold_seconds = 0.15;
// How much larger the horizontal movement must be before a swipe counts as horizontal.
constexpr double horizontal_ratio = 1.2;

struct WheelSum {
    Vec2 sum;
    std::optional<Axis> forced;
    bool precise = false;

    bool has_delta() const { return sum.x != 0.0 || sum.y != 0.0; }
};

WheelSum sum_wheel(const ScrollFrame& frame) {
    WheelSum out;
    for (const auto& event : frame.wheel_events) {
        const bool h = frame.horizontal_scroll_modifier.matched_by(event.modifiers);
        const bool v = frame.vertical_scroll_modifier.matched_by(event.modifiers);
        if (h && !v) {
            out.sum.x += event.dx + event.dy;
            out.forced = Axis::Horizontal;
        } else if (v && !h) {
            out.sum.y += event.dx + event.dy;
            out.forced = Axis::Vertical;
        } else {
            out.sum.x += event.dx;
            out.sum.y += event.dy;
            out.forced = std::nullopt;
        }
        if (event.unit == WheelUnit::Point) out.precise = true;
    }
    return out;
}

// Keeps the smooth scroll delta on `axis`.
void zero_other_component(Vec2& delta, Axis axis) {
    if (axis == Axis::Horizontal)
        delta.y = 0.0;
    else
        delta.x = 0.0;
}

void lock_to(ScrollState& state, Axis axis, double now, Vec2& delta) {
    state.axis_lock = axis;
    state.lock_time = now;
    zero_other_component(delta, axis);
}

}  // namespace

bool Modifiers::matched_by(const Modifiers& held) const {
    const bool names_any = alt || ctrl || shift || meta;
    return names_any && held == *this;
}

void adjust_wheel_scrolling(ScrollState& state, ScrollFrame& frame) {
    if (frame.points_per_line == toolkit_points_per_line)
        frame.points_per_line = tuned_points_per_line;

    const WheelSum wheel = sum_wheel(frame);
    const double now = frame.time;
    Vec2& delta = frame.smooth_scroll_delta;

    if (wheel.forced) {
        if (wheel.has_delta()) {
            state.axis_lock = *wheel.forced;
            state.lock_time = now;
        }
        zero_other_component(delta, *wheel.forced);
        return;
    }

    const bool lock_is_fresh = state.axis_lock && now - state.lock_time < lock_hold_seconds;
    if (lock_is_fresh) {
        if (!wheel.has_delta()) {
            zero_other_component(delta, *state.axis_lock);
            return;
        }
        if (wheel.precise) {
            lock_to(state, *state.axis_lock, now, delta);
            return;
        }
    } else if (!wheel.has_delta()) {
        state.axis_lock = std::nullopt;
        state.lock_time = 0.0;
        return;
    }

    // Line input, or no lock worth keeping: the axis follows this frame's movement.
    const bool horizontal = std::abs(wheel.sum.x) > horizontal_ratio * std::abs(wheel.sum.y);
    lock_to(state, horizontal ? Axis::Horizontal : Axis::Vertical, now, delta);
}

}  // namespace zorvane_scroll::scroll
