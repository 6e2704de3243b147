#include "zorvane_ui/ui.hpp"

#include <algorithm>

namespace zorvane_ui {

Ui::Ui(Context ctx, LayerId layer, Id id, const Rect& max_rect, Layout layout)
    : ctx_(std::move(ctx)),
      id_(id),
      painter_(ctx_.layer_painter(layer, max_rect)),
      placer_(max_rect, layout, default_spacing) {}

std::pair<Rect, Response> Ui::allocate_exact_size(Vec2 size, Sense sense) {
    const Rect place = allocate_space(size);
    // A justified layout widens the place; the widget keeps its size within it.
    const Layout& l = layout();
    Rect rect = place;
    if (l.is_horizontal()) {
        const float y = aligned(l.cross_align, place.min.y, place.height() - size.y);
        rect = Rect::from_min_size({place.min.x, y}, {place.width(), size.y});
    } else {
        const float x = aligned(l.cross_align, place.min.x, place.width() - size.x);
        rect = Rect::from_min_size({x, place.min.y}, {size.x, place.height()});
    }
    const Response response = interact(rect, next_auto_id(), sense);
    return {rect, response};
}

Response Ui::allocate_rect(const Rect& rect, Sense sense) {
    advance_past(rect);
    return interact(rect, next_auto_id(), sense);
}

Response Ui::interact(const Rect& rect, Id id, Sense sense) {
    return ctx_.interact(layer(), id, rect, sense, clip_rect());
}

Ui Ui::child_ui(const Rect& max_rect, Layout layout) {
    // The same painter: layer, clip and opacity carry over without asking the context again.
    return Ui(ctx_, id_.with(std::uint64_t{0xc0000000u} + child_ids_++), painter_,
              Placer(max_rect, layout, spacing()));
}

Response Ui::finish_child(const Ui& child) {
    Rect used = child.min_rect();
    if (used.min.x > used.max.x || used.min.y > used.max.y)
        used = Rect::from_min_size(child.max_rect().min, {});  // the child placed nothing
    else
        advance_past(used);
    return interact(used, child.id(), Sense::hover());
}

}  // namespace zorvane_ui
