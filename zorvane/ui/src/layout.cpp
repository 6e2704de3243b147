#include "zorvane_ui/layout.hpp"

#include <algorithm>

namespace zorvane_ui {
namespace {

// Components along the main (`horizontal` true: x) and cross axes.
float main_of(Vec2 v, bool horizontal) {
    return horizontal ? v.x : v.y;
}
float cross_of(Vec2 v, bool horizontal) {
    return horizontal ? v.y : v.x;
}
Vec2 from_axes(float main, float cross, bool horizontal) {
    return horizontal ? Vec2{main, cross} : Vec2{cross, main};
}

}  // namespace

float aligned(Align align, float start, float free) {
    free = std::max(free, 0.0f);
    switch (align) {
        case Align::Min:
            return start;
        case Align::Center:
            return start + free / 2.0f;
        case Align::Max:
            return start + free;
    }
    return start;
}

Rect Layout::exact_rect(const Rect& place, Vec2 size) const {
    if (is_horizontal()) {
        const float y = aligned(cross_align, place.min.y, place.height() - size.y);
        return Rect::from_min_size({place.min.x, y}, {place.width(), size.y});
    }
    const float x = aligned(cross_align, place.min.x, place.width() - size.x);
    return Rect::from_min_size({x, place.min.y}, {size.x, place.height()});
}

Placer::Placer(const Rect& max_rect, Layout layout, Vec2 spacing)
    : max_rect_(max_rect), layout_(layout), spacing_(spacing) {
    cursor_main_ = main_start();
    row_start_ = cross_of(max_rect_.min, layout_.is_horizontal());
}

float Placer::main_start() const {
    const bool h = layout_.is_horizontal();
    return layout_.is_forward() ? main_of(max_rect_.min, h) : main_of(max_rect_.max, h);
}

float Placer::main_end() const {
    const bool h = layout_.is_horizontal();
    return layout_.is_forward() ? main_of(max_rect_.max, h) : main_of(max_rect_.min, h);
}

float Placer::remaining_main() const {
    return std::max(layout_.is_forward() ? main_end() - cursor_main_ : cursor_main_ - main_end(),
                    0.0f);
}

Rect Placer::available_rect() const {
    const bool h = layout_.is_horizontal();
    const float cross_min = layout_.main_wrap ? row_start_ : cross_of(max_rect_.min, h);
    const float cross_max = std::max(cross_of(max_rect_.max, h), cross_min);
    const float a = cursor_main_;
    const float b = layout_.is_forward() ? std::max(main_end(), a) : std::min(main_end(), a);
    return {from_axes(std::min(a, b), cross_min, h), from_axes(std::max(a, b), cross_max, h)};
}

void Placer::new_row() {
    const bool h = layout_.is_horizontal();
    row_start_ += row_extent_ + cross_of(spacing_, h);
    row_extent_ = 0.0f;
    row_has_items_ = false;
    cursor_main_ = main_start();
}

Rect Placer::allocate(Vec2 desired) {
    const bool h = layout_.is_horizontal();
    const float main_size = std::max(main_of(desired, h), 0.0f);
    const float cross_size = std::max(cross_of(desired, h), 0.0f);
    if (layout_.main_wrap && row_has_items_ && main_size > remaining_main()) new_row();

    // The cross range the item may take; an item larger than the space still gets its size.
    float cross_min = layout_.main_wrap ? row_start_ : cross_of(max_rect_.min, h);
    float cross_max = layout_.main_wrap ? cross_min + cross_size : cross_of(max_rect_.max, h);
    cross_max = std::max(cross_max, cross_min + cross_size);
    float item_cross_min = cross_min;
    float item_cross_size = cross_max - cross_min;
    if (!layout_.cross_justify) {
        item_cross_min =
            aligned(layout_.cross_align, cross_min, cross_max - cross_min - cross_size);
        item_cross_size = cross_size;
    }

    const Align main_align = layout_.main_wrap ? Align::Min : layout_.main_align;
    const float offset = aligned(main_align, 0.0f, remaining_main() - main_size);
    const float item_main_min =
        layout_.is_forward() ? cursor_main_ + offset : cursor_main_ - offset - main_size;

    const Rect item{from_axes(item_main_min, item_cross_min, h),
                    from_axes(item_main_min + main_size, item_cross_min + item_cross_size, h)};
    advance_past(item);
    return item;
}

void Placer::advance_past(const Rect& rect) {
    if (rect.is_negative()) return;  // nothing was used
    const bool h = layout_.is_horizontal();
    const float main_spacing = main_of(spacing_, h);
    cursor_main_ = layout_.is_forward() ? main_of(rect.max, h) + main_spacing
                                        : main_of(rect.min, h) - main_spacing;
    const float cross_end = cross_of(rect.max, h);
    row_extent_ = std::max(row_extent_, cross_end - row_start_);
    row_has_items_ = true;
    min_rect_ = min_rect_.union_with(rect);
}

void Placer::add_space(float amount) {
    cursor_main_ += layout_.is_forward() ? amount : -amount;
}

}  // namespace zorvane_ui
