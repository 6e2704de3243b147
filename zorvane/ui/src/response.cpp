#include "zorvane_ui/response.hpp"

namespace zorvane_ui {

Response Response::union_with(const Response& other) const {
    Response out = *this;
    out.rect = rect.union_with(other.rect);
    out.sense = sense | other.sense;
    out.hovered |= other.hovered;
    out.contains_pointer |= other.contains_pointer;
    out.pressed |= other.pressed;
    out.clicked |= other.clicked;
    out.secondary_clicked |= other.secondary_clicked;
    out.middle_clicked |= other.middle_clicked;
    out.double_clicked |= other.double_clicked;
    out.triple_clicked |= other.triple_clicked;
    out.drag_started |= other.drag_started;
    out.dragged |= other.dragged;
    out.drag_stopped |= other.drag_stopped;
    if (!dragged && other.dragged) out.drag_delta = other.drag_delta;
    if (!out.interact_pointer_pos) out.interact_pointer_pos = other.interact_pointer_pos;
    out.has_focus |= other.has_focus;
    out.gained_focus |= other.gained_focus;
    out.lost_focus |= other.lost_focus;
    out.changed |= other.changed;
    out.enabled = enabled && other.enabled;
    return out;
}

void Response::disable() {
    enabled = false;
    pressed = clicked = secondary_clicked = middle_clicked = false;
    double_clicked = triple_clicked = false;
    drag_started = dragged = drag_stopped = false;
    drag_delta = {};
    if (!hovered) interact_pointer_pos.reset();
    has_focus = gained_focus = false;
}

}  // namespace zorvane_ui
