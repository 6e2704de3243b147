#pragma once

#include <cstdint>
#include <optional>
#include <type_traits>
#include <utility>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/ui.hpp"

namespace zorvane_ui {

struct Style;

// Space around a rectangle, per side, in points.
struct Margin {
    float left = 0.0f;
    float right = 0.0f;
    float top = 0.0f;
    float bottom = 0.0f;

    static constexpr Margin same(float m) { return {m, m, m, m}; }
    static constexpr Margin symmetric(float x, float y) { return {x, x, y, y}; }
    constexpr Vec2 sum() const { return {left + right, top + bottom}; }
    Rect expand_rect(const Rect& r) const {
        return {{r.min.x - left, r.min.y - top}, {r.max.x + right, r.max.y + bottom}};
    }
    Rect shrink_rect(const Rect& r) const {
        return {{r.min.x + left, r.min.y + top}, {r.max.x - right, r.max.y - bottom}};
    }

    friend bool operator==(const Margin&, const Margin&) = default;
};

// A soft shadow under a frame: the frame's rectangle moved by `offset`, grown by `spread`,
// fading over `blur` points. A transparent colour casts none.
struct Shadow {
    Vec2 offset;
    float blur = 0.0f;
    float spread = 0.0f;
    Color32 color = transparent;

    bool is_none() const { return color.a == 0; }
    friend bool operator==(const Shadow&, const Shadow&) = default;
};

// A background with margins around a piece of interface. The background is painted under the
// content although it is only known once the content has been laid out: a slot is reserved
// before the content and filled after.
struct Frame {
    Margin inner_margin;  // between the background's edge and the content
    Margin outer_margin;  // around the background, still taken from the parent
    CornerRadius corner_radius;
    Shadow shadow;
    Color32 fill = transparent;
    Stroke stroke;

    static Frame none() { return {}; }
    // The look of side, top and bottom panels, and of the central panel, in `style`.
    static Frame side_top_panel(const Style& style);
    static Frame central_panel(const Style& style);

    // The shadow and the background of `frame_rect`, as one shape.
    Shape background(const Rect& frame_rect) const;

    // Content placed in what is left of `parent` less both margins; the parent's cursor moves
    // past the outer rectangle.
    template <class F>
    auto show(Ui& parent, F&& f) const -> InnerResponse<std::invoke_result_t<F&, Ui&>> {
        using Result = std::invoke_result_t<F&, Ui&>;
        Prepared prepared = begin(parent);
        if constexpr (std::is_void_v<Result>) {
            f(prepared.content);
            return {end(parent, prepared)};
        } else {
            Result inner = f(prepared.content);
            return {std::move(inner), end(parent, prepared)};
        }
    }

    struct Prepared {
        Ui content;
        ShapeIdx slot;
    };
    Prepared begin(Ui& parent) const;
    Response end(Ui& parent, const Prepared& prepared) const;

    friend bool operator==(const Frame&, const Frame&) = default;
};

// What is remembered of a side, top or bottom panel (persistently, per panel id): the rectangle
// it took when last shown. A resizable panel takes its size from it.
struct PanelState {
    Rect rect;

    friend bool operator==(const PanelState&, const PanelState&) = default;
};

// Half the thickness of a resizable panel's drag handle, which is centred on its inner edge.
inline constexpr float resize_grab_radius = 3.0f;
// The line shown on a hovered or dragged edge of a panel whose frame has no stroke of its own.
inline constexpr Stroke resize_highlight{1.0f, Color32{110, 170, 240, 255}};

// The resize handle of a panel this frame.
struct PanelEdge {
    bool hovered = false;  // the pointer rests on it
    bool dragged = false;  // it is being dragged

    // The edge is being resized or about to be: the place for a resize cursor.
    bool active() const { return hovered || dragged; }
    friend bool operator==(const PanelEdge&, const PanelEdge&) = default;
};

// What a panel's content returned, the panel's response, and the state of its edge.
template <class T>
struct PanelResponse : InnerResponse<T> {
    PanelEdge edge;
};

namespace panel_detail {

// A panel's content while it is shown.
struct Shown {
    Ui ui;
    Rect rect;  // the whole panel
    PanelEdge edge;
};

// Where a panel sits in what the earlier panels left, and how large it may be along the axis
// across that edge.
struct Sizing {
    enum class Edge : std::uint8_t { Left, Right, Top, Bottom };
    Edge edge = Edge::Left;
    Id id;
    float default_size = 0.0f;
    float min_size = 0.0f;
    float max_size = 0.0f;
    bool resizable = false;
};

// The panel's rectangle in `available` at `size` clamped to its range and to the room there.
Rect place(const Sizing& sizing, const Rect& available, float size);
// Takes the panel's rectangle from the context's available one (a resizable panel at its
// remembered size, changed by a drag of its handle), remembers it and begins the panel in
// `frame`, or in the style's when there is none.
Shown begin_sized(Context& ctx, const Sizing& sizing, const std::optional<Frame>& frame);
std::optional<PanelState> state(Context& ctx, Id id);

// Paints `frame` over `rect` on the background layer and makes the content's Ui.
Shown begin(Context& ctx, Id id, const Rect& rect, const Frame& frame);
Response end(Context& ctx, const Shown& shown);

template <class F>
auto run(Context& ctx, Shown shown, F&& f) -> PanelResponse<std::invoke_result_t<F&, Ui&>> {
    using Result = std::invoke_result_t<F&, Ui&>;
    if constexpr (std::is_void_v<Result>) {
        f(shown.ui);
        return {{end(ctx, shown)}, shown.edge};
    } else {
        Result inner = f(shown.ui);
        return {{std::move(inner), end(ctx, shown)}, shown.edge};
    }
}

// What a side panel and a top or bottom panel share: `Self` names its size along its own axis.
template <class Self>
class EdgePanel {
  public:
    // Without one, the panel takes the style's when shown.
    Self& frame(const Frame& frame) {
        frame_ = frame;
        return self();
    }
    // Whether a drag of the inner edge changes the size (within the range); a resizable panel
    // keeps the size it was left at, whatever its default.
    Self& resizable(bool resizable) {
        sizing_.resizable = resizable;
        return self();
    }

    template <class F>
    auto show(Context& ctx, F&& f) {
        return run(ctx, begin(ctx), std::forward<F>(f));
    }
    // Takes the panel's rectangle from the context's available one.
    Shown begin(Context& ctx) const { return begin_sized(ctx, sizing_, frame_); }

    // What is remembered of the panel `id`, if it was ever shown.
    static std::optional<PanelState> state(Context& ctx, Id id) {
        return panel_detail::state(ctx, id);
    }

  protected:
    explicit EdgePanel(const Sizing& sizing) : sizing_(sizing) {}

    Self& default_size(float size) {
        sizing_.default_size = size;
        return self();
    }
    Self& size_range(float min, float max) {
        sizing_.min_size = min;
        sizing_.max_size = max;
        return self();
    }

  private:
    Self& self() { return static_cast<Self&>(*this); }

    Sizing sizing_;
    std::optional<Frame> frame_;
};

}  // namespace panel_detail

// A panel along the left or right edge of what the earlier panels left, as tall as that;
// resizable unless told otherwise.
class SidePanel : public panel_detail::EdgePanel<SidePanel> {
  public:
    static SidePanel left(Id id) { return SidePanel(panel_detail::Sizing::Edge::Left, id); }
    static SidePanel right(Id id) { return SidePanel(panel_detail::Sizing::Edge::Right, id); }

    SidePanel& default_width(float width) { return default_size(width); }
    SidePanel& width_range(float min, float max) { return size_range(min, max); }
    SidePanel& exact_width(float width) { return default_width(width).width_range(width, width); }

  private:
    SidePanel(panel_detail::Sizing::Edge edge, Id id)
        : EdgePanel({edge, id, 200.0f, 96.0f, INFINITY, true}) {}
};

// A panel along the top or bottom edge of what the earlier panels left, as wide as that;
// resizable only when asked.
class TopBottomPanel : public panel_detail::EdgePanel<TopBottomPanel> {
  public:
    static TopBottomPanel top(Id id) { return TopBottomPanel(panel_detail::Sizing::Edge::Top, id); }
    static TopBottomPanel bottom(Id id) {
        return TopBottomPanel(panel_detail::Sizing::Edge::Bottom, id);
    }

    TopBottomPanel& default_height(float height) { return default_size(height); }
    TopBottomPanel& height_range(float min, float max) { return size_range(min, max); }
    TopBottomPanel& exact_height(float height) {
        return default_height(height).height_range(height, height);
    }

  private:
    TopBottomPanel(panel_detail::Sizing::Edge edge, Id id)
        : EdgePanel({edge, id, 24.0f, 0.0f, INFINITY, false}) {}
};

// The panel taking whatever the other panels left; shown after them.
class CentralPanel {
  public:
    CentralPanel() = default;

    CentralPanel& frame(const Frame& frame) {
        frame_ = frame;
        return *this;
    }

    template <class F>
    auto show(Context& ctx, F&& f) {
        return panel_detail::run(ctx, begin(ctx), std::forward<F>(f));
    }
    panel_detail::Shown begin(Context& ctx) const;

  private:
    std::optional<Frame> frame_;
};

}  // namespace zorvane_ui
