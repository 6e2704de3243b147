#pragma once

#include <array>
#include <cstddef>
#include <optional>
#include <type_traits>
#include <utility>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/layout.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/virtual_rows.hpp"

namespace zorvane_ui {

// A move of the offset in progress, on the frames' input time.
struct ScrollAnimation {
    Vec2 from;
    Vec2 to;
    double start = 0.0;
    double duration = 0.0;

    friend bool operator==(const ScrollAnimation&, const ScrollAnimation&) = default;
};

// A row to bring into view, placed by `align` (none: the least movement).
struct RowJump {
    std::size_t row = 0;
    std::optional<Align> align;

    friend bool operator==(const RowJump&, const RowJump&) = default;
};

// What a scroll area remembers under its id. Kept persistently, so an area that is not shown
// for a while (the list of a chat that is not open) finds its place again.
struct ScrollAreaState {
    Vec2 offset;        // how far the content is scrolled: the content point at the top left
    Vec2 content_size;  // as of the last frame shown
    Vec2 inner_size;    // the visible part, as of the last frame shown
    // For rows of varying heights: the row at the top of the visible part and how far into it
    // the view starts. Heights measured above it then move nothing on screen.
    // An offset stored from outside (one that differs from `anchored_offset`) wins over it.
    std::optional<std::size_t> anchor_row;
    float anchor_delta = 0.0f;
    float anchored_offset = 0.0f;
    // A jump to a row of varying height that was placed by estimates: placed again in the
    // next frame, until the rows it was placed by keep their heights.
    std::optional<RowJump> pending_jump;
    std::optional<ScrollAnimation> animation;
    // Where along a held scroll bar handle the pointer took it, per axis (x, y).
    std::array<std::optional<float>, 2> bar_grab;

    Vec2 max_offset() const { return max(content_size - inner_size, Vec2{}); }
    // Within half a point of the end, so rounding does not unstick a list.
    bool at_bottom() const { return offset.y >= max_offset().y - 0.5f; }

    static std::optional<ScrollAreaState> load(Context& ctx, Id id);
    // Replaces what the area remembers; the area shows it from its next frame on.
    void store(Context& ctx, Id id) const;

    friend bool operator==(const ScrollAreaState&, const ScrollAreaState&) = default;
};

// What a scroll area's frame gave: the content's result, the area's id (for `load`/`store`),
// its state after this frame, the size of all its content and the visible rectangle.
template <class T>
struct ScrollAreaOutput {
    T inner;
    Id id;
    ScrollAreaState state;
    Vec2 content_size;
    Rect inner_rect;
};

template <>
struct ScrollAreaOutput<void> {
    Id id;
    ScrollAreaState state;
    Vec2 content_size;
    Rect inner_rect;
};

// Content larger than its place, shown through a window that the wheel, the scroll bars and
// code move. The offset is kept per area id (the parent Ui's id with the salt).
//
// The wheel takes the frame's smooth scroll delta while the pointer is over the area, on the
// axes it scrolls, and leaves the rest to the areas around it; nested areas are finished
// innermost first, so the innermost one under the pointer has the first pick. Input handled at
// the end of an area moves the content from the next frame on: the area asks for one.
class ScrollArea {
  public:
    // The thickness of a scroll bar; the bar lies over the content's edge.
    static constexpr float bar_width = 10.0f;
    static constexpr float min_handle_length = 16.0f;
    // How long an animated move (a scroll-to request) takes, in seconds.
    static constexpr double animation_seconds = 0.2;

    static ScrollArea vertical() { return ScrollArea(false, true); }
    static ScrollArea horizontal() { return ScrollArea(true, false); }
    static ScrollArea both() { return ScrollArea(true, true); }

    template <IdPart... Parts>
    requires(sizeof...(Parts) > 0) ScrollArea& id_salt(const Parts&... parts) {
        salt_ = Id::make(parts...);
        return *this;
    }
    template <IdPart... Parts>
    requires(sizeof...(Parts) > 0) ScrollArea& id_source(const Parts&... parts) {
        return id_salt(parts...);
    }
    ScrollArea& max_width(float width) {
        max_size_.x = width;
        return *this;
    }
    ScrollArea& max_height(float height) {
        max_size_.y = height;
        return *this;
    }
    // Whether the area shrinks to content smaller than its place, per axis; otherwise it takes
    // the whole place.
    ScrollArea& auto_shrink(bool x, bool y) {
        auto_shrink_ = {x, y};
        return *this;
    }
    ScrollArea& auto_shrink(bool both) { return auto_shrink(both, both); }
    // Stays at the bottom as the content grows, while it was at the bottom.
    ScrollArea& stick_to_bottom(bool stick = true) {
        stick_to_bottom_ = stick;
        return *this;
    }
    // Scrolled this far this frame, whatever was remembered.
    ScrollArea& vertical_scroll_offset(float offset) {
        set_offset_[1] = offset;
        return *this;
    }
    ScrollArea& horizontal_scroll_offset(float offset) {
        set_offset_[0] = offset;
        return *this;
    }
    ScrollArea& scroll_offset(Vec2 offset) {
        return horizontal_scroll_offset(offset.x).vertical_scroll_offset(offset.y);
    }
    // Off: neither the wheel nor the scroll bars move the area (code still does).
    ScrollArea& enable_scrolling(bool enable) {
        enable_scrolling_ = enable;
        return *this;
    }
    // Off: scroll-to requests jump instead of gliding.
    ScrollArea& animated(bool animated) {
        animated_ = animated;
        return *this;
    }
    // For the row functions: brings row `row` into view this frame, placed by `align` (none:
    // the least movement). With rows of varying heights a row not laid out yet is placed by
    // its estimate and placed again in the next frames until the rows it was placed by keep
    // their measured heights.
    ScrollArea& scroll_to_row(std::size_t row, std::optional<Align> align = Align::Min) {
        jump_ = RowJump{row, align};
        return *this;
    }

    // The id the area will have within `parent`.
    Id id_in(const Ui& parent) const { return parent.id().with(salt_); }

    // Runs `f` on the content's Ui.
    template <class F>
    auto show(Ui& parent, F&& f) -> ScrollAreaOutput<std::invoke_result_t<F&, Ui&>> {
        Prepared prepared = begin(parent);
        return run(parent, prepared, [&](Ui& content) { return f(content); });
    }

    // Runs `f` on the content's Ui and the visible part in content coordinates (from the
    // content's top left), so the content can skip what cannot be seen.
    template <class F>
    auto show_viewport(Ui& parent, F&& f)
        -> ScrollAreaOutput<std::invoke_result_t<F&, Ui&, const Rect&>> {
        Prepared prepared = begin(parent);
        const Rect viewport = prepared.viewport;
        return run(parent, prepared, [&](Ui& content) { return f(content, viewport); });
    }

    // `total_rows` rows of `row_height` each, the content's item spacing apart: `f` gets the
    // content's Ui, its cursor at the first row to lay out, and the rows that meet the visible
    // part; it lays them out one item per row.
    template <class F>
    auto show_rows(Ui& parent, float row_height, std::size_t total_rows, F&& f)
        -> ScrollAreaOutput<std::invoke_result_t<F&, Ui&, RowRange>> {
        Prepared prepared = begin_uniform_rows(parent, row_height, total_rows);
        const RowRange rows = prepared.rows;
        return run(parent, prepared, [&](Ui& content) { return f(content, rows); });
    }

    // Rows of varying heights, from the cache `heights` (resized to `total_rows`): `f` lays out
    // row `i` on a Ui of its own; only the rows that meet the visible part are laid out, and
    // their heights are measured into the cache. The cache's gap is the content's spacing.
    template <class F>
    ScrollAreaOutput<void> show_varying_rows(Ui& parent, RowHeights& heights,
                                             std::size_t total_rows, F&& f) {
        Prepared prepared = begin_varying_rows(parent, heights, total_rows);
        lay_out_rows(prepared, heights, &f, [](void* stored, Ui& row_ui, std::size_t row) {
            (*static_cast<std::remove_reference_t<F>*>(stored))(row_ui, row);
        });
        return end(parent, prepared);
    }
    // The same with the cache kept in the context's memory under the area's id.
    template <class F>
    ScrollAreaOutput<void> show_varying_rows(Ui& parent, std::size_t total_rows,
                                             float estimated_row_height, F&& f) {
        return show_varying_rows(parent, heights_in_memory(parent, estimated_row_height),
                                 total_rows, std::forward<F>(f));
    }

    // The halves of `show`, for callers that cannot pass a function.
    struct Prepared {
        Ui content;
        Id id;
        Rect viewport;  // the visible part in content coordinates
        RowRange rows;  // of `show_rows`

        // --- kept for `end` ---
        Rect max_inner;  // the most the area may take
        Rect clip;       // the parent's clip
        Vec2 origin;     // where the content's top left is on screen this frame
        Vec2 shown_offset;
        bool was_at_bottom = false;
        bool offset_set = false;  // by code this frame: stick-to-bottom yields to it
        ScrollAreaState state;
        std::optional<double> rows_height;  // the content's height when rows give it
        RowHeights* heights = nullptr;
        std::optional<RowJump> jump;  // placed this frame
        bool jump_moved = false;      // a row it was placed by changed height while laid out
        bool access_node = false;     // pushed on the frame's accessibility tree
    };
    Prepared begin(Ui& parent) const;
    ScrollAreaOutput<void> end(Ui& parent, Prepared& prepared) const;

  private:
    ScrollArea(bool x, bool y) : scroll_{x, y} {}

    template <class Run>
    auto run(Ui& parent, Prepared& prepared, Run&& content) {
        using Result = std::invoke_result_t<Run&, Ui&>;
        if constexpr (std::is_void_v<Result>) {
            content(prepared.content);
            return end(parent, prepared);
        } else {
            Result inner = content(prepared.content);
            ScrollAreaOutput<void> out = end(parent, prepared);
            return ScrollAreaOutput<Result>{std::move(inner), out.id, out.state, out.content_size,
                                            out.inner_rect};
        }
    }

    // Where a row to bring into view lies in the content.
    struct JumpSpan {
        double top = 0.0;
        float height = 0.0f;
        std::optional<Align> align;
    };
    // `rows_height`: the content's height when rows give it.
    Prepared begin_with(Ui& parent, std::optional<double> rows_height, const RowHeights* heights,
                        std::optional<JumpSpan> jump) const;
    Prepared begin_uniform_rows(Ui& parent, float row_height, std::size_t total_rows) const;
    Prepared begin_varying_rows(Ui& parent, RowHeights& heights, std::size_t total_rows) const;
    void lay_out_rows(Prepared& prepared, RowHeights& heights, void* f,
                      void (*call)(void*, Ui&, std::size_t)) const;
    RowHeights& heights_in_memory(Ui& parent, float estimate) const;

    std::array<bool, 2> scroll_;
    Id salt_ = Id::make("scroll_area");
    Vec2 max_size_{INFINITY, INFINITY};
    std::array<bool, 2> auto_shrink_{true, true};
    bool stick_to_bottom_ = false;
    std::array<std::optional<float>, 2> set_offset_;
    bool enable_scrolling_ = true;
    bool animated_ = true;
    std::optional<RowJump> jump_;
};

// --- scrolling something into view ---
// A request to the innermost scroll area around the content being laid out: by the end of its
// frame it scrolls so that `rect` (on screen, as laid out this frame) is in view, placed by
// `align` on the axes it scrolls (Min: at the top or left edge; none: the least movement, and
// none at all when it is in view already). The areas around it follow so that the inner area's
// part of the rectangle shows too. False when no scroll area encloses the caller.
bool scroll_to_rect(Context& ctx, const Rect& rect, std::optional<Align> align = std::nullopt);
inline bool scroll_to_rect(Ui& ui, const Rect& rect, std::optional<Align> align = std::nullopt) {
    return scroll_to_rect(ui.ctx(), rect, align);
}
// The widget of `response` into view.
inline bool scroll_to_me(Context& ctx, const Response& response,
                         std::optional<Align> align = std::nullopt) {
    return scroll_to_rect(ctx, response.rect, align);
}

}  // namespace zorvane_ui
