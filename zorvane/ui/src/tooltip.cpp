#include "zorvane_ui/tooltip.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/popup.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

// Which widget the pointer rests on and since when. Temporary: when no hovered widget asks
// during a frame, the pointer has left them all and the wait starts over.
struct TooltipState {
    Id widget;
    double since = 0.0;       // input time the pointer came onto the widget
    double claimed_at = 0.0;  // input time of the frame that last asked for it
    bool suppressed = false;  // a button went down: hidden until the pointer leaves
};

const Id state_id = Id::make("zorvane_ui::tooltip_state");
const Id options_id = Id::make("zorvane_ui::tooltip_options");

}  // namespace

TooltipOptions tooltip_options(Context& ctx) {
    TooltipOptions options = ctx.with_memory([](IdMemory& memory) {
        const TooltipOptions* stored = memory.peek<TooltipOptions>(options_id);
        return stored ? *stored : TooltipOptions{};
    });
    if (!options.delay || !options.frame) {
        const std::shared_ptr<const Style> style = ctx.style();
        if (!options.delay) options.delay = style->interaction.tooltip_delay;
        if (!options.frame) options.frame = popup_frame(*style);
    }
    return options;
}

void set_tooltip_options(Context& ctx, const TooltipOptions& options) {
    ctx.with_memory(
        [&](IdMemory& memory) { memory.insert(options_id, options, Lifetime::Persistent); });
}

LayerId tooltip_layer() {
    return {Order::Tooltip, Id::make("zorvane_ui::tooltip").value()};
}

namespace tooltip_detail {

std::optional<Vec2> begin(Context& ctx, const Response& response, const TooltipOptions& options) {
    if (!response.hovered) {
        ctx.with_memory([&](IdMemory& memory) {
            const TooltipState* state = memory.peek<TooltipState>(state_id);
            if (state && state->widget == response.id) memory.remove<TooltipState>(state_id);
        });
        return std::nullopt;
    }
    const double time = ctx.time();
    const PointerState pointer = ctx.pointer();
    const std::optional<double> remaining = ctx.with_memory([&](IdMemory& memory) {
        TooltipState* state = memory.get_mut<TooltipState>(state_id);
        // Another hovered widget asked first this frame: it keeps the one tooltip.
        if (state && state->widget != response.id && state->claimed_at == time)
            return std::optional<double>{};
        if (!state || state->widget != response.id)
            state = &memory.insert(state_id, TooltipState{response.id, time});
        state->claimed_at = time;
        if (pointer.any_down() || pointer.any_pressed()) state->suppressed = true;
        if (state->suppressed) return std::optional<double>{};
        return std::optional<double>{state->since + options.delay.value_or(0.0) - time};
    });
    if (!remaining) return std::nullopt;
    if (*remaining > 0.0) {
        ctx.request_repaint_after(
            std::chrono::ceil<Duration>(std::chrono::duration<double>(*remaining)));
        return std::nullopt;
    }
    const Vec2 at = pointer.latest_pos().value_or(response.rect.center());
    const std::optional<AreaState> area = Area::state(ctx, Id::from_value(tooltip_layer().id));
    // Below-right of the pointer, or above it when there is no room below; never under it.
    const Rect anchor{{at.x + options.offset.x, at.y - 4.0f}, at + options.offset};
    return place_popup(anchor, area ? area->size : Vec2{}, ctx.screen_rect(), PopupSide::Below).min;
}

bool push_node(Context& ctx, std::string_view label) {
    AccessTree* tree = ctx.building_access_tree();
    if (!tree) return false;
    AccessNode node;
    node.id = tooltip_layer().id;
    node.role = AccessRole::Tooltip;
    node.label = std::string(label);
    (void)tree->push(std::move(node));  // a refused node is pushed all the same
    return true;
}

void pop_node(Context& ctx, const Rect& shown) {
    AccessTree* tree = ctx.building_access_tree();
    if (!tree) return;
    if (AccessNode* node = tree->building(tooltip_layer().id)) node->bounds = shown;
    (void)tree->pop();
}

}  // namespace tooltip_detail

bool on_hover_text(Context& ctx, const Response& response, std::string_view text) {
    return tooltip_detail::show(ctx, response, text, [&](Ui& ui) {
        const std::shared_ptr<const Style> style = ctx.style();
        const FontId font = style->font(TextStyle::body());
        TextFormat format;
        format.family = font.family;
        format.size = font.size;
        format.color = style->visuals.text_color();
        LayoutJob job = LayoutJob::single_section(std::string(text), format);
        job.wrap_width = tooltip_options(ctx).max_width;
        const std::shared_ptr<const Galley> galley = ctx.fonts()->layout(std::move(job));
        ui.painter().text(ui.allocate_space(galley->size()).min, galley);
    });
}

}  // namespace zorvane_ui
