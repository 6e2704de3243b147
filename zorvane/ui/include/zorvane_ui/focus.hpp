#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "zorvane_ui/input.hpp"

namespace zorvane_ui {

// Names a widget from frame to frame.
using WidgetId = std::uint64_t;

// How focus came to move; panes show keyboard outlines only for moves made by the keyboard.
enum class FocusCause : std::uint8_t {
    Request,   // a click or the program
    Keyboard,  // Tab, or a request the application makes for a key
};

// The keyboard focus of one viewport.
//
// Every change asked for during a frame takes effect when the next frame begins, so all widgets
// of a frame see the same focus and each hears of its gain or loss in exactly one frame: the
// first one that shows the new focus.
class FocusState {
  public:
    // Applies the change asked for since the last frame began.
    void begin_frame();
    // Ends the frame: unconsumed Tab presses (`tab_steps`, forward positive) move focus along
    // the frame's order unless a widget asked for focus, and the focus of a widget that was not
    // drawn this frame is dropped.
    void end_frame(int tab_steps);

    // The widget holding focus this frame; none when nothing does or the holder has surrendered
    // it during this frame.
    std::optional<WidgetId> focused() const;
    bool has_focus(WidgetId id) const { return focused_ == id; }
    bool gained_focus(WidgetId id) const { return gained_ == id; }
    bool lost_focus(WidgetId id) const { return lost_ == id; }
    // Whether the focus of this frame was last moved by the keyboard.
    bool moved_by_keyboard() const { return keyboard_; }

    // Gives `id` the focus from the next frame on; the last request of a frame wins.
    void request_focus(WidgetId id, FocusCause cause = FocusCause::Request);
    // Gives up the focus of `id` from the next frame on, when it holds it or is about to.
    void surrender_focus(WidgetId id);

    // A widget that can take focus was drawn this frame. In the default Tab order, widgets
    // follow one another in the order they registered.
    void register_focusable(WidgetId id);
    // Puts `id` next in this frame's Tab order of the application; once the application names
    // any stop in a frame, Tab follows its order instead of the default one.
    void add_tab_stop(WidgetId id);

    // Whether the next frame will see another focus than this one.
    bool change_pending() const;

  private:
    struct Change {
        std::optional<WidgetId> target;  // none: nothing is to hold focus
        FocusCause cause = FocusCause::Request;
    };

    std::optional<WidgetId> focused_;
    std::optional<WidgetId> gained_;
    std::optional<WidgetId> lost_;
    bool keyboard_ = false;
    std::optional<Change> pending_;
    std::vector<WidgetId> focusable_;  // drawn this frame, in order
    std::vector<WidgetId> tab_stops_;  // the application's order of this frame
};

// The focus moves that the Tab presses among `events` ask for: +1 for each plain Tab, -1 for
// each Shift+Tab; Tab with Ctrl, Alt or the logo key belongs to the system or the application.
int tab_steps(std::span<const Event> events);

// Where `steps` Tab presses lead from `current` along `order`, wrapping at both ends. From a
// widget that is not in the order (or from none), one Tab goes to the first stop and one
// Shift+Tab to the last. None for an empty order or no steps.
std::optional<WidgetId> tab_target(std::span<const WidgetId> order, std::optional<WidgetId> current,
                                   int steps);

}  // namespace zorvane_ui
