#pragma once

#include <optional>
#include <span>

#include "zorvane_shell/frame.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"

namespace zorvane_shell::window {

// Decides whether a window lies on a connected monitor. `monitors` are checked after `primary`;
// a window that overlaps none of them (touching an edge does not count) is given a new outer
// position, in interface points: centred on the primary monitor, or at its left or top edge on
// an axis where the window is larger than the monitor.
std::optional<zorvane_ui::Vec2> monitor_correction(const PixelRect& window,
                                                   const PixelRect& primary,
                                                   std::span<const PixelRect> monitors,
                                                   float pixels_per_point);

// Moves the window of `frame` back onto the primary monitor when it lies on no connected
// monitor, by sending the current viewport of `context` a new outer position. Does nothing for a
// frame without a native window, a minimized window, a platform that does not let applications
// place windows, or when the window system cannot report the rectangles.
void ensure_on_monitor(zorvane_ui::Context& context, const Frame& frame);

}  // namespace zorvane_shell::window
