#pragma once

#include <cstdint>
#include <optional>
#include <vector>

namespace zorvane_shell {

// A rectangle in physical pixels of the desktop: from (left, top) to (left + width, top + height).
struct PixelRect {
    std::int32_t left = 0;
    std::int32_t top = 0;
    std::int32_t width = 0;
    std::int32_t height = 0;

    friend bool operator==(const PixelRect&, const PixelRect&) = default;
};

// What the window system tells and does for one native window, as far as the shell needs it.
class NativeWindow {
  public:
    virtual ~NativeWindow() = default;

    // False where the platform does not let applications place their windows.
    virtual bool can_place() const = 0;
    virtual bool minimized() const = 0;
    // The outer frame in physical pixels, none when the window system cannot tell.
    virtual std::optional<PixelRect> outer_rect() const = 0;
    // The monitor the system treats as primary and every connected monitor in the system's
    // order, each as its full rectangle in physical pixels; none when they cannot be read.
    virtual std::optional<PixelRect> primary_monitor() const = 0;
    virtual std::optional<std::vector<PixelRect>> monitors() const = 0;
    // The window's handle when it is a window of the Win32 window system, which alone has
    // taskbar buttons with badges; none elsewhere.
    virtual std::optional<std::uintptr_t> win32_handle() const { return std::nullopt; }
};

// The window integration's frame, handed to the window object's per-frame logic.
struct Frame {
    NativeWindow* native_window = nullptr;  // none for a frame that belongs to no window
    bool uses_opengl = false;               // drawn through an OpenGL surface, not the raster path
};

}  // namespace zorvane_shell
