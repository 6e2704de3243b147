#include "zorvane_ui/shape.hpp"

#include <algorithm>
#include <cmath>
#include <span>

#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

Rect points_bounds(std::span<const Vec2> points) {
    Rect bounds = Rect::nothing();
    for (const Vec2 p : points) bounds = bounds.union_with({p, p});
    return bounds;
}

// How far a rectangle's outline reaches beyond its edge.
float outline_reach(const RectShape& r) {
    if (r.stroke.is_empty()) return 0.0f;
    switch (r.stroke_kind) {
        case StrokeKind::Inside:
            return 0.0f;
        case StrokeKind::Middle:
            return r.stroke.width / 2.0f;
        case StrokeKind::Outside:
            return r.stroke.width;
    }
    return r.stroke.width;
}

}  // namespace

Color32 scale_alpha(Color32 color, float factor) {
    const float scaled = static_cast<float>(color.a) * std::clamp(factor, 0.0f, 1.0f);
    color.a = static_cast<std::uint8_t>(std::lround(scaled));
    return color;
}

void MeshShape::add_rect(const Rect& rect, const Rect& uv, Color32 color) {
    const auto base = static_cast<std::uint32_t>(vertices.size());
    vertices.push_back({rect.min, uv.min, color});
    vertices.push_back({{rect.max.x, rect.min.y}, {uv.max.x, uv.min.y}, color});
    vertices.push_back({rect.max, uv.max, color});
    vertices.push_back({{rect.min.x, rect.max.y}, {uv.min.x, uv.max.y}, color});
    for (const std::uint32_t i : {0u, 1u, 2u, 0u, 2u, 3u}) indices.push_back(base + i);
}

void Shape::translate(Vec2 offset) {
    std::visit(Overloaded{
                   [](Noop&) {},
                   [&](RectShape& s) { s.rect = s.rect.translate(offset); },
                   [&](CircleShape& s) { s.center += offset; },
                   [&](LineSegmentShape& s) {
                       s.a += offset;
                       s.b += offset;
                   },
                   [&](PathShape& s) {
                       for (Vec2& p : s.points) p += offset;
                   },
                   [&](DashedLineShape& s) {
                       for (Vec2& p : s.points) p += offset;
                   },
                   [&](MeshShape& s) {
                       for (Vertex& v : s.vertices) v.pos += offset;
                   },
                   [&](TextShape& s) { s.pos += offset; },
                   [&](PictureShape& s) { s.rect = s.rect.translate(offset); },
                   [&](GroupShape& s) {
                       for (Shape& member : s.shapes) member.translate(offset);
                   },
               },
               kind);
}

Rect Shape::visual_bounds() const {
    return std::visit(
        Overloaded{
            [](const Noop&) { return Rect::nothing(); },
            [](const RectShape& s) {
                return s.rect.expand(std::max(outline_reach(s), std::max(s.blur_width, 0.0f) / 2));
            },
            [](const CircleShape& s) {
                const float reach = s.radius + (s.stroke.is_empty() ? 0.0f : s.stroke.width / 2);
                return Rect::from_center_size(s.center, Vec2::splat(2 * reach));
            },
            [](const LineSegmentShape& s) {
                return Rect{min(s.a, s.b), max(s.a, s.b)}.expand(s.stroke.width / 2);
            },
            // Miter joins reach up to a whole width beyond a corner.
            [](const PathShape& s) { return points_bounds(s.points).expand(s.stroke.width); },
            [](const DashedLineShape& s) { return points_bounds(s.points).expand(s.stroke.width); },
            [](const MeshShape& s) {
                Rect bounds = Rect::nothing();
                for (const Vertex& v : s.vertices) bounds = bounds.union_with({v.pos, v.pos});
                return bounds;
            },
            [](const TextShape& s) {
                if (!s.galley) return Rect::nothing();
                const Rect rect = s.galley->rect.translate(s.pos);
                if (s.angle == 0.0f) return rect;
                // Turned around `pos`: within the circle through the farthest corner.
                const float reach = std::max({(rect.min - s.pos).length(),
                                              (rect.max - s.pos).length(),
                                              (Vec2{rect.min.x, rect.max.y} - s.pos).length(),
                                              (Vec2{rect.max.x, rect.min.y} - s.pos).length()});
                return Rect::from_center_size(s.pos, Vec2::splat(2 * reach));
            },
            [](const PictureShape& s) { return s.rect; },
            [](const GroupShape& s) {
                Rect bounds = Rect::nothing();
                for (const Shape& member : s.shapes)
                    bounds = bounds.union_with(member.visual_bounds());
                return bounds;
            },
        },
        kind);
}

void Shape::multiply_opacity(float factor) {
    if (factor >= 1.0f) return;
    auto fade = [factor](Color32& color) { color = scale_alpha(color, factor); };
    std::visit(Overloaded{
                   [](Noop&) {},
                   [&](RectShape& s) {
                       fade(s.fill);
                       fade(s.stroke.color);
                   },
                   [&](CircleShape& s) {
                       fade(s.fill);
                       fade(s.stroke.color);
                   },
                   [&](LineSegmentShape& s) { fade(s.stroke.color); },
                   [&](PathShape& s) {
                       fade(s.fill);
                       fade(s.stroke.color);
                   },
                   [&](DashedLineShape& s) { fade(s.stroke.color); },
                   [&](MeshShape& s) {
                       for (Vertex& v : s.vertices) fade(v.color);
                   },
                   [&](TextShape& s) { s.opacity *= std::clamp(factor, 0.0f, 1.0f); },
                   [&](PictureShape& s) { fade(s.tint); },
                   [&](GroupShape& s) {
                       for (Shape& member : s.shapes) member.multiply_opacity(factor);
                   },
               },
               kind);
}

}  // namespace zorvane_ui
