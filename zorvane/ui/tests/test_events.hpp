#pragma once

#include <functional>
#include <string>
#include <vector>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/input.hpp"
#include "zorvane_ui/shape.hpp"

// Rectangles, input events and shape lookups the toolkit's tests share.
namespace zorvane_ui::test_events {

// A rectangle from its corners.
inline Rect r(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y1}};
}

inline Event move(Vec2 pos) {
    return event::PointerMoved{pos};
}
inline Event button(Vec2 pos, bool down, PointerButton which = PointerButton::Primary) {
    return event::PointerButton{pos, which, down, {}};
}
inline Event press(Vec2 pos, PointerButton which = PointerButton::Primary) {
    return button(pos, true, which);
}
inline Event release(Vec2 pos, PointerButton which = PointerButton::Primary) {
    return button(pos, false, which);
}
inline Event key(Key k, Modifiers modifiers = {}) {
    return event::Key{k, true, false, modifiers};
}
inline Event type(std::string text) {
    return event::Text{std::move(text)};
}

// Every shape of kind `T` the frame painted, groups opened, in paint order.
template <class T>
std::vector<T> shapes_of(const FrameOutput& out) {
    std::vector<T> found;
    std::function<void(const Shape&)> visit = [&](const Shape& shape) {
        if (const T* s = shape.template get_if<T>()) found.push_back(*s);
        if (const GroupShape* group = shape.template get_if<GroupShape>())
            for (const Shape& inner : group->shapes) visit(inner);
    };
    for (const ClippedShape& clipped : out.shapes.shapes) visit(clipped.shape);
    return found;
}

}  // namespace zorvane_ui::test_events
