#include "zorvane_ui/ui.hpp"

#include <algorithm>

#include "zorvane_ui/popup.hpp"
#include "zorvane_ui/scroll_area.hpp"
#include "zorvane_ui/style.hpp"

namespace zorvane_ui {

Ui::Ui(Context ctx, LayerId layer, Id id, const Rect& max_rect, Layout layout)
    : ctx_(std::move(ctx)),
      id_(id),
      painter_(ctx_.layer_painter(layer, max_rect)),
      placer_(max_rect, layout, ctx_.style()->spacing.item_spacing) {}

std::pair<Rect, Response> Ui::allocate_exact_size(Vec2 size, Sense sense) {
    const Rect rect = layout().exact_rect(allocate_space(size), size);
    return {rect, interact(rect, next_auto_id(), sense)};
}

Response Ui::allocate_rect(const Rect& rect, Sense sense) {
    advance_past(rect);
    return interact(rect, next_auto_id(), sense);
}

void Ui::set_enabled(bool enabled) {
    if (enabled || !enabled_) return;
    enabled_ = false;
    painter_.multiply_opacity(disabled_opacity);
}

bool Ui::scroll_to_rect(const Rect& rect, std::optional<Align> align) {
    return zorvane_ui::scroll_to_rect(ctx_, rect, align);
}

void Ui::close_menu() {
    zorvane_ui::close_menu(ctx_);
}

Response Ui::interact(const Rect& rect, Id id, Sense sense) {
    // Asked before this frame, so the area around scrolls once its content is laid out.
    if (ctx_.access_requested(id, AccessAction::ScrollIntoView)) scroll_to_rect(rect);
    if (enabled_) return ctx_.interact(layer(), id, rect, sense, clip_rect());
    // Registered as taking presses, so it still hides what lies below, but never focusable:
    // a click on it must not move the focus, and a focus it held drops with the frame.
    Sense taking = sense;
    taking.focusable = false;
    Response response = ctx_.interact(layer(), id, rect, taking, clip_rect());
    response.sense = sense;
    response.disable();
    return response;
}

Ui Ui::child_ui(const Rect& max_rect, Layout layout) {
    // The same painter: layer, clip and opacity carry over without asking the context again.
    return Ui(ctx_, id_.with(std::uint64_t{0xc0000000u} + child_ids_++), painter_,
              Placer(max_rect, layout, spacing()), enabled_);
}

Response Ui::finish_child(const Ui& child) {
    Rect used = child.min_rect();
    if (used.is_negative())
        used = Rect::from_min_size(child.max_rect().min, {});  // the child placed nothing
    else
        advance_past(used);
    return interact(used, child.id(), Sense::hover());
}

}  // namespace zorvane_ui
