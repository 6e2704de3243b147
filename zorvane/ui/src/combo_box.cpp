#include "zorvane_ui/combo_box.hpp"

#include <algorithm>

#include "widget_support.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/style.hpp"

namespace zorvane_ui {

Response ComboBox::button_ui(Ui& ui, Id id, Id popup) const {
    Context& ctx = ui.ctx();
    const auto style = style_of(ctx);
    const Spacing& spacing = style->spacing;
    const float width = std::max(width_.value_or(spacing.combo_width), spacing.interact_size.y);
    const Vec2 padding = spacing.button_padding;
    const float mark = spacing.icon_width_inner;
    const float text_room = std::max(width - 2.0f * padding.x - spacing.icon_spacing - mark, 0.0f);

    const std::shared_ptr<const Galley> galley =
        selected_text_.is_empty()
            ? nullptr
            : selected_text_.layout(*ctx.fonts(), *style, TextStyle::button(),
                                    style->visuals.text_color(), TextWrapMode::Truncate, text_room);
    const float text_height = galley ? galley->size().y : 0.0f;
    const Vec2 size{width, std::max(spacing.interact_size.y, text_height + 2.0f * padding.y)};
    const Rect rect = ui.layout().exact_rect(ui.allocate_space(size), size);
    Response response = ui.interact(rect, id, Sense::clickable());
    widget_support::activate_by_keyboard(ctx, response);
    if (response.clicked && response.enabled) toggle_popup(ctx, popup);
    const bool open = is_popup_open(ctx, popup);

    if (ui.painter().is_visible() && rect.intersects(ui.clip_rect())) {
        const Visuals& visuals = style->visuals;
        const WidgetVisuals& look =
            open ? visuals.widgets.open : visuals.widgets.look(response, response.enabled);
        Painter& painter = ui.painter();
        painter.add(RectShape{rect.expand(look.expansion), look.corner_radius, look.weak_bg_fill,
                              response.has_focus ? visuals.selection.stroke : look.bg_stroke,
                              StrokeKind::Inside, 0.0f});
        if (galley) {
            const Vec2 at{rect.min.x + padding.x, rect.center().y - text_height / 2.0f};
            painter.text(
                at - galley->rect.min, galley,
                selected_text_.has_own_color() ? std::nullopt : std::optional(look.text_color()));
        }
        // A small triangle pointing down, up while the list is open.
        const Rect box = Rect::from_center_size(
            {rect.max.x - padding.x - mark / 2.0f, rect.center().y}, {mark, mark * 0.5f});
        const float tip = open ? box.min.y : box.max.y;
        const float base = open ? box.max.y : box.min.y;
        painter.add(PathShape::polygon(
            {{box.min.x, base}, {box.max.x, base}, {box.center().x, tip}}, look.text_color()));
    }

    AccessNode node = widget_support::node_of(response, AccessRole::ComboBox, label_);
    node.value = std::string(selected_text_.text());
    node.states.expansion = open ? Expansion::Expanded : Expansion::Collapsed;
    widget_support::describe(ui, response, std::move(node));
    return response;
}

}  // namespace zorvane_ui
