#pragma once

#include <algorithm>

// Positions and sizes of the interface, in interface points unless a caller says otherwise.
namespace zorvane_ui {

struct Vec2 {
    float x = 0.0f;
    float y = 0.0f;

    friend bool operator==(const Vec2&, const Vec2&) = default;
    friend Vec2 operator+(Vec2 a, Vec2 b) { return {a.x + b.x, a.y + b.y}; }
    friend Vec2 operator-(Vec2 a, Vec2 b) { return {a.x - b.x, a.y - b.y}; }
    friend Vec2 operator*(Vec2 a, float factor) { return {a.x * factor, a.y * factor}; }
    friend Vec2 operator/(Vec2 a, float divisor) { return {a.x / divisor, a.y / divisor}; }
    Vec2& operator+=(Vec2 other) { return *this = *this + other; }
};

// An axis-aligned rectangle from its top-left corner `min` to its bottom-right corner `max`.
struct Rect {
    Vec2 min;
    Vec2 max;

    static Rect from_min_size(Vec2 min, Vec2 size) { return {min, min + size}; }

    float width() const { return max.x - min.x; }
    float height() const { return max.y - min.y; }
    Vec2 size() const { return {width(), height()}; }
    Vec2 left_top() const { return min; }

    // Both corners scaled, as when changing units.
    friend Rect operator*(Rect r, float factor) { return {r.min * factor, r.max * factor}; }
    friend Rect operator/(Rect r, float divisor) { return {r.min / divisor, r.max / divisor}; }
    friend bool operator==(const Rect&, const Rect&) = default;
};

}  // namespace zorvane_ui
