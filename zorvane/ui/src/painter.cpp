#include "zorvane_ui/painter.hpp"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <utility>

namespace zorvane_ui {

// ---- ShapeList ----

ShapeList::ShapeList() : hooks_(std::make_shared<const OutputHooks::Entries>()) {}

ShapeList::Layer* ShapeList::find(LayerId layer) {
    return const_cast<Layer*>(std::as_const(*this).find(layer));
}

const ShapeList::Layer* ShapeList::find(LayerId layer) const {
    // Painters add runs of shapes to one layer; the last layer found is nearly always the next.
    if (last_found_ < layers_.size() && layers_[last_found_].id == layer)
        return &layers_[last_found_];
    for (std::size_t i = 0; i < layers_.size(); ++i) {
        if (layers_[i].id == layer) {
            last_found_ = i;
            return &layers_[i];
        }
    }
    return nullptr;
}

ShapeList::Layer& ShapeList::find_or_add(LayerId layer) {
    Layer* found = find(layer);
    if (!found) {
        layers_.push_back(Layer{.id = layer, .first_use = 0, .shapes = {}});
        last_found_ = layers_.size() - 1;
        found = &layers_.back();
    }
    if (found->first_use == 0) found->first_use = next_use_++;
    return *found;
}

ShapeIdx ShapeList::add(LayerId layer, const Rect& clip, Shape shape) {
    Layer& target = find_or_add(layer);
    target.shapes.push_back(ClippedShape{clip, layer, std::move(shape)});
    return ShapeIdx{target.shapes.size() - 1};
}

ShapeIdx ShapeList::next_index(LayerId layer) const {
    const Layer* found = find(layer);
    return ShapeIdx{found ? found->shapes.size() : 0};
}

bool ShapeList::set(LayerId layer, ShapeIdx idx, const Rect& clip, Shape shape) {
    Layer* found = find(layer);
    if (!found || idx.value >= found->shapes.size()) return false;
    ClippedShape& slot = found->shapes[idx.value];
    slot.clip = clip;
    slot.shape = std::move(shape);
    return true;
}

void ShapeList::shift_range(LayerId layer, ShapeIdx from, ShapeIdx to, Vec2 offset) {
    Layer* found = find(layer);
    if (!found || offset == Vec2{}) return;
    const std::size_t end = std::min(to.value, found->shapes.size());
    for (std::size_t i = from.value; i < end; ++i) found->shapes[i].shape.translate(offset);
}

std::span<const ClippedShape> ShapeList::layer_shapes(LayerId layer) const {
    const Layer* found = find(layer);
    return found ? std::span<const ClippedShape>(found->shapes) : std::span<const ClippedShape>();
}

bool ShapeList::empty() const {
    return std::all_of(layers_.begin(), layers_.end(),
                       [](const Layer& layer) { return layer.shapes.empty(); });
}

OutputHookId ShapeList::set_output_hook(OutputHook hook) {
    auto hooks = std::make_shared<OutputHooks::Entries>(*hooks_);
    const OutputHookId id{next_hook_id_++};
    hooks->emplace_back(id, std::move(hook));
    hooks_ = std::move(hooks);
    return id;
}

void ShapeList::remove_output_hook(OutputHookId id) {
    auto hooks = std::make_shared<OutputHooks::Entries>(*hooks_);
    std::erase_if(*hooks, [id](const auto& entry) { return entry.first == id; });
    hooks_ = std::move(hooks);
}

void OutputHooks::run(FrameShapes& frame) const {
    if (!entries_) return;
    for (const auto& [id, hook] : *entries_)
        if (hook) hook(frame);
}

void ShapeList::reset_layers() {
    // A layer left empty for a whole frame belongs to an area no longer shown; the others keep
    // their storage for the next frame.
    std::erase_if(layers_, [](const Layer& layer) { return layer.shapes.empty(); });
    for (Layer& layer : layers_) {
        layer.shapes.clear();
        layer.first_use = 0;
    }
    next_use_ = 1;
    last_found_ = 0;
}

FrameShapes ShapeList::take(std::span<const LayerId> area_order) {
    struct Key {
        Order order;
        std::size_t rank;  // 0 for areas not named, else 1 + position in `area_order`
        std::uint32_t first_use;
        Layer* layer;
    };
    std::vector<Key> keys;
    keys.reserve(layers_.size());
    std::size_t total = 0;
    for (Layer& layer : layers_) {
        if (layer.shapes.empty()) continue;
        const auto named = std::find(area_order.begin(), area_order.end(), layer.id);
        const std::size_t rank = named == area_order.end()
                                     ? 0
                                     : 1 + static_cast<std::size_t>(named - area_order.begin());
        keys.push_back(Key{layer.id.order, rank, layer.first_use, &layer});
        total += layer.shapes.size();
    }
    std::sort(keys.begin(), keys.end(), [](const Key& a, const Key& b) {
        if (a.order != b.order) return a.order < b.order;
        if (a.rank != b.rank) return a.rank < b.rank;
        return a.first_use < b.first_use;
    });

    FrameShapes frame;
    frame.shapes.reserve(total);
    for (const Key& key : keys) {
        auto& shapes = key.layer->shapes;
        std::move(shapes.begin(), shapes.end(), std::back_inserter(frame.shapes));
    }
    reset_layers();
    return frame;
}

FrameShapes ShapeList::finish(std::span<const LayerId> area_order) {
    FrameShapes frame = take(area_order);
    output_hooks().run(frame);
    return frame;
}

void ShapeList::clear() {
    reset_layers();
}

// ---- Painter ----

Painter::Painter(ShapeList& list, LayerId layer, const Rect& clip_rect)
    : list_(&list), layer_(layer), clip_(clip_rect) {}

Painter Painter::with_layer(LayerId layer) const {
    Painter copy = *this;
    copy.layer_ = layer;
    return copy;
}

Painter Painter::with_clip_rect(const Rect& rect) const {
    Painter copy = *this;
    copy.clip_ = clip_.intersect(rect);
    return copy;
}

void Painter::set_opacity(float opacity) {
    opacity_ = std::isfinite(opacity) ? std::clamp(opacity, 0.0f, 1.0f) : 1.0f;
}

Shape Painter::prepare(Shape shape) const {
    if (opacity_ <= 0.0f) return Shape{};
    shape.multiply_opacity(opacity_);
    return shape;
}

ShapeIdx Painter::add(Shape shape) {
    return list_->add(layer_, clip_, prepare(std::move(shape)));
}

void Painter::extend(std::span<const Shape> shapes) {
    for (const Shape& shape : shapes) add(shape);
}

ShapeIdx Painter::reserve_slot() {
    return list_->add(layer_, clip_, Shape{});
}

bool Painter::set(ShapeIdx idx, Shape shape) {
    return list_->set(layer_, idx, clip_, prepare(std::move(shape)));
}

ShapeIdx Painter::next_index() const {
    return list_->next_index(layer_);
}

void Painter::shift_range(LayerId layer, ShapeIdx from, ShapeIdx to, Vec2 offset) {
    list_->shift_range(layer, from, to, offset);
}

ShapeIdx Painter::rect_filled(const Rect& rect, CornerRadius radius, Color32 fill) {
    return add(RectShape::filled(rect, radius, fill));
}

ShapeIdx Painter::rect_stroke(const Rect& rect, CornerRadius radius, Stroke stroke,
                              StrokeKind kind) {
    return add(RectShape::stroked(rect, radius, stroke, kind));
}

ShapeIdx Painter::circle(Vec2 center, float radius, Color32 fill, Stroke stroke) {
    return add(CircleShape{center, radius, fill, stroke});
}

ShapeIdx Painter::line(Vec2 a, Vec2 b, Stroke stroke) {
    return add(LineSegmentShape{a, b, stroke});
}

ShapeIdx Painter::dashed_line(std::vector<Vec2> points, Stroke stroke, float dash, float gap) {
    return add(DashedLineShape::make(std::move(points), stroke, dash, gap));
}

ShapeIdx Painter::text(Vec2 pos, std::shared_ptr<const Galley> galley,
                       std::optional<Color32> override_color) {
    return add(TextShape::make(pos, std::move(galley), override_color));
}

ShapeIdx Painter::image(TextureId texture, const Rect& rect, const Rect& uv, Color32 tint) {
    return add(PictureShape::make(texture, rect, uv, tint));
}

}  // namespace zorvane_ui
