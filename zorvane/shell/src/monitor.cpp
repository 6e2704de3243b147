#include "zorvane_shell/monitor.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "corvana_runtime/log.hpp"

namespace zorvane_shell::window {
namespace {

// Overlap length of [a_min, a_max) and [b_min, b_max); 0 when they only touch or are apart.
std::int64_t overlap(std::int64_t a_min, std::int64_t a_max, std::int64_t b_min,
                     std::int64_t b_max) {
    return std::max<std::int64_t>(0, std::min(a_max, b_max) - std::max(a_min, b_min));
}

bool overlaps(const PixelRect& a, const PixelRect& b) {
    const std::int64_t x =
        overlap(a.left, std::int64_t{a.left} + a.width, b.left, std::int64_t{b.left} + b.width);
    const std::int64_t y =
        overlap(a.top, std::int64_t{a.top} + a.height, b.top, std::int64_t{b.top} + b.height);
    return x * y > 0;
}

// Centred on the monitor's axis, or at its start when the window is the larger one.
double placed(std::int32_t monitor_min, std::int32_t monitor_size, std::int32_t window_size) {
    const double spare = std::max(static_cast<double>(monitor_size) - window_size, 0.0);
    return std::round(monitor_min + spare * 0.5);  // halves away from zero
}

}  // namespace

std::optional<zorvane_ui::Vec2> monitor_correction(const PixelRect& window,
                                                   const PixelRect& primary,
                                                   std::span<const PixelRect> monitors,
                                                   float pixels_per_point) {
    if (overlaps(window, primary)) return std::nullopt;
    if (std::any_of(monitors.begin(), monitors.end(),
                    [&](const PixelRect& monitor) { return overlaps(window, monitor); }))
        return std::nullopt;
    const double x = placed(primary.left, primary.width, window.width);
    const double y = placed(primary.top, primary.height, window.height);
    const double scale = pixels_per_point > 0.0f ? pixels_per_point : 1.0f;
    return zorvane_ui::Vec2{static_cast<float>(x / scale), static_cast<float>(y / scale)};
}

void ensure_on_monitor(zorvane_ui::Context& context, const Frame& frame) {
    const NativeWindow* native = frame.native_window;
    if (!native || !native->can_place() || native->minimized()) return;
    // Without the rectangles there is nothing sound to decide; leave the window alone.
    const auto window = native->outer_rect();
    const auto primary = native->primary_monitor();
    const auto monitors = native->monitors();
    if (!window || !primary || !monitors) return;

    const auto corner =
        monitor_correction(*window, *primary, *monitors, context.pixels_per_point());
    if (!corner) return;
    corvana_runtime::log::warn(
        "zorvane_shell::window",
        "the restored window was on no connected monitor; moving it to the primary one");
    context.send_viewport_cmd(zorvane_ui::viewport_command::OuterPosition{*corner});
}

}  // namespace zorvane_shell::window
