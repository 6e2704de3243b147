#pragma once

#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/popup.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/ui.hpp"

// Menus: context menus opened by a secondary click, menu buttons, entries and submenus. Menus
// are popups (see popup.hpp); one menu chain is open at a time.
namespace zorvane_ui {

struct MenuItemOptions {
    bool enabled = true;  // a disabled entry is greyed out and takes no clicks
    // Choosing the entry closes its menu with every menu it was opened from.
    bool closes_menu = true;
};

// One entry of the menu being built: a row as wide as the menu with `label`, highlighted while
// hovered. Hovering it closes a submenu open in the same menu.
Response menu_item(Ui& ui, std::string_view label, const MenuItemOptions& options = {});

// A menu's entry or button with the popup it opened, when shown this frame.
template <class T>
struct MenuResponse {
    Response button;
    std::optional<InnerResponse<T>> popup;
};

// The options menus are shown with.
PopupOptions menu_options(PopupSide side = PopupSide::Below);

namespace menu_detail {

// The submenu row: draws it and opens its submenu (see `popup_detail::submenu_entry`).
Response submenu_row(Ui& ui, Id row, Id popup, std::string_view label);
// A button that opens or closes the menu `popup` when clicked.
Response menu_button_row(Ui& ui, Id button, Id popup, std::string_view label);
// Opens the context menu `popup` at the pointer on a secondary click on `response`; where the
// open menu goes.
std::optional<Vec2> context_menu_anchor(Context& ctx, const Response& response, Id popup);

}  // namespace menu_detail

// The id of the context menu of a widget.
inline Id context_menu_id(Id widget) {
    return widget.with("context_menu");
}

// The context menu of `response`: a secondary click on it opens a menu at the pointer, which
// `f` fills every frame while it is open. None while it is closed.
template <class F>
auto context_menu(Context& ctx, const Response& response, F&& f)
    -> std::optional<InnerResponse<std::invoke_result_t<F&, Ui&>>> {
    const Id popup = context_menu_id(response.id);
    const std::optional<Vec2> at = menu_detail::context_menu_anchor(ctx, response, popup);
    if (!at) return std::nullopt;
    return popup_at(ctx, popup, *at, menu_options(), std::forward<F>(f));
}

// An entry of the menu being built that opens a submenu beside it while hovered (or once
// clicked); `f` fills the submenu. A menu keeps one submenu open: hovering another entry
// replaces or closes it, and closing the menu closes it.
template <class F>
auto submenu_button(Ui& ui, std::string_view label, F&& f)
    -> MenuResponse<std::invoke_result_t<F&, Ui&>> {
    const Id id = ui.next_auto_id();
    const Id popup = id.with("submenu");
    const Response row = menu_detail::submenu_row(ui, id, popup, label);
    return {row, popup_at(ui.ctx(), popup, row.rect, menu_options(PopupSide::Right),
                          std::forward<F>(f), row.rect)};
}

// A button that opens a menu below it when clicked and closes it when clicked again; `f` fills
// the menu.
template <class F>
auto menu_button(Ui& ui, std::string_view label, F&& f)
    -> MenuResponse<std::invoke_result_t<F&, Ui&>> {
    const Id id = ui.next_auto_id();
    const Id popup = id.with("menu");
    const Response button = menu_detail::menu_button_row(ui, id, popup, label);
    return {button,
            popup_below_widget(ui.ctx(), popup, button, menu_options(), std::forward<F>(f))};
}

}  // namespace zorvane_ui
