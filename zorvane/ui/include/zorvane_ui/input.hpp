#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <variant>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/viewport.hpp"

namespace zorvane_ui {

// Keyboard modifiers, as held during an event or as named by a setting.
struct Modifiers {
    bool alt = false;
    bool ctrl = false;
    bool shift = false;
    bool meta = false;  // the logo key

    static constexpr Modifiers none() { return {}; }
    static constexpr Modifiers only_alt() { return {.alt = true}; }
    static constexpr Modifiers only_shift() { return {.shift = true}; }

    bool any() const { return alt || ctrl || shift || meta; }
    // True when `held` is exactly this setting. A setting that names no modifier matches
    // nothing, so an empty setting turns its feature off instead of claiming every plain event.
    bool matched_by(const Modifiers& held) const { return any() && held == *this; }

    friend bool operator==(const Modifiers&, const Modifiers&) = default;
};

enum class MouseWheelUnit : std::uint8_t {
    Point,  // precise input, as from a touchpad
    Line,   // one notch of an ordinary mouse wheel per unit
    Page,   // one screen height per unit
};

namespace event {
// A turn of the mouse wheel or a touchpad swipe. A positive y moves the content down (scrolls
// towards the top), a positive x moves it right.
struct MouseWheel {
    MouseWheelUnit unit = MouseWheelUnit::Line;
    Vec2 delta;
    Modifiers modifiers;
    friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
// The picture asked for with `viewport_command::Screenshot`.
struct Screenshot {
    ViewportId viewport;
    RgbaImage image;
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
}  // namespace event

using Event = std::variant<event::MouseWheel, event::Screenshot>;

// Everything the integration gathers for one frame of one viewport.
struct RawInput {
    ViewportId viewport_id = ViewportId::root();   // whose frame this is
    std::map<ViewportId, ViewportInfo> viewports;  // what is known of each native window
    double time = 0.0;                             // input time in seconds, monotonic
    std::optional<Rect> screen_rect;               // the area the interface may use, in points
    std::vector<Event> events;                     // in arrival order
    Modifiers modifiers;                           // held at the start of the frame
};

// Settings of input handling that the application may tune.
struct InputOptions {
    float line_scroll_speed = 40.0f;  // interface points per wheel line
    Modifiers horizontal_scroll_modifier = Modifiers::only_shift();
    Modifiers vertical_scroll_modifier = Modifiers::only_alt();

    friend bool operator==(const InputOptions&, const InputOptions&) = default;
};

// The input of the frame being built, as the toolkit has digested it.
struct InputState {
    ViewportId viewport_id = ViewportId::root();
    ViewportInfo viewport;
    double time = 0.0;
    float stable_dt = 1.0f / 60.0f;  // seconds since the viewport's previous frame, capped
    std::optional<Rect> screen_rect;
    std::vector<Event> events;
    Modifiers modifiers;
    float zoom_factor = 1.0f;
    float pixels_per_point = 1.0f;  // physical pixels per interface point, zoom included
    Vec2 raw_scroll_delta;          // this frame's wheel input in points, unsmoothed
    Vec2 smooth_scroll_delta;       // what scroll areas consume this frame
};

}  // namespace zorvane_ui
