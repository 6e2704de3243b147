#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/layer_id.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/texture_id.hpp"

namespace zorvane_ui {

// The position of a shape within its layer during one frame.
struct ShapeIdx {
    std::size_t value = 0;

    friend auto operator<=>(const ShapeIdx&, const ShapeIdx&) = default;
};

// A finished frame's shapes in paint order, bottom first.
struct FrameShapes {
    std::vector<ClippedShape> shapes;
};

// Runs on a finished frame before it is painted; may add, remove and replace shapes.
using OutputHook = std::function<void(FrameShapes&)>;

struct OutputHookId {
    std::uint64_t value = 0;

    friend bool operator==(const OutputHookId&, const OutputHookId&) = default;
};

// The hooks registered at one moment. Runs them without touching the list they came from, so
// it may run outside the lock that guards that list.
class OutputHooks {
  public:
    void run(FrameShapes& frame) const;

  private:
    friend class ShapeList;
    using Entries = std::vector<std::pair<OutputHookId, OutputHook>>;
    explicit OutputHooks(std::shared_ptr<const Entries> entries) : entries_(std::move(entries)) {}
    std::shared_ptr<const Entries> entries_;
};

// The shapes of the frame being built, per layer. Not locked: whoever shares it (the context)
// guards it. Layer storage is kept from frame to frame so a steady interface allocates little.
class ShapeList {
  public:
    ShapeList();

    ShapeIdx add(LayerId layer, const Rect& clip, Shape shape);
    // The index the next shape added to `layer` will get.
    ShapeIdx next_index(LayerId layer) const;
    // Replaces the shape (and clip) in a slot; false, changing nothing, when there is no such
    // slot in this frame.
    bool set(LayerId layer, ShapeIdx idx, const Rect& clip, Shape shape);
    // Moves the shapes [from, to) of `layer` by `offset` points; indices past the end are
    // ignored. Clips stay: they belong to the area, not to what moved inside it.
    void shift_range(LayerId layer, ShapeIdx from, ShapeIdx to, Vec2 offset);

    // The shapes of one layer so far this frame, in insertion order.
    std::span<const ClippedShape> layer_shapes(LayerId layer) const;
    bool empty() const;

    // Adds a hook; hooks run in registration order on every finished frame. Hooks added or
    // removed while hooks run count from the next frame on.
    OutputHookId set_output_hook(OutputHook hook);
    void remove_output_hook(OutputHookId id);
    OutputHooks output_hooks() const { return OutputHooks(hooks_); }

    // Ends the frame: the shapes in paint order, after the hooks have run, and an empty list
    // for the next frame. Layers are painted by order; within an order, layers named in
    // `area_order` (bottom first) are painted above those not named, which keep the order in
    // which they were first painted this frame.
    FrameShapes finish(std::span<const LayerId> area_order = {});
    // `finish` without the hooks, for a caller that must not hold its lock while they run (a
    // hook may call back into it): take the shapes and `output_hooks()` under the lock, run
    // the hooks after.
    FrameShapes take(std::span<const LayerId> area_order = {});
    // Drops this frame's shapes without running the hooks.
    void clear();

  private:
    struct Layer {
        LayerId id;
        std::uint32_t first_use = 0;
        std::vector<ClippedShape> shapes;
    };

    Layer* find(LayerId layer);
    const Layer* find(LayerId layer) const;
    Layer& find_or_add(LayerId layer);
    void reset_layers();

    std::vector<Layer> layers_;
    mutable std::size_t last_found_ = 0;
    std::uint32_t next_use_ = 1;
    // Replaced, never changed in place, so a frame's hooks can run from a snapshot.
    std::shared_ptr<const OutputHooks::Entries> hooks_;
    std::uint64_t next_hook_id_ = 1;
};

// Adds shapes to one layer of a shape list, clipped to a rectangle. A cheap value: make a
// narrower one for a child area with `with_clip_rect`. It refers to the list, which must
// outlive it.
class Painter {
  public:
    Painter(ShapeList& list, LayerId layer, const Rect& clip_rect = Rect::everything());

    LayerId layer() const { return layer_; }
    const Rect& clip_rect() const { return clip_; }
    void set_layer(LayerId layer) { layer_ = layer; }
    void set_clip_rect(const Rect& clip) { clip_ = clip; }
    // A painter for the same list on another layer.
    Painter with_layer(LayerId layer) const;
    // A painter whose clip is this one's narrowed to `rect`.
    Painter with_clip_rect(const Rect& rect) const;

    // Every colour added afterwards is multiplied by this; at zero, shapes become `Noop`s, so
    // indices still count and a reserved slot can still be filled.
    float opacity() const { return opacity_; }
    void set_opacity(float opacity);
    void multiply_opacity(float factor) { set_opacity(opacity_ * factor); }
    // Whether anything this painter adds can show.
    bool is_visible() const { return opacity_ > 0.0f && !clip_.is_empty(); }

    ShapeIdx add(Shape shape);
    void extend(std::span<const Shape> shapes);
    // A slot painted in the current position of the layer, to be filled once the caller knows
    // what goes there (a frame's background, known after its content has been laid out).
    ShapeIdx reserve_slot();
    // Fills a slot of this painter's layer, with this painter's clip and opacity.
    bool set(ShapeIdx idx, Shape shape);
    ShapeIdx next_index() const;
    void shift_range(LayerId layer, ShapeIdx from, ShapeIdx to, Vec2 offset);

    // --- conveniences ---
    ShapeIdx rect_filled(const Rect& rect, CornerRadius radius, Color32 fill);
    ShapeIdx rect_stroke(const Rect& rect, CornerRadius radius, Stroke stroke,
                         StrokeKind kind = StrokeKind::Inside);
    ShapeIdx circle(Vec2 center, float radius, Color32 fill, Stroke stroke = {});
    ShapeIdx line(Vec2 a, Vec2 b, Stroke stroke);
    ShapeIdx dashed_line(std::vector<Vec2> points, Stroke stroke, float dash, float gap);
    ShapeIdx text(Vec2 pos, std::shared_ptr<const Galley> galley,
                  std::optional<Color32> override_color = std::nullopt);
    ShapeIdx image(TextureId texture, const Rect& rect,
                   const Rect& uv = Rect{{0.0f, 0.0f}, {1.0f, 1.0f}}, Color32 tint = white);

    ShapeList& list() const { return *list_; }

  private:
    Shape prepare(Shape shape) const;

    ShapeList* list_;
    LayerId layer_;
    Rect clip_;
    float opacity_ = 1.0f;
};

}  // namespace zorvane_ui
