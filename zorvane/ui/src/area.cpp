#include "zorvane_ui/area.hpp"

#include <algorithm>

namespace zorvane_ui {

namespace {

// `pos` moved so that an area of `size` lies within `screen`; one larger than the screen keeps
// its top-left corner on it. An unknown (empty) screen constrains nothing.
Vec2 kept_on(const Rect& screen, Vec2 pos, Vec2 size) {
    if (screen.is_empty()) return pos;
    const Vec2 far = max(screen.max - size, screen.min);
    return {std::clamp(pos.x, screen.min.x, far.x), std::clamp(pos.y, screen.min.y, far.y)};
}

}  // namespace

Ui Area::begin(Context& ctx) const {
    const LayerId layer_id = layer();
    ctx.show_area(layer_id);
    const std::optional<AreaState> remembered = state(ctx, id_);
    Vec2 pos = fixed_pos_ ? *fixed_pos_ : remembered ? remembered->pos : default_pos_;
    const Vec2 size = remembered ? remembered->size : Vec2{};
    if (movable_ && !fixed_pos_) {
        // Registered before the content: a widget inside, registered later, takes the press
        // first, so only a drag on the background moves the area.
        const Response handle = ctx.interact(layer_id, move_handle_id(),
                                             Rect::from_min_size(pos, size), Sense{.drag = true});
        if (handle.drag_started && handle.interact_pointer_pos) {
            // The pointer moved a little before the press became a drag: catch up with all of
            // it, so the grabbed point stays under the pointer.
            const std::optional<Vec2> origin = ctx.pointer().press_origin();
            pos += *handle.interact_pointer_pos - origin.value_or(*handle.interact_pointer_pos);
        } else if (handle.dragged) {
            pos += handle.drag_delta;
        }
    }
    const Rect screen = ctx.screen_rect();
    if (constrain_) pos = kept_on(screen, pos, size);
    // The content may reach the screen's far corner; an area beyond it still gets its place.
    const Rect max_rect{pos, max(screen.max, pos)};
    return Ui(ctx, layer_id, id_, max_rect, layout_);
}

Response Area::end(Context& ctx, const Ui& ui) const {
    const Rect used = ui.min_rect();
    const Vec2 pos = ui.max_rect().min;
    const Vec2 size = !used.is_negative() ? max(used.max - pos, Vec2{}) : Vec2{};
    ctx.with_memory([&](IdMemory& memory) {
        memory.insert(id_, AreaState{pos, size}, Lifetime::Persistent);
    });
    // Hover only: the area covers what lies below without taking the presses of its widgets.
    return ctx.interact(layer(), id_, Rect::from_min_size(pos, size), Sense::hover());
}

std::optional<AreaState> Area::state(Context& ctx, Id id) {
    return ctx.with_memory([&](IdMemory& memory) { return memory.get<AreaState>(id); });
}

}  // namespace zorvane_ui
