#include "zorvane_shell/placement.hpp"

#include <cmath>

namespace zorvane_shell::shell {
namespace {

using zorvane_ui::Vec2;

// Sub-unit jitter of the window system is not worth a settings write.
constexpr float placement_tolerance = 0.5f;

bool differs(const std::optional<Vec2>& stored, Vec2 candidate) {
    return !stored || std::abs(stored->x - candidate.x) > placement_tolerance ||
           std::abs(stored->y - candidate.y) > placement_tolerance;
}

}  // namespace

bool valid_window_size(float width, float height) {
    const auto ok = [](float side) {
        return std::isfinite(side) && side > 0.0f && side <= max_window_side;
    };
    return ok(width) && ok(height);
}

bool valid_window_position(float x, float y) {
    const auto ok = [](float coordinate) {
        return std::isfinite(coordinate) && std::abs(coordinate) <= max_window_coordinate;
    };
    return ok(x) && ok(y);
}

bool track_placement(WindowPlacement& placement, const PlacementReading& reading) {
    const float zoom = reading.zoom_factor;
    std::optional<Vec2> size;
    if (const auto& area = reading.inner_rect ? reading.inner_rect : reading.screen_rect)
        size = area->size() * zoom;
    std::optional<Vec2> position;
    if (const auto& frame = reading.outer_rect ? reading.outer_rect : reading.inner_rect)
        position = frame->left_top() * zoom;

    // Closing a minimized or fullscreen window must reopen it at its last normal placement.
    if (reading.minimized.value_or(false) || reading.fullscreen.value_or(false)) return false;

    bool changed = false;
    if (reading.maximized) {
        changed = *reading.maximized != placement.maximized;
        placement.maximized = *reading.maximized;
        // A maximized window keeps the size and position it will be restored to.
        if (*reading.maximized) return changed;
    }
    if (size && valid_window_size(size->x, size->y) && differs(placement.size, *size)) {
        placement.size = size;
        changed = true;
    }
    if (position && valid_window_position(position->x, position->y) &&
        differs(placement.position, *position)) {
        placement.position = position;
        changed = true;
    }
    return changed;
}

bool track_placement(WindowPlacement& placement, const zorvane_ui::Context& context) {
    const zorvane_ui::InputState input = context.input();
    const zorvane_ui::ViewportInfo& info = input.viewport;
    return track_placement(placement, PlacementReading{
                                          .zoom_factor = context.zoom_factor(),
                                          .inner_rect = info.inner_rect,
                                          .outer_rect = info.outer_rect,
                                          .screen_rect = input.screen_rect,
                                          .minimized = info.minimized,
                                          .maximized = info.maximized,
                                          .fullscreen = info.fullscreen,
                                      });
}

}  // namespace zorvane_shell::shell
