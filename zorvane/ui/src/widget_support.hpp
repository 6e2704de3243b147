#pragma once

#include <charconv>
#include <system_error>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/ui.hpp"

// What the widgets share and what the frame context will later provide itself.
namespace zorvane_ui::widget_support {

// The node of a widget: its id, place, name, and the states and actions its response implies.
inline AccessNode node_of(const Response& response, AccessRole role, std::string_view label) {
    AccessNode node;
    node.id = response.id.value();
    node.role = role;
    node.label = std::string(label);
    node.bounds = response.rect;
    node.states.focusable = response.sense.focusable;
    node.states.focused = response.has_focus;
    node.states.disabled = !response.enabled;
    node.actions.focus = response.sense.focusable && response.enabled;
    node.actions.click = response.sense.click && response.enabled;
    // `Ui::interact` scrolls the areas around the widget to it when asked.
    node.actions.scroll_into_view = true;
    return node;
}

// Adds a widget's node to the tree of the frame being built, if the viewport builds one.
inline void publish(Context& ctx, AccessNode node) {
    if (AccessTree* tree = ctx.building_access_tree()) (void)tree->add(std::move(node));
}
inline void publish(Ui& ui, AccessNode node) {
    publish(ui.ctx(), std::move(node));
}

// The one event a widget's response reports this frame, if any: a click (a keyboard or
// assistive activation too) before a double and a triple click, those before gained focus, and
// focus before a changed value.
inline std::optional<WidgetEventKind> event_of(const Response& response) {
    if (response.clicked) return WidgetEventKind::Clicked;
    if (response.double_clicked) return WidgetEventKind::DoubleClicked;
    if (response.triple_clicked) return WidgetEventKind::TripleClicked;
    if (response.gained_focus) return WidgetEventKind::FocusGained;
    if (response.changed) return WidgetEventKind::ValueChanged;
    return std::nullopt;
}

// Describes a widget: its event of this frame, if its response has one, goes to the frame's
// output and its node to the accessibility tree.
inline void describe(Context& ctx, const Response& response, AccessNode node) {
    if (const std::optional<WidgetEventKind> kind = event_of(response))
        ctx.output_event(WidgetEvent{*kind, node});
    publish(ctx, std::move(node));
}
inline void describe(Ui& ui, const Response& response, AccessNode node) {
    describe(ui.ctx(), response, std::move(node));
}

// The value assistive technology set on node `id` before this frame: the last such request,
// a text read as a number. None without one.
inline std::optional<double> requested_value(Context& ctx, Id id) {
    std::optional<double> value;
    for (const AccessRequest& request : ctx.access_requests()) {
        if (request.target != id.value() || request.action != AccessAction::SetValue) continue;
        if (const double* number = std::get_if<double>(&request.value)) {
            value = *number;
        } else if (const std::string* text = std::get_if<std::string>(&request.value)) {
            // Not strtod: the decimal point must not depend on the locale.
            double parsed = 0.0;
            const char* first = text->data();
            if (!text->empty() && *first == '+') ++first;
            if (std::from_chars(first, text->data() + text->size(), parsed).ec == std::errc{})
                value = parsed;
        }
    }
    return value;
}

// Enter or Space pressed while the widget holds focus clicks it; the key is taken.
inline void activate_by_keyboard(Context& ctx, Response& response) {
    if (!response.has_focus || !response.sense.click || !response.enabled) return;
    if (ctx.consume_key(Modifiers::none(), Key::Enter) ||
        ctx.consume_key(Modifiers::none(), Key::Space))
        response.clicked = true;
}

}  // namespace zorvane_ui::widget_support
