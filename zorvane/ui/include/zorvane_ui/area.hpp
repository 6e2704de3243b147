#pragma once

#include <optional>
#include <type_traits>
#include <utility>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/layer_id.hpp"
#include "zorvane_ui/layout.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/ui.hpp"

namespace zorvane_ui {

// Where an area was and how large it was, remembered per area id.
struct AreaState {
    Vec2 pos;
    Vec2 size;

    Rect rect() const { return Rect::from_min_size(pos, size); }
    friend bool operator==(const AreaState&, const AreaState&) = default;
};

// A free-floating piece of interface on its own layer `{order, id}`, stacked among the areas of
// its order: a press inside raises it to the top of that order. Its position and size are kept
// from frame to frame. A movable area follows a drag that starts on its background (not on a
// widget inside); a constrained one stays within the screen rectangle.
class Area {
  public:
    explicit Area(Id id) : id_(id) {}

    Area& order(Order order) {
        order_ = order;
        return *this;
    }
    // Always at `pos`, whatever was remembered; such an area is never dragged.
    Area& fixed_pos(Vec2 pos) {
        fixed_pos_ = pos;
        return *this;
    }
    // Whether a drag on its background moves it (the default, unless the position is fixed).
    Area& movable(bool movable) {
        movable_ = movable;
        return *this;
    }
    // Keeps the area within `Context::screen_rect()`, also when the window shrinks.
    Area& constrain(bool constrain) {
        constrain_ = constrain;
        return *this;
    }
    // Where it starts when nothing is remembered.
    Area& default_pos(Vec2 pos) {
        default_pos_ = pos;
        return *this;
    }
    Area& layout(Layout layout) {
        layout_ = layout;
        return *this;
    }

    Id id() const { return id_; }
    // The id of the background rectangle whose drag moves the area.
    Id move_handle_id() const { return id_.with("move"); }
    LayerId layer() const { return {order_, id_.value()}; }

    template <class F>
    auto show(Context& ctx, F&& f) -> InnerResponse<std::invoke_result_t<F&, Ui&>> {
        using Result = std::invoke_result_t<F&, Ui&>;
        Ui ui = begin(ctx);
        if constexpr (std::is_void_v<Result>) {
            f(ui);
            return {end(ctx, ui)};
        } else {
            Result inner = f(ui);
            return {std::move(inner), end(ctx, ui)};
        }
    }

    // The halves of `show`, for callers that cannot pass a function.
    Ui begin(Context& ctx) const;
    Response end(Context& ctx, const Ui& ui) const;

    // What is remembered of the area `id`, if it was ever shown.
    static std::optional<AreaState> state(Context& ctx, Id id);

  private:
    Id id_;
    Order order_ = Order::Middle;
    std::optional<Vec2> fixed_pos_;
    Vec2 default_pos_;
    Layout layout_;
    bool movable_ = true;
    bool constrain_ = true;
};

}  // namespace zorvane_ui
