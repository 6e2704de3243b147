#pragma once

#include <optional>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"

namespace zorvane_shell {

// Where a window was last left, in the window system's logical units (interface points times
// the zoom factor, so independent of the interface zoom). A size is only kept with both sides
// finite, above 0 and at most 16384; a position only with both coordinates finite and within
// +-32768.
struct WindowPlacement {
    std::optional<zorvane_ui::Vec2> size;      // client area of the restored window
    std::optional<zorvane_ui::Vec2> position;  // top-left corner of the outer frame
    bool maximized = false;

    friend bool operator==(const WindowPlacement&, const WindowPlacement&) = default;
};

// What the window system reported of the window being drawn, in interface points.
struct PlacementReading {
    float zoom_factor = 1.0f;
    std::optional<zorvane_ui::Rect> inner_rect;
    std::optional<zorvane_ui::Rect> outer_rect;
    std::optional<zorvane_ui::Rect> screen_rect;  // the frame input's screen rectangle
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
};

namespace shell {

// Limits under which a size or position is stored or used.
inline constexpr float max_window_side = 16384.0f;
inline constexpr float max_window_coordinate = 32768.0f;

bool valid_window_size(float width, float height);
bool valid_window_position(float x, float y);

// Updates `placement` from `reading`; true when any field changed. A minimized or fullscreen
// window changes nothing, a maximized one only the flag (its restored size and position stay),
// and moves or resizes of at most half a unit are not recorded.
bool track_placement(WindowPlacement& placement, const PlacementReading& reading);

// The same for the current viewport of `context` (the window whose frame is being built).
bool track_placement(WindowPlacement& placement, const zorvane_ui::Context& context);

}  // namespace shell
}  // namespace zorvane_shell
