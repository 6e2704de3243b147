#pragma once

#include <cstdint>

#include "zorvane_ui/geometry.hpp"

namespace zorvane_ui {

// The way items follow one another.
enum class Direction : std::uint8_t { LeftToRight, RightToLeft, TopDown, BottomUp };

enum class Align : std::uint8_t { Min, Center, Max };

// How a piece of interface places its items.
struct Layout {
    Direction main_dir = Direction::TopDown;
    // Starts a new row (or column) when the next item does not fit in what is left of this one.
    // Rows follow one another downwards, columns rightwards.
    bool main_wrap = false;
    // Where an item sits in what is left of the main axis: Min at the start of the direction
    // (the right edge for RightToLeft), Max at its far end. Only for layouts that do not wrap.
    Align main_align = Align::Min;
    // Where an item sits across: Min is the left or top edge.
    Align cross_align = Align::Min;
    // Items take the whole cross axis (every row of a vertical layout as wide as the space).
    bool cross_justify = false;

    static constexpr Layout left_to_right(Align cross = Align::Min) {
        return {Direction::LeftToRight, false, Align::Min, cross, false};
    }
    static constexpr Layout right_to_left(Align cross = Align::Min) {
        return {Direction::RightToLeft, false, Align::Min, cross, false};
    }
    static constexpr Layout top_down(Align cross = Align::Min) {
        return {Direction::TopDown, false, Align::Min, cross, false};
    }
    static constexpr Layout bottom_up(Align cross = Align::Min) {
        return {Direction::BottomUp, false, Align::Min, cross, false};
    }
    constexpr Layout with_main_wrap(bool wrap) const {
        Layout l = *this;
        l.main_wrap = wrap;
        return l;
    }
    constexpr Layout with_main_align(Align align) const {
        Layout l = *this;
        l.main_align = align;
        return l;
    }
    constexpr Layout with_cross_align(Align align) const {
        Layout l = *this;
        l.cross_align = align;
        return l;
    }
    constexpr Layout with_cross_justify(bool justify) const {
        Layout l = *this;
        l.cross_justify = justify;
        return l;
    }

    constexpr bool is_horizontal() const {
        return main_dir == Direction::LeftToRight || main_dir == Direction::RightToLeft;
    }
    // Whether items advance towards larger coordinates.
    constexpr bool is_forward() const {
        return main_dir == Direction::LeftToRight || main_dir == Direction::TopDown;
    }

    // An item of `size` in the `place` the layout gave it: aligned across within it (a justified
    // layout may give more room than asked), the whole place along the main axis.
    Rect exact_rect(const Rect& place, Vec2 size) const;

    friend bool operator==(const Layout&, const Layout&) = default;
};

// Where something goes that leaves `free` room along an axis from `start`; with no room left
// it stays at the start.
float aligned(Align align, float start, float free);

// Places items one after another within `max_rect` by a layout: the cursor of a `Ui`. Pure
// arithmetic, no allocation.
class Placer {
  public:
    Placer(const Rect& max_rect, Layout layout, Vec2 spacing);

    const Layout& layout() const { return layout_; }
    const Rect& max_rect() const { return max_rect_; }
    Vec2 spacing() const { return spacing_; }
    void set_spacing(Vec2 spacing) { spacing_ = spacing; }
    // What the items used so far; `Rect::nothing()` before the first.
    const Rect& min_rect() const { return min_rect_; }

    // The space left for the next item: the rest of the main axis, the whole cross axis (for
    // a wrapping layout, what is left below or right of the current row).
    Rect available_rect() const;
    Vec2 available_size() const { return available_rect().size(); }

    // Places an item of `desired` size and moves the cursor past it.
    Rect allocate(Vec2 desired);
    // Takes `rect`, placed by the caller (a nested piece), as used: the cursor moves past it.
    void advance_past(const Rect& rect);
    // Leaves `amount` points empty along the main axis.
    void add_space(float amount);

  private:
    float main_start() const;
    float main_end() const;
    float remaining_main() const;
    void new_row();

    Rect max_rect_;
    Layout layout_;
    Vec2 spacing_;
    Rect min_rect_ = Rect::nothing();
    float cursor_main_ = 0.0f;  // where the next item starts along the main axis
    float row_start_ = 0.0f;    // the cross position of the current row
    float row_extent_ = 0.0f;   // the cross size of the current row so far
    bool row_has_items_ = false;
};

}  // namespace zorvane_ui
