#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/input.hpp"

namespace zorvane_scroll::scroll {

enum class Axis : std::uint8_t { Horizontal, Vertical };

// One window's wheel-scroll memory across frames. Keep one per window.
struct ScrollState {
    std::optional<Axis> axis_lock;  // the axis wheel scrolling is locked to, if any
    double lock_time = 0.0;         // input time (seconds) the lock was last set or refreshed

    friend bool operator==(const ScrollState&, const ScrollState&) = default;
};

// What the routine reads from and writes to the toolkit for the frame being built, for the
// viewport whose frame it is.
struct ScrollFrame {
    // Read; a line speed of exactly the toolkit default 40 becomes 120. The scroll modifiers are
    // read.
    zorvane_ui::InputOptions options;
    std::vector<zorvane_ui::Event> events;  // read, in arrival order; only wheel events count
    double time = 0.0;                      // the frame's input time in seconds; read
    zorvane_ui::Vec2 smooth_scroll_delta;   // read and written
};

// Makes a wheel line scroll 120 points instead of the toolkit's default 40, and keeps wheel
// scrolling on one axis at a time so that a slightly diagonal touchpad swipe scrolls straight.
// Call it at most once per frame of a window, before that window's interface is built.
void adjust_wheel_scrolling(ScrollState& state, ScrollFrame& frame);

// The same on the frame `context` is building for its current viewport: reads that frame's input
// and the input options, and writes back the line speed and the smooth scroll delta when they
// change. Each read and write takes the context's lock on its own; nothing is held in between.
void adjust_wheel_scrolling(ScrollState& state, zorvane_ui::Context& context);

}  // namespace zorvane_scroll::scroll
