#include "zorvane_ui/scroll_area.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

#include "zorvane_ui/animation.hpp"
#include "zorvane_ui/color.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/style.hpp"

namespace zorvane_ui {
namespace {

constexpr float handle_inset = 2.0f;  // between the handle and the bar's edges

// The handle's colour in `style`, at rest or under the pointer (or held).
Color32 handle_color(const Style& style, bool active) {
    const ScrollStyle& scroll = style.spacing.scroll;
    const WidgetVisuals& look =
        active ? style.visuals.widgets.active : style.visuals.widgets.inactive;
    const Color32 base = scroll.foreground_color ? look.fg_stroke.color : look.bg_fill;
    return scale_alpha(base,
                       active ? scroll.interact_handle_opacity : scroll.active_handle_opacity);
}

float get(Vec2 v, int axis) {
    return axis == 0 ? v.x : v.y;
}
float& at(Vec2& v, int axis) {
    return axis == 0 ? v.x : v.y;
}

// A scroll-to request on its way to the area it was made in.
struct ScrollRequest {
    Id area;
    Rect rect;
    std::optional<Align> align;
};

// The scroll areas of one viewport whose content is being laid out (innermost last), and the
// requests made to them; they live only during a frame.
struct OpenAreas {
    std::vector<Id> open;
    std::vector<ScrollRequest> requests;
};

Id open_areas_key(ViewportId viewport) {
    return Id::make("zorvane_ui.open_scroll_areas", viewport.value);
}

// The offset that shows the span [lo, hi) of the content in a window `visible` long.
float offset_for(float lo, float hi, float offset, float visible, std::optional<Align> align) {
    if (align) {
        switch (*align) {
            case Align::Min:
                return lo;
            case Align::Center:
                return (lo + hi - visible) / 2.0f;
            case Align::Max:
                return hi - visible;
        }
    }
    if (lo >= offset && hi <= offset + visible) return offset;  // in view already
    if (hi - lo > visible) return lo <= offset && hi >= offset + visible ? offset : lo;
    return lo < offset ? lo : hi - visible;
}

// Where one axis's bar lies and how its handle moves.
struct Bar {
    Rect track;
    float track_min = 0.0f;
    float handle_length = 0.0f;
    float free = 0.0f;  // how far the handle travels

    float handle_start(float offset, float max_offset) const {
        return track_min + (max_offset > 0.0f ? offset / max_offset * free : 0.0f);
    }
};

Bar bar_for(int axis, const Rect& inner, Vec2 content, const std::array<bool, 2>& shown) {
    Bar bar;
    const float w = ScrollArea::bar_width;
    if (axis == 1) {
        bar.track = {{inner.max.x - w, inner.min.y},
                     {inner.max.x, inner.max.y - (shown[0] ? w : 0)}};
    } else {
        bar.track = {{inner.min.x, inner.max.y - w},
                     {inner.max.x - (shown[1] ? w : 0), inner.max.y}};
    }
    bar.track_min = get(bar.track.min, axis);
    const float length = std::max(get(bar.track.size(), axis), 0.0f);
    const float visible = get(inner.size(), axis);
    const float wanted = length * visible / std::max(get(content, axis), 1.0f);
    bar.handle_length = std::clamp(wanted, std::min(ScrollArea::min_handle_length, length), length);
    bar.free = length - bar.handle_length;
    return bar;
}

Rect handle_rect(const Bar& bar, int axis, float start) {
    const Rect& t = bar.track;
    if (axis == 1)
        return {{t.min.x + handle_inset, start},
                {t.max.x - handle_inset, start + bar.handle_length}};
    return {{start, t.min.y + handle_inset}, {start + bar.handle_length, t.max.y - handle_inset}};
}

}  // namespace

std::optional<ScrollAreaState> ScrollAreaState::load(Context& ctx, Id id) {
    return ctx.with_memory([&](IdMemory& memory) { return memory.get<ScrollAreaState>(id); });
}

void ScrollAreaState::store(Context& ctx, Id id) const {
    ctx.with_memory([&](IdMemory& memory) { memory.insert(id, *this, Lifetime::Persistent); });
}

ScrollArea::Prepared ScrollArea::begin(Ui& parent) const {
    return begin_with(parent, std::nullopt, nullptr, std::nullopt);
}

ScrollArea::Prepared ScrollArea::begin_with(Ui& parent, std::optional<double> rows_height,
                                            const RowHeights* heights,
                                            std::optional<JumpSpan> jump) const {
    Context& ctx = parent.ctx();
    const Id id = id_in(parent);
    const std::optional<ScrollAreaState> previous = ScrollAreaState::load(ctx, id);
    ScrollAreaState state = previous.value_or(ScrollAreaState{});
    // A new area that sticks to the bottom starts there.
    const bool was_at_bottom = previous ? previous->at_bottom() : true;

    const Rect available = parent.available_rect();
    const Vec2 max_size = max(min(available.size(), max_size_), Vec2{});
    const Rect max_inner = Rect::from_min_size(available.min, max_size);

    if (state.animation) {
        const ScrollAnimation& a = *state.animation;
        const double now = ctx.time();
        const auto t = static_cast<float>(a.duration > 0.0 ? (now - a.start) / a.duration : 1.0);
        state.offset = a.from + (a.to - a.from) * ease(Easing::CubicOut, t);
        if (t >= 1.0f) {
            state.offset = a.to;
            state.animation.reset();
        } else {
            ctx.request_repaint();
        }
    }

    bool offset_set = false;
    for (int axis = 0; axis < 2; ++axis) {
        if (!set_offset_[axis]) continue;
        at(state.offset, axis) = *set_offset_[axis];
        state.animation.reset();
        offset_set = true;
    }
    // Rows of varying heights keep the top row in place whatever was measured above it.
    if (heights && !set_offset_[1] && !state.animation && state.anchor_row &&
        *state.anchor_row < heights->size() && state.offset.y == state.anchored_offset) {
        state.offset.y =
            static_cast<float>(heights->offset_of(*state.anchor_row)) + state.anchor_delta;
    }
    if (jump && std::isfinite(max_size.y)) {
        const auto top = static_cast<float>(jump->top);
        state.offset.y =
            offset_for(top, top + jump->height, state.offset.y, max_size.y, jump->align);
        state.animation.reset();
        offset_set = true;
    }
    for (int axis = 0; axis < 2; ++axis) {
        if (!scroll_[axis]) at(state.offset, axis) = 0.0f;
        at(state.offset, axis) = std::max(at(state.offset, axis), 0.0f);
    }
    // Rows give the content's height before it is laid out: the visible rows follow from a
    // clamped offset at once.
    if (rows_height && std::isfinite(max_size.y)) {
        const float most = std::max(static_cast<float>(*rows_height) - max_size.y, 0.0f);
        state.offset.y = std::min(state.offset.y, most);
    }

    const Vec2 origin = max_inner.min - state.offset;
    const Vec2 content_extent{scroll_[0] ? INFINITY : max_size.x,
                              scroll_[1] ? INFINITY : max_size.y};
    // The content grows away from the top left into unbounded space: whatever the parent's
    // layout, it starts there and aligns nothing against an end it does not have.
    Layout layout = parent.layout().with_main_align(Align::Min);
    if (!layout.is_forward())
        layout.main_dir = layout.is_horizontal() ? Direction::LeftToRight : Direction::TopDown;
    if (layout.is_horizontal() ? scroll_[1] : scroll_[0])
        layout = layout.with_cross_align(Align::Min).with_cross_justify(false);
    Ui content(ctx, parent.layer(), id, Rect::from_min_size(origin, content_extent), layout);
    content.set_spacing(parent.spacing());
    content.set_clip_rect(parent.clip_rect().intersect(max_inner));

    const Id open_key = open_areas_key(ctx.viewport_id());
    ctx.with_memory([&](IdMemory& memory) {
        OpenAreas& areas =
            memory.get_or_insert_with<OpenAreas>(open_key, [] { return OpenAreas{}; });
        // Left over from a frame in which this area did not end: forget it.
        std::erase(areas.open, id);
        std::erase_if(areas.requests, [&](const ScrollRequest& r) { return r.area == id; });
        areas.open.push_back(id);
    });
    // The content's nodes go under the area's; `end` gives it its place and pops it.
    bool access_node = false;
    if (AccessTree* tree = ctx.building_access_tree()) {
        AccessNode node;
        node.id = id.value();
        node.role = AccessRole::ScrollArea;
        (void)tree->push(std::move(node));  // a refused node is pushed all the same
        access_node = true;
    }

    Prepared prepared{
        .content = std::move(content),
        .id = id,
        .viewport = Rect::from_min_size(state.offset, max_size),
        .rows = {},
        .max_inner = max_inner,
        .clip = parent.clip_rect(),
        .origin = origin,
        .shown_offset = state.offset,
        .was_at_bottom = was_at_bottom,
        .offset_set = offset_set,
        .state = state,
        .rows_height = rows_height,
        .heights = nullptr,
        .jump = std::nullopt,
        .jump_moved = false,
        .access_node = access_node,
    };
    return prepared;
}

ScrollArea::Prepared ScrollArea::begin_uniform_rows(Ui& parent, float row_height,
                                                    std::size_t total_rows) const {
    row_height = std::max(row_height, 0.0f);
    const float pitch = row_height + parent.spacing().y;
    const double height =
        total_rows == 0 ? 0.0 : static_cast<double>(pitch) * total_rows - parent.spacing().y;
    std::optional<JumpSpan> span;
    if (jump_ && jump_->row < total_rows)
        span = JumpSpan{static_cast<double>(pitch) * jump_->row, row_height, jump_->align};
    Prepared prepared = begin_with(parent, height, nullptr, span);
    prepared.rows =
        uniform_rows_in(pitch, total_rows, prepared.viewport.min.y, prepared.viewport.max.y);
    prepared.content.add_space(pitch * static_cast<float>(prepared.rows.start));
    return prepared;
}

ScrollArea::Prepared ScrollArea::begin_varying_rows(Ui& parent, RowHeights& heights,
                                                    std::size_t total_rows) const {
    heights.set_gap(parent.spacing().y);
    heights.resize(total_rows);
    std::optional<RowJump> jump = jump_;
    if (!jump && !set_offset_[1]) {
        const std::optional<ScrollAreaState> state =
            ScrollAreaState::load(parent.ctx(), id_in(parent));
        if (state) jump = state->pending_jump;
    }
    if (jump && jump->row >= total_rows) jump.reset();
    std::optional<JumpSpan> span;
    if (jump) span = JumpSpan{heights.offset_of(jump->row), heights.height(jump->row), jump->align};
    Prepared prepared = begin_with(parent, heights.total(), &heights, span);
    prepared.heights = &heights;
    prepared.jump = jump;
    return prepared;
}

void ScrollArea::lay_out_rows(Prepared& prepared, RowHeights& heights, void* f,
                              void (*call)(void*, Ui&, std::size_t)) const {
    const std::size_t count = heights.size();
    if (count == 0 || prepared.viewport.is_empty()) return;
    Ui& content = prepared.content;
    const float width = scroll_[0] ? INFINITY : prepared.max_inner.width();
    std::size_t row = heights.row_at(prepared.viewport.min.y);
    double y = heights.offset_of(row);
    for (; row < count && y < prepared.viewport.max.y; ++row) {
        const float top = prepared.origin.y + static_cast<float>(y);
        // An id per row, not per place on screen, so a row's widgets keep theirs as it scrolls.
        Ui row_ui(content.ctx(), content.layer(), prepared.id.with(std::uint64_t{row}),
                  Rect{{prepared.origin.x, top}, {prepared.origin.x + width, INFINITY}},
                  content.layout());
        row_ui.set_clip_rect(content.clip_rect());
        row_ui.set_spacing(content.spacing());
        call(f, row_ui, row);
        const Rect used = row_ui.min_rect();
        float height = 0.0f;
        if (!used.is_negative()) {
            height = std::max(used.max.y - top, 0.0f);
            content.advance_past(used);
        }
        if (prepared.jump && row <= prepared.jump->row && heights.height(row) != height)
            prepared.jump_moved = true;
        heights.set_height(row, height);
        y += static_cast<double>(height) + heights.gap();
    }
}

RowHeights& ScrollArea::heights_in_memory(Ui& parent, float estimate) const {
    const Id key = id_in(parent).with("row-heights");
    // The entry stays where it is until the frame ends, and only the thread building the frame
    // touches it, so it may be used outside the context's lock.
    RowHeights* heights = parent.ctx().with_memory([&](IdMemory& memory) {
        return &memory.get_or_insert_with<RowHeights>(key, [&] { return RowHeights(estimate); });
    });
    if (heights->estimate() != estimate) heights->set_estimate(estimate);
    return *heights;
}

ScrollAreaOutput<void> ScrollArea::end(Ui& parent, Prepared& prepared) const {
    Context& ctx = parent.ctx();
    ScrollAreaState& state = prepared.state;
    const Id id = prepared.id;

    const Rect used = prepared.content.min_rect();
    Vec2 content_size = !used.is_negative() ? max(used.max - prepared.origin, Vec2{}) : Vec2{};
    if (prepared.heights)
        content_size.y = static_cast<float>(prepared.heights->total());
    else if (prepared.rows_height)
        content_size.y = static_cast<float>(*prepared.rows_height);

    const Vec2 max_size = prepared.max_inner.size();
    Vec2 inner_size;
    for (int axis = 0; axis < 2; ++axis) {
        const float most = get(max_size, axis);
        const float wanted = get(content_size, axis);
        at(inner_size, axis) =
            !std::isfinite(most) || auto_shrink_[axis] ? std::min(wanted, most) : most;
    }
    const Rect inner = Rect::from_min_size(prepared.max_inner.min, inner_size);
    state.content_size = content_size;
    state.inner_size = inner_size;
    const Vec2 most = state.max_offset();
    const double time = ctx.time();

    Vec2 offset = state.offset;
    bool user_scrolled = false;
    bool requested = false;

    // --- scroll-to requests made inside ---
    std::optional<ScrollRequest> request;
    const Id open_key = open_areas_key(ctx.viewport_id());
    ctx.with_memory([&](IdMemory& memory) {
        OpenAreas* areas = memory.get_mut<OpenAreas>(open_key);
        if (!areas) return;
        std::erase(areas->open, id);
        for (const ScrollRequest& r : areas->requests)
            if (r.area == id) request = r;  // the latest wins
        std::erase_if(areas->requests, [&](const ScrollRequest& r) { return r.area == id; });
    });
    if (request) {
        Vec2 target = offset;
        for (int axis = 0; axis < 2; ++axis) {
            if (!scroll_[axis]) continue;
            const float lo = get(request->rect.min, axis) - get(prepared.origin, axis);
            const float hi = get(request->rect.max, axis) - get(prepared.origin, axis);
            const float current =
                state.animation ? get(state.animation->to, axis) : get(offset, axis);
            at(target, axis) =
                std::clamp(offset_for(lo, hi, current, get(inner_size, axis), request->align), 0.0f,
                           get(most, axis));
        }
        if (target != offset) {
            if (animated_)
                state.animation = ScrollAnimation{offset, target, time, animation_seconds};
            else
                offset = target;
        }
        requested = true;
        // The areas around this one bring its part of the rectangle into view in turn.
        const Rect moved = request->rect.translate(prepared.shown_offset - target);
        Rect onward = moved.intersect(inner);
        if (onward.is_empty()) onward = inner;
        scroll_to_rect(ctx, onward, request->align);
    }

    // --- scroll bars ---
    std::array<bool, 2> bar_shown{};
    for (int axis = 0; axis < 2; ++axis)
        bar_shown[axis] = scroll_[axis] && get(content_size, axis) > get(inner_size, axis) + 0.5f;
    std::array<Bar, 2> bars{};
    std::array<Response, 2> bar_response{};
    for (int axis = 0; axis < 2; ++axis) {
        if (!bar_shown[axis]) {
            state.bar_grab[axis].reset();
            continue;
        }
        bars[axis] = bar_for(axis, inner, content_size, bar_shown);
        const Bar& bar = bars[axis];
        if (!enable_scrolling_) continue;
        const Id bar_id = id.with(axis == 1 ? "vertical-bar" : "horizontal-bar");
        const Response r =
            ctx.interact(parent.layer(), bar_id, bar.track,
                         Sense{.click = true, .drag = true, .focusable = false}, prepared.clip);
        bar_response[axis] = r;
        if (!r.pressed || !r.interact_pointer_pos) {
            state.bar_grab[axis].reset();
            continue;
        }
        const float pos = get(*r.interact_pointer_pos, axis);
        if (!state.bar_grab[axis]) {
            // On the handle it is held where it was taken; elsewhere on the track the handle
            // jumps to centre on the pointer.
            const float start = bar.handle_start(get(offset, axis), get(most, axis));
            const bool on_handle = pos >= start && pos < start + bar.handle_length;
            state.bar_grab[axis] = on_handle ? pos - start : bar.handle_length / 2.0f;
        }
        const float start = pos - *state.bar_grab[axis];
        const float share =
            bar.free > 0.0f ? std::clamp((start - bar.track_min) / bar.free, 0.0f, 1.0f) : 0.0f;
        at(offset, axis) = share * get(most, axis);
        state.animation.reset();
        user_scrolled = true;
    }

    // --- the wheel ---
    const std::optional<Vec2> pointer = ctx.pointer_latest_pos();
    if (enable_scrolling_ && pointer && inner.intersect(prepared.clip).contains(*pointer)) {
        const std::optional<LayerId> on_top = ctx.layer_at(*pointer);
        if (!on_top || *on_top == parent.layer()) {
            const Vec2 delta = ctx.smooth_scroll_delta();
            Vec2 left = delta;
            for (int axis = 0; axis < 2; ++axis) {
                // An axis without overflow leaves the wheel to the areas around.
                if (!scroll_[axis] || get(most, axis) <= 0.0f || get(delta, axis) == 0.0f) continue;
                if (state.animation) {
                    offset = prepared.shown_offset;
                    state.animation.reset();
                }
                at(offset, axis) -= get(delta, axis);  // a positive delta moves the content down
                at(left, axis) = 0.0f;
                user_scrolled = true;
            }
            if (left != delta) ctx.set_smooth_scroll_delta(left);
        }
    }

    if (stick_to_bottom_ && scroll_[1] && prepared.was_at_bottom && !user_scrolled && !requested &&
        !prepared.offset_set) {
        offset.y = most.y;
        state.animation.reset();
    }

    offset = min(max(offset, Vec2{}), most);
    if (state.animation) state.animation->to = min(max(state.animation->to, Vec2{}), most);
    state.offset = offset;

    // A row placed by estimates is placed again next frame by what was measured now.
    state.pending_jump.reset();
    if (prepared.jump && prepared.jump_moved && !user_scrolled && !requested) {
        state.pending_jump = prepared.jump;
        ctx.request_repaint();
    }
    if (prepared.heights && prepared.heights->size() > 0) {
        const std::size_t anchor = prepared.heights->row_at(state.offset.y);
        state.anchor_row = anchor;
        state.anchor_delta =
            state.offset.y - static_cast<float>(prepared.heights->offset_of(anchor));
        state.anchored_offset = state.offset.y;
    } else {
        state.anchor_row.reset();
        state.anchor_delta = 0.0f;
    }

    if (state.offset != prepared.shown_offset || state.animation) ctx.request_repaint();
    state.store(ctx, id);

    // Hover only: the widgets inside keep their presses; the wheel test above reads it.
    ctx.interact(parent.layer(), id, inner, Sense::hover(), prepared.clip);

    if (prepared.access_node)
        if (AccessTree* tree = ctx.building_access_tree()) {
            if (AccessNode* node = tree->building(id.value())) node->bounds = inner;
            (void)tree->pop();
        }

    Painter painter = parent.painter();
    std::shared_ptr<const Style> style;
    for (int axis = 0; axis < 2; ++axis) {
        if (!bar_shown[axis]) continue;
        if (!style) style = ctx.style();
        const Bar& bar = bars[axis];
        const Rect handle =
            handle_rect(bar, axis, bar.handle_start(get(state.offset, axis), get(most, axis)));
        const bool active = bar_response[axis].hovered || bar_response[axis].pressed;
        const float thickness = ScrollArea::bar_width - 2.0f * handle_inset;
        painter.rect_filled(handle, CornerRadius::same(thickness / 2.0f),
                            handle_color(*style, active));
    }

    parent.advance_past(inner);
    return {id, state, content_size, inner};
}

bool scroll_to_rect(Context& ctx, const Rect& rect, std::optional<Align> align) {
    const Id key = open_areas_key(ctx.viewport_id());
    return ctx.with_memory([&](IdMemory& memory) {
        OpenAreas* areas = memory.get_mut<OpenAreas>(key);
        if (!areas || areas->open.empty()) return false;
        areas->requests.push_back({areas->open.back(), rect, align});
        return true;
    });
}

}  // namespace zorvane_ui
