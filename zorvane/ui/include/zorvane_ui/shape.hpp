#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/layer_id.hpp"
#include "zorvane_ui/texture_id.hpp"

// What the panes paint: plain records, positions in interface points.
namespace zorvane_ui {

struct Galley;  // laid-out text, see text.hpp

inline constexpr Color32 transparent{0, 0, 0, 0};
inline constexpr Color32 white{255, 255, 255, 255};

// The radius of each corner of a rectangle, in points. A radius larger than half the shorter
// side is drawn as half the shorter side.
struct CornerRadius {
    float nw = 0.0f;
    float ne = 0.0f;
    float sw = 0.0f;
    float se = 0.0f;

    static constexpr CornerRadius same(float radius) { return {radius, radius, radius, radius}; }
    bool is_zero() const { return nw <= 0.0f && ne <= 0.0f && sw <= 0.0f && se <= 0.0f; }

    friend bool operator==(const CornerRadius&, const CornerRadius&) = default;
};

// An outline. A zero width or a transparent colour draws nothing.
struct Stroke {
    float width = 0.0f;
    Color32 color = transparent;

    bool is_empty() const { return width <= 0.0f || color.a == 0; }

    friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Where a rectangle's outline lies relative to its edge.
enum class StrokeKind : std::uint8_t {
    Inside,   // wholly within the rectangle: a 1-point frame does not grow the widget
    Middle,   // centred on the edge
    Outside,  // wholly outside
};

struct RectShape {
    Rect rect;
    CornerRadius corner_radius;
    Color32 fill = transparent;
    Stroke stroke;
    StrokeKind stroke_kind = StrokeKind::Inside;
    // The width of the soft edge of the fill, centred on the rectangle's edge; more than zero
    // makes the fill a shadow. The outline stays sharp.
    float blur_width = 0.0f;

    static RectShape filled(const Rect& rect, CornerRadius radius, Color32 fill) {
        return {rect, radius, fill, {}, StrokeKind::Inside, 0.0f};
    }
    static RectShape stroked(const Rect& rect, CornerRadius radius, Stroke stroke,
                             StrokeKind kind = StrokeKind::Inside) {
        return {rect, radius, transparent, stroke, kind, 0.0f};
    }
    // A soft shadow of the rectangle, its edge fading over `blur_width` points.
    static RectShape shadow(const Rect& rect, CornerRadius radius, Color32 color,
                            float blur_width) {
        return {rect, radius, color, {}, StrokeKind::Inside, blur_width};
    }

    friend bool operator==(const RectShape&, const RectShape&) = default;
};

struct CircleShape {
    Vec2 center;
    float radius = 0.0f;
    Color32 fill = transparent;
    Stroke stroke;  // centred on the circle

    static CircleShape filled(Vec2 center, float radius, Color32 fill) {
        return {center, radius, fill, {}};
    }
    static CircleShape stroked(Vec2 center, float radius, Stroke stroke) {
        return {center, radius, transparent, stroke};
    }

    friend bool operator==(const CircleShape&, const CircleShape&) = default;
};

struct LineSegmentShape {
    Vec2 a;
    Vec2 b;
    Stroke stroke;

    friend bool operator==(const LineSegmentShape&, const LineSegmentShape&) = default;
};

// A polyline, or a polygon when closed. The fill of an open path fills it as if it were closed.
struct PathShape {
    std::vector<Vec2> points;
    bool closed = false;
    Color32 fill = transparent;
    Stroke stroke;

    static PathShape line(std::vector<Vec2> points, Stroke stroke) {
        return {std::move(points), false, transparent, stroke};
    }
    static PathShape polygon(std::vector<Vec2> points, Color32 fill, Stroke stroke = {}) {
        return {std::move(points), true, fill, stroke};
    }

    friend bool operator==(const PathShape&, const PathShape&) = default;
};

// A polyline drawn as dashes of `dash` points with gaps of `gap` points. The pattern carries on
// round corners and starts `offset` points into a dash.
struct DashedLineShape {
    std::vector<Vec2> points;
    Stroke stroke;
    float dash = 4.0f;
    float gap = 4.0f;
    float offset = 0.0f;

    static DashedLineShape make(std::vector<Vec2> points, Stroke stroke, float dash, float gap) {
        return {std::move(points), stroke, dash, gap, 0.0f};
    }

    friend bool operator==(const DashedLineShape&, const DashedLineShape&) = default;
};

// A point of a mesh: position in points, texture coordinate (0..1 across the texture) and a
// colour that multiplies the texture (or is the colour, without a texture).
struct Vertex {
    Vec2 pos;
    Vec2 uv;
    Color32 color = white;

    friend bool operator==(const Vertex&, const Vertex&) = default;
};

// Triangles, three indices each; colours are interpolated across a triangle. Without a texture
// the vertex colours alone are drawn.
struct MeshShape {
    std::vector<std::uint32_t> indices;
    std::vector<Vertex> vertices;
    TextureId texture;

    // Adds a rectangle as two triangles showing `uv` of the texture, tinted.
    void add_rect(const Rect& rect, const Rect& uv, Color32 color);

    friend bool operator==(const MeshShape&, const MeshShape&) = default;
};

// Laid-out text with its top-left corner at `pos`.
struct TextShape {
    Vec2 pos;
    std::shared_ptr<const Galley> galley;
    // Replaces the colours of the laid-out text (for example a disabled widget's grey).
    std::optional<Color32> override_color;
    float opacity = 1.0f;
    float angle = 0.0f;  // clockwise rotation around `pos`, in radians

    static TextShape make(Vec2 pos, std::shared_ptr<const Galley> galley,
                          std::optional<Color32> override_color = std::nullopt) {
        return {pos, std::move(galley), override_color, 1.0f, 0.0f};
    }

    friend bool operator==(const TextShape&, const TextShape&) = default;
};

// A texture (or the part `uv` of it, 0..1 across) stretched over `rect`, multiplied by `tint`.
struct PictureShape {
    TextureId texture;
    Rect rect;
    Rect uv{{0.0f, 0.0f}, {1.0f, 1.0f}};
    Color32 tint = white;
    CornerRadius corner_radius;

    static PictureShape make(TextureId texture, const Rect& rect,
                             const Rect& uv = Rect{{0.0f, 0.0f}, {1.0f, 1.0f}},
                             Color32 tint = white) {
        return {texture, rect, uv, tint, {}};
    }

    friend bool operator==(const PictureShape&, const PictureShape&) = default;
};

struct Shape;

// Shapes kept together, so that a caller can hand several as one (a bubble's shadow, rim and
// body) and a slot can hold them.
struct GroupShape {
    std::vector<Shape> shapes;

    friend bool operator==(const GroupShape&, const GroupShape&);
};

// One thing to paint.
struct Shape {
    // Paints nothing: an empty slot, or what a painter with zero opacity adds.
    struct Noop {
        friend bool operator==(const Noop&, const Noop&) = default;
    };

    using Kind = std::variant<Noop, RectShape, CircleShape, LineSegmentShape, PathShape,
                              DashedLineShape, MeshShape, TextShape, PictureShape, GroupShape>;
    Kind kind;

    Shape() = default;
    template <typename T>
    requires std::is_constructible_v<Kind, T&&> &&
        (!std::is_same_v<std::remove_cvref_t<T>, Shape>)Shape(T&& shape)
        : kind(std::forward<T>(shape)) {}  // NOLINT: every kind is a shape

    bool is_noop() const { return std::holds_alternative<Noop>(kind); }
    template <typename T>
    T* get_if() {
        return std::get_if<T>(&kind);
    }
    template <typename T>
    const T* get_if() const {
        return std::get_if<T>(&kind);
    }

    // Moves the shape by `offset` points.
    void translate(Vec2 offset);
    // Everything the shape may cover, strokes, blur and dashes included; `Rect::everything()`
    // for text (its size is the layout's), `Rect::nothing()` for what paints nothing.
    Rect visual_bounds() const;
    // Multiplies the alpha of every colour of the shape by `factor` (0..1).
    void multiply_opacity(float factor);

    friend bool operator==(const Shape&, const Shape&) = default;
};

inline bool operator==(const GroupShape& a, const GroupShape& b) {
    return a.shapes == b.shapes;
}

// A shape as painted: where it may show (in points) and on which layer.
struct ClippedShape {
    Rect clip;
    LayerId layer;
    Shape shape;

    friend bool operator==(const ClippedShape&, const ClippedShape&) = default;
};

// Scales the alpha of a colour, rounding to nearest.
Color32 scale_alpha(Color32 color, float factor);

}  // namespace zorvane_ui
