#pragma once

#include <cstdint>
#include <mutex>
#include <optional>
#include <vector>

#include <QGlyphRun>
#include <QPainter>
#include <QPointF>
#include <QRectF>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {

// The painter's part of a galley, in galley coordinates.
struct GalleyNative {
    struct Run {
        QGlyphRun glyphs;  // one font, one section
        std::uint32_t section = 0;
    };
    struct Fill {
        QRectF rect;
        std::uint32_t section = 0;
    };

    std::vector<Fill> backgrounds;  // painted first
    std::vector<Run> runs;
    std::vector<Fill> strokes;  // underlines and strike-throughs, painted last
};

namespace qt {

// Guards the text engine's shared font objects: every galley keeps the fonts it was shaped with,
// and they must not be shaped with and painted from two threads at once. Process-wide, as
// those fonts are.
std::mutex& text_engine_mutex();

}  // namespace qt

// Paints `galley` with its top-left corner at `origin`. With `override_color`, every glyph and
// stroke takes that colour (colour emoji keep their own), except sections whose own colour is
// fully transparent, which stay invisible: they hold places that something else paints.
void paint_galley(QPainter& painter, const Galley& galley, QPointF origin,
                  std::optional<Color32> override_color);

}  // namespace zorvane_ui
