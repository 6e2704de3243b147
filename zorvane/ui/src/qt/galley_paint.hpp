#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QGlyphRun>
#include <QPainter>
#include <QPointF>
#include <QRect>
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

namespace qt {

// Pictures of painted text rows, so that a row shown again is one image blend instead of a
// mask blend per glyph. A row's picture is keyed by what it shows (its glyphs and fonts, their
// places within the row, colours, backgrounds and strokes, the scale, the override colour), so
// the unchanged rows of a text laid out again (an edit) find theirs too. A row gets its picture
// the second time it is painted; the first time, and beyond the byte budget all pictures share,
// it is drawn through a scratch picture, so that a row looks the same whichever way it came.
// A picture blends its glyphs' edges plainly, where the raster engine painting glyphs onto an
// opaque surface corrects them for gamma: antialiased edges come out slightly heavier than
// glyphs painted directly. Pictures not painted for `lifetime` frames are dropped. Keep one per
// window; not thread-safe.
class RowPictures {
  public:
    static constexpr std::uint64_t lifetime = 3;
    static constexpr std::size_t default_budget = std::size_t{48} << 20;

    struct Counts {
        std::uint64_t hits = 0;    // rows painted from a kept picture
        std::uint64_t made = 0;    // rows whose picture was made
        // Rows painted without a kept picture: seen for the first time, beyond the budget, or
        // too large.
        std::uint64_t direct = 0;
        std::size_t pictures = 0;
        std::size_t bytes = 0;
    };

    explicit RowPictures(std::size_t byte_budget = default_budget);
    ~RowPictures();
    RowPictures(const RowPictures&) = delete;
    RowPictures& operator=(const RowPictures&) = delete;

    // Starts a frame: what was not painted in the last `lifetime` frames goes.
    void begin_frame();

    // Paints as `paint_galley` does, with these differences where the painter only scales
    // (equally in x and y) and translates: the galley's origin is rounded to whole device
    // pixels (text at a fractional position moves by under a pixel), rows come from pictures,
    // and rows outside `visible` (device pixels) are skipped. Other transforms, and rows too
    // large for a picture, are painted directly.
    void paint(QPainter& painter, const Galley& galley, QPointF origin,
               std::optional<Color32> override_color, const QRect& visible);

    Counts counts() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace qt

}  // namespace zorvane_ui
