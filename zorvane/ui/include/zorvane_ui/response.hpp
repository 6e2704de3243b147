#pragma once

#include <optional>

#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/layer_id.hpp"

namespace zorvane_ui {

// What a rectangle listens to besides hovering, which every rectangle notices.
struct Sense {
    bool click = false;
    bool drag = false;
    bool focusable = false;

    static constexpr Sense hover() { return {}; }
    static constexpr Sense clickable() { return {true, false, true}; }
    static constexpr Sense draggable() { return {false, true, true}; }
    static constexpr Sense click_and_drag() { return {true, true, true}; }

    // Whether the rectangle takes presses: such a rectangle hides the ones below it.
    constexpr bool interactive() const { return click || drag; }

    friend constexpr Sense operator|(Sense a, Sense b) {
        return {a.click || b.click, a.drag || b.drag, a.focusable || b.focusable};
    }
    friend bool operator==(const Sense&, const Sense&) = default;
};

// A rectangle registered during a frame, for hit testing in the next one.
struct WidgetRect {
    Id id;
    LayerId layer;
    Rect rect;           // where the widget is
    Rect interact_rect;  // the part that reacts: the rectangle within its clip
    Sense sense;

    friend bool operator==(const WidgetRect&, const WidgetRect&) = default;
};

// What happened to a rectangle this frame.
struct Response {
    Id id;
    LayerId layer;
    Rect rect = Rect::nothing();
    Sense sense;

    bool hovered = false;           // the pointer is over it and nothing above takes it
    bool contains_pointer = false;  // the pointer is over it, whatever lies above in its layer
    bool pressed = false;           // a button went down on it and is still held
    bool clicked = false;           // primary
    bool secondary_clicked = false;
    bool middle_clicked = false;
    bool double_clicked = false;
    bool triple_clicked = false;
    bool drag_started = false;
    bool dragged = false;
    bool drag_stopped = false;
    Vec2 drag_delta;                           // the pointer's movement this frame while dragged
    std::optional<Vec2> interact_pointer_pos;  // while hovered or pressed
    bool has_focus = false;
    bool gained_focus = false;
    bool lost_focus = false;
    bool changed = false;  // set by a widget whose value changed
    // False for a widget of a disabled Ui: it shows greyed and takes no press, click, drag or
    // focus, though it is still hovered (for its tooltip) and hides what lies below it.
    bool enabled = true;

    void mark_changed() { changed = true; }
    // Takes the press, click, drag and focus flags away and marks the response disabled.
    void disable();

    // Both responses at once, as for a widget made of two rectangles: the id, layer and sense
    // of `*this`, the rectangles joined, every flag of either; enabled only when both are.
    Response union_with(const Response& other) const;
    friend Response operator|(const Response& a, const Response& b) { return a.union_with(b); }
    Response& operator|=(const Response& other) { return *this = union_with(other); }
};

// What a nested piece of interface returned, with the response of the space it used.
template <class T>
struct InnerResponse {
    T inner;
    Response response;
};

template <>
struct InnerResponse<void> {
    Response response;
};

}  // namespace zorvane_ui
