#pragma once

#include <optional>
#include <string_view>
#include <utility>

#include "zorvane_ui/area.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/popup.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/ui.hpp"

// Tooltips: a small area of the Tooltip order next to the pointer, shown once the pointer has
// rested on a widget for a while. One at a time.
namespace zorvane_ui {

// What is left unset is the style's: its tooltip delay and its popup frame.
struct TooltipOptions {
    std::optional<double> delay{};  // seconds of input time the pointer rests on a widget first
    Vec2 offset{12.0f, 16.0f};      // from the pointer to the tooltip's top-left corner
    float max_width = 360.0f;       // texts wrap here
    std::optional<Frame> frame{};
};

// The options of the current context (kept in its memory); the defaults until set. What the
// stored options leave unset comes filled in from the style in use.
TooltipOptions tooltip_options(Context& ctx);
void set_tooltip_options(Context& ctx, const TooltipOptions& options);

// The layer tooltips are painted on.
LayerId tooltip_layer();

namespace tooltip_detail {

// Where the tooltip of `response` goes this frame; none while it waits (a repaint is asked for
// when the delay runs out), after a press, or when the widget is not hovered.
std::optional<Vec2> begin(Context& ctx, const Response& response, const TooltipOptions& options);
// The tooltip's node on the accessibility tree of the frame, its content's nodes under it;
// false when the frame builds none. `label`: its text, when it is only text. The node learns
// where the tooltip went when it is popped.
bool push_node(Context& ctx, std::string_view label);
void pop_node(Context& ctx, const Rect& shown);

template <class F>
bool show(Context& ctx, const Response& response, std::string_view label, F&& f) {
    const TooltipOptions options = tooltip_options(ctx);
    const std::optional<Vec2> pos = begin(ctx, response, options);
    if (!pos) return false;
    const bool node = push_node(ctx, label);
    const auto shown = Area(Id::from_value(tooltip_layer().id))
                           .order(Order::Tooltip)
                           .fixed_pos(*pos)
                           .movable(false)
                           .show(ctx, [&](Ui& ui) {
                               options.frame.value_or(Frame{}).show(ui, std::forward<F>(f));
                           });
    if (node) pop_node(ctx, shown.response.rect);
    return true;
}

}  // namespace tooltip_detail

// Shows `f`'s content as the tooltip of `response` once the pointer has stayed on it for the
// delay, counted from when it came onto the widget; hidden when the pointer leaves or a button
// goes down, and after a press not shown again until the pointer has left. A hovered widget
// keeps the one tooltip from the first frame it asks; another hovered widget asking in the same
// frame gets none. True when shown this frame.
template <class F>
bool on_hover_ui(Context& ctx, const Response& response, F&& f) {
    return tooltip_detail::show(ctx, response, {}, std::forward<F>(f));
}

// A text tooltip, wrapped at the options' width.
bool on_hover_text(Context& ctx, const Response& response, std::string_view text);

}  // namespace zorvane_ui
