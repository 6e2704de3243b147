#include "zorvane_ui/panel.hpp"

#include <algorithm>
#include <vector>

#include "zorvane_ui/style.hpp"

namespace zorvane_ui {
namespace {

float clamp_size(float wanted, float min, float max, float room) {
    return std::clamp(std::clamp(wanted, min, std::max(min, max)), 0.0f, std::max(room, 0.0f));
}

// The panel's inner edge, the one facing what is left, as a zero-thickness rectangle.
Rect edge_line(panel_detail::Sizing::Edge edge, const Rect& rect) {
    using Edge = panel_detail::Sizing::Edge;
    switch (edge) {
        case Edge::Left:
            return {{rect.max.x, rect.min.y}, rect.max};
        case Edge::Right:
            return {rect.min, {rect.min.x, rect.max.y}};
        case Edge::Top:
            return {{rect.min.x, rect.max.y}, rect.max};
        case Edge::Bottom:
            return {rect.min, {rect.max.x, rect.min.y}};
    }
    return rect;
}

// The size that puts the panel's inner edge at `p`.
float size_reaching(panel_detail::Sizing::Edge edge, const Rect& available, Vec2 p) {
    using Edge = panel_detail::Sizing::Edge;
    switch (edge) {
        case Edge::Left:
            return p.x - available.min.x;
        case Edge::Right:
            return available.max.x - p.x;
        case Edge::Top:
            return p.y - available.min.y;
        case Edge::Bottom:
            return available.max.y - p.y;
    }
    return 0.0f;
}

// What a panel at `rect` leaves of `available`.
Rect rest_beside(panel_detail::Sizing::Edge edge, const Rect& available, const Rect& rect) {
    using Edge = panel_detail::Sizing::Edge;
    Rect rest = available;
    switch (edge) {
        case Edge::Left:
            rest.min.x = rect.max.x;
            break;
        case Edge::Right:
            rest.max.x = rect.min.x;
            break;
        case Edge::Top:
            rest.min.y = rect.max.y;
            break;
        case Edge::Bottom:
            rest.max.y = rect.min.y;
            break;
    }
    return rest;
}

}  // namespace

Frame Frame::side_top_panel(const Style& style) {
    Frame frame;
    frame.inner_margin = Margin::symmetric(style.spacing.window_margin.left, 2.0f);
    frame.fill = style.visuals.panel_fill;
    return frame;
}

Frame Frame::central_panel(const Style& style) {
    Frame frame;
    frame.inner_margin = style.spacing.window_margin;
    frame.fill = style.visuals.panel_fill;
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
    if (content.is_negative()) content = Rect::from_min_size(prepared.content.max_rect().min, {});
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
    return {std::move(ui), rect, {}};
}

Response end(Context& ctx, const Shown& shown) {
    return ctx.interact(LayerId::background(), shown.ui.id(), shown.rect, Sense::hover());
}

Rect place(const Sizing& sizing, const Rect& available, float size) {
    using Edge = Sizing::Edge;
    const bool across_x = sizing.edge == Edge::Left || sizing.edge == Edge::Right;
    size = clamp_size(size, sizing.min_size, sizing.max_size,
                      across_x ? available.width() : available.height());
    Rect rect = available;
    switch (sizing.edge) {
        case Edge::Left:
            rect.max.x = available.min.x + size;
            break;
        case Edge::Right:
            rect.min.x = available.max.x - size;
            break;
        case Edge::Top:
            rect.max.y = available.min.y + size;
            break;
        case Edge::Bottom:
            rect.min.y = available.max.y - size;
            break;
    }
    return rect;
}

std::optional<PanelState> state(Context& ctx, Id id) {
    return ctx.with_memory([&](IdMemory& memory) { return memory.get<PanelState>(id); });
}

Shown begin_sized(Context& ctx, const Sizing& sizing, const std::optional<Frame>& given_frame) {
    using Edge = Sizing::Edge;
    const Frame frame = given_frame ? *given_frame : Frame::side_top_panel(*ctx.style());
    const Rect available = ctx.available_rect();
    const std::optional<PanelState> remembered =
        sizing.resizable ? state(ctx, sizing.id) : std::nullopt;
    const bool across_x = sizing.edge == Edge::Left || sizing.edge == Edge::Right;
    float wanted = sizing.default_size;
    if (remembered) wanted = across_x ? remembered->rect.width() : remembered->rect.height();
    Rect rect = place(sizing, available, wanted);

    PanelEdge edge;
    if (sizing.resizable && sizing.min_size < sizing.max_size) {
        const Id handle_id = sizing.id.with("resize");
        // A layer of its own above the panels, so the content next to the edge (painted later
        // on the background) does not take the press; areas still stack above it.
        const LayerId handle_layer{Order::Middle, handle_id.value()};
        const Rect line = edge_line(sizing.edge, rect);
        const Vec2 grab =
            across_x ? Vec2{resize_grab_radius, 0.0f} : Vec2{0.0f, resize_grab_radius};
        const Response response = ctx.interact(
            handle_layer, handle_id, {line.min - grab, line.max + grab}, Sense{.drag = true});
        // The edge follows the pointer; the range and the room clamp it.
        if (response.dragged && response.interact_pointer_pos)
            rect = place(sizing, available,
                         size_reaching(sizing.edge, available, *response.interact_pointer_pos));
        edge = {response.hovered, response.dragged};
        if (edge.active()) {
            ctx.set_cursor_icon(across_x ? CursorIcon::ResizeHorizontal
                                         : CursorIcon::ResizeVertical);
            const Rect moved = edge_line(sizing.edge, rect);
            ctx.layer_painter(handle_layer)
                .line(moved.min, moved.max,
                      frame.stroke.is_empty() ? resize_highlight : frame.stroke);
        }
    }
    ctx.with_memory([&](IdMemory& memory) {
        memory.insert(sizing.id, PanelState{rect}, Lifetime::Persistent);
    });

    ctx.set_available_rect(rest_beside(sizing.edge, available, rect));
    Shown shown = begin(ctx, sizing.id, rect, frame);
    shown.edge = edge;
    return shown;
}

}  // namespace panel_detail

panel_detail::Shown CentralPanel::begin(Context& ctx) const {
    const Rect rect = ctx.available_rect();
    ctx.set_available_rect(Rect::from_min_size(rect.min, {}));
    return panel_detail::begin(ctx, Id::make("central_panel"), rect,
                               frame_ ? *frame_ : Frame::central_panel(*ctx.style()));
}

}  // namespace zorvane_ui
