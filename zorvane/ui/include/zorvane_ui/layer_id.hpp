#pragma once

#include <compare>
#include <cstdint>

namespace zorvane_ui {

// The coarse stacking of the interface, bottom first. Everything of a higher order is painted
// over everything of a lower one, whatever was painted first.
enum class Order : std::uint8_t {
    Background,  // behind all panels: whole-window backdrops
    Middle,      // panels and windows inside the main window
    Foreground,  // popups, menus, drop-downs
    Tooltip,     // tooltips, over the popups they explain
    Debug,       // diagnostics over everything
};

// A layer of shapes: an order plus the id of the area within it (its widget id). Areas of one
// order are stacked by the frame's area order; the comparison here only gives layers a stable
// sort key (order first, so a sorted list is already in coarse paint order).
struct LayerId {
    Order order = Order::Middle;
    std::uint64_t id = 0;

    static constexpr LayerId background() { return {Order::Background, 0}; }
    static constexpr LayerId debug() { return {Order::Debug, 0}; }

    friend bool operator==(const LayerId&, const LayerId&) = default;
    friend std::strong_ordering operator<=>(const LayerId&, const LayerId&) = default;
};

}  // namespace zorvane_ui
