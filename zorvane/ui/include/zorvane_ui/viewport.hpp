#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

#include "zorvane_ui/geometry.hpp"

namespace zorvane_ui {

// Names one native window of the interface. The root viewport is the main window; every other
// window (a detached chat window) gets an id of its own that stays the same from frame to frame.
struct ViewportId {
    std::uint64_t value = 0;

    static constexpr ViewportId root() { return ViewportId{0}; }

    friend bool operator==(const ViewportId&, const ViewportId&) = default;
    friend std::strong_ordering operator<=>(const ViewportId&, const ViewportId&) = default;
};

// Something the window system told a viewport since its last frame.
enum class ViewportEvent : std::uint8_t {
    Close,  // the user asked to close the window; a `CancelClose` command in this frame keeps it
};

// What the window system reports of one native window, in interface points (the platform's
// logical units divided by the zoom factor). Unknown values stay empty.
struct ViewportInfo {
    std::optional<float> native_pixels_per_point;  // physical pixels per logical unit
    std::optional<Rect> inner_rect;                // the client area, in screen coordinates
    std::optional<Rect> outer_rect;                // the whole frame including decorations
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    std::optional<bool> focused;
    std::vector<ViewportEvent> events;

    friend bool operator==(const ViewportInfo&, const ViewportInfo&) = default;
};

// Commands a frame sends to the native window of a viewport; the integration carries them out
// after the frame. Positions and sizes are in interface points.
namespace viewport_command {
struct OuterPosition {
    Vec2 position;  // top-left corner of the outer frame
    friend bool operator==(const OuterPosition&, const OuterPosition&) = default;
};
struct InnerSize {
    Vec2 size;
    friend bool operator==(const InnerSize&, const InnerSize&) = default;
};
struct Minimized {
    bool minimized = true;
    friend bool operator==(const Minimized&, const Minimized&) = default;
};
struct Maximized {
    bool maximized = true;
    friend bool operator==(const Maximized&, const Maximized&) = default;
};
struct Focus {
    friend bool operator==(const Focus&, const Focus&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
// Keeps the window open after a `ViewportEvent::Close` of this frame.
struct CancelClose {
    friend bool operator==(const CancelClose&, const CancelClose&) = default;
};
// Asks for a picture of the window as painted at the end of this frame; it arrives as an
// `event::Screenshot` in a later frame.
struct Screenshot {
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
}  // namespace viewport_command

using ViewportCommand = std::variant<viewport_command::OuterPosition, viewport_command::InnerSize,
                                     viewport_command::Minimized, viewport_command::Maximized,
                                     viewport_command::Focus, viewport_command::Close,
                                     viewport_command::CancelClose, viewport_command::Screenshot>;

}  // namespace zorvane_ui
