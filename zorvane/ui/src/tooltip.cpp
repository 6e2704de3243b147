#include "zorvane_ui/tooltip.hpp"

#include <chrono>
#include <memory>
#include <string>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/popup.hpp"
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

constexpr Color32 text_color{220, 220, 220, 255};
constexpr float text_size = 13.0f;

}  // namespace

TooltipOptions tooltip_options(Context& ctx) {
    return ctx.with_memory([](IdMemory& memory) {
        const TooltipOptions* options = memory.peek<TooltipOptions>(options_id);
        return options ? *options : TooltipOptions{};
    });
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
    const InputState input = ctx.input();
    const PointerState& pointer = input.pointer;
    const std::optional<double> remaining = ctx.with_memory([&](IdMemory& memory) {
        TooltipState* state = memory.get_mut<TooltipState>(state_id);
        // Another hovered widget asked first this frame: it keeps the one tooltip.
        if (state && state->widget != response.id && state->claimed_at == input.time)
            return std::optional<double>{};
        if (!state || state->widget != response.id)
            state = &memory.insert(state_id, TooltipState{response.id, input.time});
        state->claimed_at = input.time;
        if (pointer.any_down() || pointer.any_pressed()) state->suppressed = true;
        if (state->suppressed) return std::optional<double>{};
        return std::optional<double>{state->since + options.delay - input.time};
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

}  // namespace tooltip_detail

bool on_hover_text(Context& ctx, const Response& response, std::string_view text) {
    return on_hover_ui(ctx, response, [&](Ui& ui) {
        TextFormat format;
        format.size = text_size;
        format.color = text_color;
        LayoutJob job = LayoutJob::single_section(std::string(text), format);
        job.wrap_width = tooltip_options(ctx).max_width;
        const std::shared_ptr<const Galley> galley = ctx.fonts()->layout(std::move(job));
        ui.painter().text(ui.allocate_space(galley->size()).min, galley);
    });
}

}  // namespace zorvane_ui
