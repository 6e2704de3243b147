#include "zorvane_ui/menu.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "widget_support.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

// How far each arm of a submenu entry's chevron reaches back from its tip, across and along.
constexpr float chevron_gap = 4.0f;

// Where a context menu opened, kept beside its popup entry.
struct ContextMenuAnchor {
    Vec2 pos;
};

struct RowSpec {
    std::string_view label;
    bool enabled = true;
    bool full_width = true;  // as wide as the menu, not only its label
    bool chevron = false;
    bool highlighted = false;  // drawn as hovered whether hovered or not
    AccessRole role = AccessRole::MenuItem;
    Expansion expansion = Expansion::NotExpandable;
};

Response menu_row(Ui& ui, Id id, const RowSpec& spec) {
    const std::shared_ptr<const Style> style = ui.ctx().style();
    const Spacing& spacing = style->spacing;
    const Widgets& looks = style->visuals.widgets;
    const float padding_x = spacing.item_spacing.x;
    const FontId font = style->font(TextStyle::button());
    TextFormat format;
    format.family = font.family;
    format.size = font.size;
    format.color = spec.enabled ? looks.inactive.text_color() : looks.disabled.text_color();
    const std::shared_ptr<const Galley> galley =
        ui.ctx().fonts()->layout(LayoutJob::single_section(std::string(spec.label), format));
    const Vec2 text = galley->size();
    const float extra = spec.chevron ? spacing.icon_width : 0.0f;
    // A little taller than other interactive rows: menus are read by pointing along them.
    const float row_height = spacing.interact_size.y + 4.0f;
    const Rect place =
        ui.allocate_space({text.x + 2.0f * padding_x + extra, std::max(row_height, text.y + 4.0f)});
    Rect rect = place;
    if (spec.full_width) rect.max.x = std::max(place.max.x, ui.max_rect().max.x);
    const Response response =
        ui.interact(rect, id, spec.enabled ? Sense::clickable() : Sense::hover());

    Painter& painter = ui.painter();
    if (spec.highlighted || (spec.enabled && response.hovered))
        painter.rect_filled(rect, looks.hovered.corner_radius, looks.hovered.weak_bg_fill);
    painter.text({rect.min.x + padding_x, rect.center().y - text.y / 2.0f}, galley);
    if (spec.chevron) {
        const Vec2 tip{rect.max.x - padding_x, rect.center().y};
        const Stroke stroke{1.5f, format.color};
        painter.line(tip + Vec2{-chevron_gap, -chevron_gap}, tip, stroke);
        painter.line(tip + Vec2{-chevron_gap, chevron_gap}, tip, stroke);
    }

    AccessNode node = widget_support::node_of(response, spec.role, spec.label);
    node.actions.click = spec.enabled;  // disabled entries sense hover only
    node.states.disabled = !spec.enabled;
    node.states.expansion = spec.expansion;
    widget_support::describe(ui, response, std::move(node));
    return response;
}

}  // namespace

PopupOptions menu_options(PopupSide side) {
    PopupOptions options;
    options.close_behavior = PopupCloseBehavior::CloseOnClickOutside;
    options.side = side;
    options.gap = side == PopupSide::Right ? 4.0f : 0.0f;
    return options;
}

Response menu_item(Ui& ui, std::string_view label, const MenuItemOptions& options) {
    const Id id = ui.next_auto_id();
    const Response response = menu_row(ui, id, {.label = label, .enabled = options.enabled});
    Context& ctx = ui.ctx();
    if (response.hovered) popup_detail::leave_submenu(ctx);
    if (response.clicked && options.closes_menu) close_menu(ctx);
    return response;
}

namespace menu_detail {

Response submenu_row(Ui& ui, Id row, Id popup, std::string_view label) {
    Context& ctx = ui.ctx();
    const bool open = is_popup_open(ctx, popup);
    const Response response =
        menu_row(ui, row,
                 {.label = label,
                  .chevron = true,
                  .highlighted = open,
                  .expansion = open ? Expansion::Expanded : Expansion::Collapsed});
    popup_detail::submenu_entry(ctx, popup, response.hovered, response.clicked);
    return response;
}

Response menu_button_row(Ui& ui, Id button, Id popup, std::string_view label) {
    Context& ctx = ui.ctx();
    const bool open = is_popup_open(ctx, popup);
    const Response response =
        menu_row(ui, button,
                 {.label = label,
                  .full_width = false,
                  .highlighted = open,
                  .role = AccessRole::Button,
                  .expansion = open ? Expansion::Expanded : Expansion::Collapsed});
    if (response.clicked) {
        if (open)
            close_popup(ctx, popup);
        else
            popup_detail::open_menu(ctx, popup, false);
    }
    return response;
}

std::optional<Vec2> context_menu_anchor(Context& ctx, const Response& response, Id popup) {
    if (response.secondary_clicked) {
        const Vec2 at = response.interact_pointer_pos.value_or(response.rect.min);
        popup_detail::open_menu(ctx, popup, false);
        ctx.with_memory([&](IdMemory& memory) { memory.insert(popup, ContextMenuAnchor{at}); });
        return at;
    }
    if (!is_popup_open(ctx, popup)) return std::nullopt;
    return ctx.with_memory([&](IdMemory& memory) {
        const std::optional<ContextMenuAnchor> anchor = memory.get<ContextMenuAnchor>(popup);
        return anchor ? anchor->pos : response.rect.min;
    });
}

}  // namespace menu_detail
}  // namespace zorvane_ui
