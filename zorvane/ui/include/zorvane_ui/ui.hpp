#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/layer_id.hpp"
#include "zorvane_ui/layout.hpp"
#include "zorvane_ui/painter.hpp"
#include "zorvane_ui/response.hpp"

namespace zorvane_ui {

namespace ui_detail {
// Finds the menu function by argument lookup once menu.hpp is included: the member of the
// same name would hide it inside the class.
template <class U, class F>
auto menu_button_of(U& ui, std::string_view label, F&& f) {
    return menu_button(ui, label, std::forward<F>(f));
}
}  // namespace ui_detail

// A handle on one piece of the frame being built: where it may place items (`max_rect`), by
// which layout, on which layer and clip, and what it has used (`min_rect`). Made afresh every
// frame; cheap (no allocation). Like its painter, valid only until the frame ends.
class Ui {
  public:
    // What a disabled Ui's painter multiplies into every colour.
    static constexpr float disabled_opacity = 0.5f;

    // The item spacing is the style's.
    Ui(Context ctx, LayerId layer, Id id, const Rect& max_rect, Layout layout = {});

    Context& ctx() { return ctx_; }
    Id id() const { return id_; }
    LayerId layer() const { return painter_.layer(); }
    const Layout& layout() const { return placer_.layout(); }
    const Rect& max_rect() const { return placer_.max_rect(); }
    // What the items used so far; `Rect::nothing()` before the first.
    const Rect& min_rect() const { return placer_.min_rect(); }
    const Rect& clip_rect() const { return painter_.clip_rect(); }
    void set_clip_rect(const Rect& clip) { painter_.set_clip_rect(clip); }
    Vec2 spacing() const { return placer_.spacing(); }
    void set_spacing(Vec2 spacing) { placer_.set_spacing(spacing); }
    Painter& painter() { return painter_; }

    // A disabled Ui's widgets take no press, click, drag or focus and paint faded. Children
    // made afterwards inherit the state; enabling a Ui that is disabled, or that descends from
    // a disabled one, does nothing, so a disabled part cannot be switched back on from inside.
    bool is_enabled() const { return enabled_; }
    void set_enabled(bool enabled);

    // The space left for the next item.
    Rect available_rect() const { return placer_.available_rect(); }
    Vec2 available_size() const { return placer_.available_size(); }

    // Places an item by the layout and moves the cursor past it; the rectangle may be larger
    // than asked across when the layout justifies.
    Rect allocate_space(Vec2 desired) { return placer_.allocate(desired); }
    // Places an item of exactly `size` (aligned across within its place) and interacts with it.
    std::pair<Rect, Response> allocate_exact_size(Vec2 size, Sense sense);
    // Takes a rectangle the caller placed and interacts with it.
    Response allocate_rect(const Rect& rect, Sense sense);
    void add_space(float amount) { placer_.add_space(amount); }
    // Counts `rect` (placed by a nested piece) as used.
    void advance_past(const Rect& rect) { placer_.advance_past(rect); }

    // A child of this Ui's id, the same every frame for the same part.
    template <IdPart Part>
    Id make_persistent_id(const Part& part) const {
        return id_.with(part);
    }
    // An id for a widget that has none of its own: the next in this Ui's sequence.
    Id next_auto_id() { return id_.with(std::uint64_t{0xa0000000u} + auto_ids_++); }
    // Interacts with `rect` on this Ui's layer, reacting only within its clip. In a disabled
    // Ui the rectangle still hides what lies below it but takes nothing (`Response::enabled`).
    // Assistive technology's request to scroll the widget `id` into view is carried out here.
    Response interact(const Rect& rect, Id id, Sense sense);

    // --- shorthands for the free functions of other modules ---
    // `scroll_to_rect(ctx(), rect, align)` (scroll_area.hpp).
    bool scroll_to_rect(const Rect& rect, std::optional<Align> align = std::nullopt);
    // `close_menu(ctx())` (popup.hpp): what choosing an entry of the menu being shown does.
    void close_menu();
    // `menu_button(*this, label, f)`; include menu.hpp to call it.
    template <class F>
    auto menu_button(std::string_view label, F&& f) {
        return ui_detail::menu_button_of(*this, label, std::forward<F>(f));
    }

    // A Ui placing within `max_rect` by `layout`, on this layer and clip. The parent's cursor
    // does not move: the caller decides what the child used.
    Ui child_ui(const Rect& max_rect, Layout layout);

    // Nested pieces: each runs `f` on a child placed at the cursor, then moves the cursor past
    // what the child used and returns that with `f`'s result.
    template <class F>
    auto horizontal(F&& f) {
        return with_layout(Layout::left_to_right(), std::forward<F>(f));
    }
    template <class F>
    auto vertical(F&& f) {
        return with_layout(Layout::top_down(), std::forward<F>(f));
    }
    template <class F>
    auto scope(F&& f) {
        return with_layout(layout(), std::forward<F>(f));
    }
    // A scope whose widgets are disabled unless `enabled` (and this Ui) is.
    template <class F>
    auto add_enabled(bool enabled, F&& f) {
        return with_layout(layout(), [&](Ui& child) {
            child.set_enabled(enabled);
            return f(child);
        });
    }
    template <class F>
    auto with_layout(Layout layout, F&& f) -> InnerResponse<std::invoke_result_t<F&, Ui&>> {
        using Result = std::invoke_result_t<F&, Ui&>;
        Ui child = child_ui(available_rect(), layout);
        if constexpr (std::is_void_v<Result>) {
            f(child);
            return {finish_child(child)};
        } else {
            Result inner = f(child);
            return {std::move(inner), finish_child(child)};
        }
    }

    // Moves the cursor past what `child` used and answers for that space.
    Response finish_child(const Ui& child);

  private:
    Ui(Context ctx, Id id, Painter painter, Placer placer, bool enabled)
        : ctx_(std::move(ctx)), id_(id), painter_(painter), placer_(placer), enabled_(enabled) {}

    Context ctx_;
    Id id_;
    Painter painter_;
    Placer placer_;
    std::uint64_t auto_ids_ = 0;
    std::uint64_t child_ids_ = 0;
    bool enabled_ = true;
};

}  // namespace zorvane_ui
