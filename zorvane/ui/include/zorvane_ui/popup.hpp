#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "zorvane_ui/area.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/ui.hpp"

// Popups: small areas of the Foreground order that stay open from frame to frame while the
// caller keeps showing them, until a click, Escape or the caller closes them.
namespace zorvane_ui {

// What clicks do to an open popup. Escape closes every kind.
enum class PopupCloseBehavior : std::uint8_t {
    CloseOnClick,         // any primary click, inside (once its widget has seen it) or outside
    CloseOnClickOutside,  // only a primary press outside (see below)
    IgnoreClicks,         // only Escape or the caller
};
// Outside means off the popup, off the popups opened from it and off the widget that opened it;
// a submenu counts the menus it was opened from as inside too. The press of the frame a popup
// opens in never dismisses it.

// Which side of its anchor a popup prefers; it goes to the other one when there is no room.
enum class PopupSide : std::uint8_t {
    Below,  // under the anchor, its left edge at the anchor's (above when no room below)
    Right,  // beside the anchor, its top at the anchor's (left when no room right), as submenus
};

// Where a popup of `size` goes next to `anchor` (an empty rectangle: a point) within `screen`:
// on the preferred side, else on the opposite one, else the preferred side pushed inside. The
// result lies within `screen` whenever it fits there at all; one that does not keeps its
// top-left corner on the screen.
Rect place_popup(const Rect& anchor, Vec2 size, const Rect& screen, PopupSide side,
                 float gap = 0.0f);

// The look of popups and menus in `style`.
Frame popup_frame(const Style& style);

struct PopupOptions {
    PopupCloseBehavior close_behavior = PopupCloseBehavior::CloseOnClickOutside;
    PopupSide side = PopupSide::Below;
    float gap = 2.0f;  // between the anchor and the popup
    // The content is at least this wide; it is as wide as its widest item otherwise.
    float min_width = 0.0f;
    std::optional<Frame> frame{};  // none: `popup_frame` of the style in use
};

// --- open state, kept in the context's memory per popup id ---
// An open popup stays open while it is shown every frame; one not shown during a whole frame
// closes when that frame ends. A popup opened while another one's content is being built is
// opened from it: it closes with it, and presses on it do not dismiss the other.
// Escape closes the innermost open popup (the one no other was opened from) when it is shown,
// and is taken out of the frame's events.
void open_popup(Context& ctx, Id id);
void close_popup(Context& ctx, Id id);
void toggle_popup(Context& ctx, Id id);
bool is_popup_open(Context& ctx, Id id);
// Whether any popup of the current viewport is open.
bool any_popup_open(Context& ctx);
// Closes the popup being shown innermost right now and, when it is a submenu, the menus it was
// opened from, up to the outermost: what choosing a menu entry does. Nothing when no popup is
// being shown.
void close_menu(Context& ctx);
// The popup being shown innermost right now, if any.
std::optional<Id> current_popup(Context& ctx);

namespace popup_detail {

struct Shown {
    Id id;
    Rect rect;                   // where the popup goes this frame
    float content_width = 0.0f;  // what its content gets
    float min_width = 0.0f;
    Frame frame;
    bool menu = false;
    bool access_node = false;  // pushed on the frame's accessibility tree, popped by `end`
};

// Opens `id` as a menu: other menus that were not opened from a popup close first, so one
// menu at a time is open. A submenu is closed with the menu entry that opened it.
void open_menu(Context& ctx, Id id, bool submenu);
// For an entry of the menu being shown that the pointer is on: closes the submenu open in that
// menu, unless it is `keep` or the pointer is on its way to it. False when it stays open.
bool leave_submenu(Context& ctx, Id keep = Id::null());
// For the entry of the menu being shown that opens `submenu`: opens it when clicked, or when
// hovered unless the pointer is on its way to another open submenu of the menu or Escape closed
// this one while the pointer stayed on the entry.
void submenu_entry(Context& ctx, Id submenu, bool hovered, bool clicked);

// Checks dismissal and places the popup; none when it is not to be shown this frame.
// `opener` is the rectangle of the widget that opened it (presses there do not dismiss it).
std::optional<Shown> begin(Context& ctx, Id id, const Rect& anchor, const Rect& opener,
                           const PopupOptions& options);
// The Ui `f` fills: as wide as the content was last frame, and at least the minimum width.
Ui content_ui(Ui& frame_content, const Shown& shown);
// Takes what the content used, at least the minimum width, as used by the frame.
void finish_content(Ui& frame_content, const Ui& content, const Shown& shown);
void end(Context& ctx, const Shown& shown, const Response& area, const PopupOptions& options);

}  // namespace popup_detail

// Shows the popup `id`, when open, next to `anchor` (a widget's rectangle, or an empty one at a
// point); `f` fills it. None when the popup is closed (or was dismissed this frame).
template <class F>
auto popup_at(Context& ctx, Id id, const Rect& anchor, const PopupOptions& options, F&& f,
              const Rect& opener = Rect::nothing())
    -> std::optional<InnerResponse<std::invoke_result_t<F&, Ui&>>> {
    using Result = std::invoke_result_t<F&, Ui&>;
    const std::optional<popup_detail::Shown> shown =
        popup_detail::begin(ctx, id, anchor, opener, options);
    if (!shown) return std::nullopt;
    auto area = Area(id).order(Order::Foreground).fixed_pos(shown->rect.min).movable(false);
    auto body = [&](Ui& area_ui) {
        return shown->frame.show(area_ui, [&](Ui& frame_content) {
            Ui content = popup_detail::content_ui(frame_content, *shown);
            if constexpr (std::is_void_v<Result>) {
                f(content);
                popup_detail::finish_content(frame_content, content, *shown);
            } else {
                Result inner = f(content);
                popup_detail::finish_content(frame_content, content, *shown);
                return inner;
            }
        });
    };
    auto result = area.show(ctx, body);
    popup_detail::end(ctx, *shown, result.response, options);
    if constexpr (std::is_void_v<Result>) {
        return InnerResponse<void>{result.response};
    } else {
        return InnerResponse<Result>{std::move(result.inner.inner), result.response};
    }
}

template <class F>
auto popup_at(Context& ctx, Id id, Vec2 pos, const PopupOptions& options, F&& f) {
    return popup_at(ctx, id, Rect{pos, pos}, options, std::forward<F>(f));
}

// The popup `id` under the widget of `response` (above it when there is no room below); a
// press on that widget does not dismiss it, so the widget can toggle it.
template <class F>
auto popup_below_widget(Context& ctx, Id id, const Response& widget, const PopupOptions& options,
                        F&& f) {
    PopupOptions below = options;
    below.side = PopupSide::Below;
    return popup_at(ctx, id, widget.rect, below, std::forward<F>(f), widget.rect);
}

template <class F>
auto popup_below_widget(Context& ctx, Id id, const Response& widget, F&& f) {
    return popup_below_widget(ctx, id, widget, PopupOptions{}, std::forward<F>(f));
}

}  // namespace zorvane_ui
