#include "zorvane_scroll/scroll.hpp"

#include <cmath>
#include <utility>
#include <variant>

namespace zorvane_scroll::scroll {
namespace {

using zorvane_ui::Vec2;

constexpr float toolkit_points_per_line = 40.0f;
constexpr float tuned_points_per_line = 120.0f;
// A lock younger than this survives frames without wheel input.
constexpr double lock_hold_seconds = 0.15;
// How much larger the horizontal movement must be before a swipe counts as horizontal.
constexpr double horizontal_ratio = 1.2;

struct WheelSum {
    // Summed in double so that the ratio test sees the deltas as delivered, not float rounding
    // of the product.
    double x = 0.0;
    double y = 0.0;
    std::optional<Axis> forced;
    bool precise = false;

    bool has_delta() const { return x != 0.0 || y != 0.0; }
};

WheelSum sum_wheel(const ScrollFrame& frame) {
    const auto& options = frame.options;
    WheelSum out;
    for (const auto& event : frame.events) {
        const auto* wheel = std::get_if<zorvane_ui::event::MouseWheel>(&event);
        if (!wheel) continue;
        const double dx = wheel->delta.x;
        const double dy = wheel->delta.y;
        const bool h = options.horizontal_scroll_modifier.matched_by(wheel->modifiers);
        const bool v = options.vertical_scroll_modifier.matched_by(wheel->modifiers);
        if (h && !v) {
            out.x += dx + dy;
            out.forced = Axis::Horizontal;
        } else if (v && !h) {
            out.y += dx + dy;
            out.forced = Axis::Vertical;
        } else {
            out.x += dx;
            out.y += dy;
            out.forced = std::nullopt;
        }
        if (wheel->unit == zorvane_ui::MouseWheelUnit::Point) out.precise = true;
    }
    return out;
}

// Keeps the smooth scroll delta on `axis`.
void zero_other_component(Vec2& delta, Axis axis) {
    if (axis == Axis::Horizontal)
        delta.y = 0.0f;
    else
        delta.x = 0.0f;
}

void lock_to(ScrollState& state, Axis axis, double now, Vec2& delta) {
    state.axis_lock = axis;
    state.lock_time = now;
    zero_other_component(delta, axis);
}

}  // namespace

void adjust_wheel_scrolling(ScrollState& state, ScrollFrame& frame) {
    if (frame.options.line_scroll_speed == toolkit_points_per_line)
        frame.options.line_scroll_speed = tuned_points_per_line;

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
    const bool horizontal = std::abs(wheel.x) > horizontal_ratio * std::abs(wheel.y);
    lock_to(state, horizontal ? Axis::Horizontal : Axis::Vertical, now, delta);
}

void adjust_wheel_scrolling(ScrollState& state, zorvane_ui::Context& context) {
    zorvane_ui::InputState input = context.input();
    ScrollFrame frame{
        .options = context.options(),
        .events = std::move(input.events),
        .time = input.time,
        .smooth_scroll_delta = input.smooth_scroll_delta,
    };
    const float speed_before = frame.options.line_scroll_speed;
    adjust_wheel_scrolling(state, frame);

    if (frame.options.line_scroll_speed != speed_before) {
        // Only the speed is ours to change; the rest is read afresh so nothing else is undone.
        zorvane_ui::InputOptions options = context.options();
        options.line_scroll_speed = frame.options.line_scroll_speed;
        context.set_options(options);
    }
    if (frame.smooth_scroll_delta != input.smooth_scroll_delta)
        context.set_smooth_scroll_delta(frame.smooth_scroll_delta);
}

}  // namespace zorvane_scroll::scroll
