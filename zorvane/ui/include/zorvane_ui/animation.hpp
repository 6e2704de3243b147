#pragma once

#include <cstdint>

#include "zorvane_ui/id.hpp"
#include "zorvane_ui/memory.hpp"

namespace zorvane_ui {

enum class Easing : std::uint8_t {
    Linear,
    CubicOut,  // 1 - (1 - t)^3: fast at first, settling gently
};

// The eased share of the way at `t`, clamped to 0..1.
float ease(Easing easing, float t);

// Where an animation stands in this frame. While `running`, the caller asks for another frame.
struct Animated {
    float value = 0.0f;
    bool running = false;

    friend bool operator==(const Animated&, const Animated&) = default;
};

// Animations keep their state in `memory` under the widget's id as temporary entries, so the
// state of a widget that is no longer drawn ages out with the rest of its memory. Times are the
// frame's input time in seconds; durations are in seconds, and one that is not positive jumps at
// once. The first call for an id gives its target at once: nothing animates on first sight.
// Bool and value animations under one id are separate.

// 0 when `value` is false, 1 when true, and the eased way between while it changes. A full swing
// takes `duration`; reversing half-way takes only as long as the way back.
Animated animate_bool(IdMemory& memory, Id id, bool value, double duration, double now,
                      Easing easing = Easing::CubicOut);

// Moves from the value shown so far to `target` over `duration`. A new target starts a new
// animation from the value shown at `now`.
Animated animate_value(IdMemory& memory, Id id, float target, double duration, double now,
                       Easing easing = Easing::CubicOut);

}  // namespace zorvane_ui
