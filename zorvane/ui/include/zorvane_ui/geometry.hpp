#pragma once

#include <algorithm>
#include <cmath>

// Positions and sizes of the interface, in interface points unless a caller says otherwise.
namespace zorvane_ui {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    static constexpr Vec2 splat(float v) { return {v, v}; }

    float length() const { return std::hypot(x, y); }

    friend bool operator==(const Vec2&, const Vec2&) = default;
    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator-(Vec2 a) { return {-a.x, -a.y}; }
    friend Vec2 operator*(Vec2 a, float factor) { return {a.x * factor, a.y * factor}; }
    friend Vec2 operator/(Vec2 a, float divisor) { return {a.x / divisor, a.y / divisor}; }
    Vec2& operator+=(Vec2 other) { return *this = *this + other; }
    Vec2& operator-=(Vec2 other) { return *this = *this - other; }
};

inline Vec2 min(Vec2 a, Vec2 b) { return {std::min(a.x, b.x), std::min(a.y, b.y)}; }
inline Vec2 max(Vec2 a, Vec2 b) { return {std::max(a.x, b.x), std::max(a.y, b.y)}; }

// An axis-aligned rectangle from its top-left corner `min` to its bottom-right corner `max`.
// A rectangle whose max lies left of or above its min is empty; `nothing()` is the empty one
// that every union with another rectangle ignores.
struct Rect {
    Vec2 min;
    Vec2 max;

    static Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }
    static Rect from_center_size(Vec2 center, Vec2 size) {
        return {center - size / 2.0f, center + size / 2.0f};
    }
    static constexpr Rect nothing() {
        return {{INFINITY, INFINITY}, {-INFINITY, -INFINITY}};
    }
    static constexpr Rect everything() {
        return {{-INFINITY, -INFINITY}, {INFINITY, INFINITY}};
    }

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Vec2 size() const { return {width(), height()}; }
    Vec2 left_top() const { return min; }
    Vec2 right_bottom() const { return max; }
    Vec2 center() const { return (min + max) / 2.0f; }
    float area() const { return is_empty() ? 0.0f : width() * height(); }

    bool is_empty() const { return !(min.x < max.x && min.y < max.y); }
    // Inside out, as `nothing()` is: what a piece of layout that placed nothing has used.
    bool is_negative() const { return min.x > max.x || min.y > max.y; }
    // Whether `p` lies inside; the top and left edges belong to the rectangle, the bottom and
    // right ones do not, so neighbouring rectangles never both contain a point.
    bool contains(Vec2 p) const { return min.x <= p.x && p.x < max.x && min.y <= p.y && p.y < max.y; }
    bool contains_rect(const Rect& r) const {
        return min.x <= r.min.x && min.y <= r.min.y && r.max.x <= max.x && r.max.y <= max.y;
    }
    bool intersects(const Rect& r) const {
        return min.x < r.max.x && r.min.x < max.x && min.y < r.max.y && r.min.y < max.y;
    }
    Rect intersect(const Rect& r) const {
        return {zorvane_ui::max(min, r.min), zorvane_ui::min(max, r.max)};
    }
    Rect union_with(const Rect& r) const {
        return {zorvane_ui::min(min, r.min), zorvane_ui::max(max, r.max)};
    }
    Rect expand(float amount) const { return {min - Vec2::splat(amount), max + Vec2::splat(amount)}; }
    Rect shrink(float amount) const { return expand(-amount); }
    Rect translate(Vec2 offset) const { return {min + offset, max + offset}; }

    // Both corners scaled, as when changing units.
    friend Rect operator*(Rect r, float factor) { return {r.min * factor, r.max * factor}; }
    friend Rect operator/(Rect r, float divisor) { return {r.min / divisor, r.max / divisor}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace zorvane_ui
