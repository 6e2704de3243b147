#include "zorvane_ui/area.hpp"

#include <algorithm>

namespace zorvane_ui {

Ui Area::begin(Context& ctx) const {
    const LayerId layer_id = layer();
    ctx.show_area(layer_id);
    const std::optional<AreaState> remembered = state(ctx, id_);
    const Vec2 pos = fixed_pos_ ? *fixed_pos_ : remembered ? remembered->pos : default_pos_;
    const Rect screen = ctx.screen_rect();
    // The content may reach the screen's far corner; an area beyond it still gets its place.
    const Rect max_rect{pos, max(screen.max, pos)};
    return Ui(ctx, layer_id, id_, max_rect, layout_);
}

Response Area::end(Context& ctx, const Ui& ui) const {
    const Rect used = ui.min_rect();
    const Vec2 pos = ui.max_rect().min;
    const Vec2 size =
        used.min.x <= used.max.x && used.min.y <= used.max.y ? max(used.max - pos, Vec2{}) : Vec2{};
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
