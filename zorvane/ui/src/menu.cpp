#include "zorvane_ui/menu.hpp"

#include <algorithm>
#include <memory>
#include <string>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

constexpr float row_height = 24.0f;
constexpr float padding_x = 8.0f;
constexpr float chevron_room = 16.0f;
constexpr float text_size = 14.0f;
constexpr CornerRadius row_radius = CornerRadius::same(4.0f);
constexpr Color32 text_color{220, 220, 220, 255};
constexpr Color32 disabled_color{120, 120, 120, 255};
constexpr Color32 highlight_fill{64, 64, 64, 255};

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
};

Response menu_row(Ui& ui, Id id, const RowSpec& spec) {
    TextFormat format;
    format.size = text_size;
    format.color = spec.enabled ? text_color : disabled_color;
    const std::shared_ptr<const Galley> galley =
        ui.ctx().fonts()->layout(LayoutJob::single_section(std::string(spec.label), format));
    const Vec2 text = galley->size();
    const float extra = spec.chevron ? chevron_room : 0.0f;
    const Rect place =
        ui.allocate_space({text.x + 2.0f * padding_x + extra, std::max(row_height, text.y + 4.0f)});
    Rect rect = place;
    if (spec.full_width) rect.max.x = std::max(place.max.x, ui.max_rect().max.x);
    const Response response =
        ui.interact(rect, id, spec.enabled ? Sense::clickable() : Sense::hover());

    Painter& painter = ui.painter();
    if (spec.highlighted || (spec.enabled && response.hovered))
        painter.rect_filled(rect, row_radius, highlight_fill);
    painter.text({rect.min.x + padding_x, rect.center().y - text.y / 2.0f}, galley);
    if (spec.chevron) {
        const Vec2 tip{rect.max.x - padding_x, rect.center().y};
        const Stroke stroke{1.5f, format.color};
        painter.line(tip + Vec2{-4.0f, -4.0f}, tip, stroke);
        painter.line(tip + Vec2{-4.0f, 4.0f}, tip, stroke);
    }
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
        menu_row(ui, row, {.label = label, .chevron = true, .highlighted = open});
    popup_detail::submenu_entry(ctx, popup, response.hovered, response.clicked);
    return response;
}

Response menu_button_row(Ui& ui, Id button, Id popup, std::string_view label) {
    Context& ctx = ui.ctx();
    const bool open = is_popup_open(ctx, popup);
    const Response response =
        menu_row(ui, button, {.label = label, .full_width = false, .highlighted = open});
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
