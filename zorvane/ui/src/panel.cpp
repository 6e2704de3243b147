#include "zorvane_ui/panel.hpp"

#include <algorithm>
#include <vector>

namespace zorvane_ui {
namespace {

bool used_nothing(const Rect& r) {
    return r.min.x > r.max.x || r.min.y > r.max.y;
}

float clamp_size(float wanted, float min, float max, float room) {
    return std::clamp(std::clamp(wanted, min, std::max(min, max)), 0.0f, std::max(room, 0.0f));
}

}  // namespace

Frame Frame::side_top_panel() {
    Frame frame;
    frame.inner_margin = Margin::symmetric(8.0f, 2.0f);
    frame.fill = default_clear_color;
    return frame;
}

Frame Frame::central_panel() {
    Frame frame;
    frame.inner_margin = Margin::same(8.0f);
    frame.fill = default_clear_color;
    return frame;
}

Shape Frame::background(const Rect& frame_rect) const {
    GroupShape group;
    if (!shadow.is_none()) {
        group.shapes.emplace_back(
            RectShape::shadow(frame_rect.translate(shadow.offset).expand(shadow.spread),
                              corner_radius, shadow.color, shadow.blur));
    }
    RectShape body = RectShape::filled(frame_rect, corner_radius, fill);
    body.stroke = stroke;
    group.shapes.emplace_back(body);
    return group;
}

Frame::Prepared Frame::begin(Ui& parent) const {
    const ShapeIdx slot = parent.painter().reserve_slot();
    const Rect content_max =
        inner_margin.shrink_rect(outer_margin.shrink_rect(parent.available_rect()));
    return {parent.child_ui(content_max, parent.layout()), slot};
}

Response Frame::end(Ui& parent, const Prepared& prepared) const {
    Rect content = prepared.content.min_rect();
    if (used_nothing(content)) content = Rect::from_min_size(prepared.content.max_rect().min, {});
    const Rect frame_rect = inner_margin.expand_rect(content);
    const Rect outer = outer_margin.expand_rect(frame_rect);
    parent.painter().set(prepared.slot, background(frame_rect));
    parent.advance_past(outer);
    return parent.interact(outer, prepared.content.id(), Sense::hover());
}

namespace panel_detail {

Shown begin(Context& ctx, Id id, const Rect& rect, const Frame& frame) {
    const Rect frame_rect = frame.outer_margin.shrink_rect(rect);
    // Known before the content, so painted first: no slot needed.
    ctx.layer_painter(LayerId::background(), rect).add(frame.background(frame_rect));
    Ui ui(ctx, LayerId::background(), id, frame.inner_margin.shrink_rect(frame_rect),
          Layout::top_down());
    ui.set_clip_rect(frame_rect);
    return {std::move(ui), rect};
}

Response end(Context& ctx, const Shown& shown) {
    return ctx.interact(LayerId::background(), shown.ui.id(), shown.rect, Sense::hover());
}

}  // namespace panel_detail

Rect SidePanel::rect_in(const Rect& available) const {
    const float width = clamp_size(default_width_, min_width_, max_width_, available.width());
    if (side_ == Side::Left) return {available.min, {available.min.x + width, available.max.y}};
    return {{available.max.x - width, available.min.y}, available.max};
}

panel_detail::Shown SidePanel::begin(Context& ctx) const {
    const Rect available = ctx.available_rect();
    const Rect rect = rect_in(available);
    Rect rest = available;
    (side_ == Side::Left ? rest.min.x : rest.max.x) = side_ == Side::Left ? rect.max.x : rect.min.x;
    ctx.set_available_rect(rest);
    return panel_detail::begin(ctx, id_, rect, frame_);
}

Rect TopBottomPanel::rect_in(const Rect& available) const {
    const float height = clamp_size(default_height_, min_height_, max_height_, available.height());
    if (side_ == Side::Top) return {available.min, {available.max.x, available.min.y + height}};
    return {{available.min.x, available.max.y - height}, available.max};
}

panel_detail::Shown TopBottomPanel::begin(Context& ctx) const {
    const Rect available = ctx.available_rect();
    const Rect rect = rect_in(available);
    Rect rest = available;
    (side_ == Side::Top ? rest.min.y : rest.max.y) = side_ == Side::Top ? rect.max.y : rect.min.y;
    ctx.set_available_rect(rest);
    return panel_detail::begin(ctx, id_, rect, frame_);
}

panel_detail::Shown CentralPanel::begin(Context& ctx) const {
    const Rect rect = ctx.available_rect();
    ctx.set_available_rect(Rect::from_min_size(rect.min, {}));
    return panel_detail::begin(ctx, Id::make("central_panel"), rect, frame_);
}

}  // namespace zorvane_ui
