#pragma once

#include <memory>
#include <optional>

#include <QColor>
#include <QImage>
#include <QPainter>
#include <QPointF>
#include <QRect>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/painter.hpp"
#include "zorvane_ui/shape.hpp"
#include "zorvane_ui/texture_id.hpp"

// Painting a finished frame's shapes with QPainter.
namespace zorvane_ui::qt {

// Where the renderer finds the pixels of a texture.
class TextureSource {
  public:
    virtual ~TextureSource() = default;
    // The texture's pixels, or a null image for an unknown texture (which then paints
    // nothing). QImage::Format_ARGB32_Premultiplied is used as it is; other formats are
    // converted each time they are painted, so a provider should keep its images in it.
    virtual QImage image(TextureId id) const = 0;
};

class RowPictures;

// Draws laid-out text.
class GalleyPainter {
  public:
    virtual ~GalleyPainter() = default;
    // Draws `galley` with its top-left corner at `origin`, in points: the painter's transform
    // maps points to pixels, and its opacity is the text shape's.
    virtual void paint(QPainter& painter, const Galley& galley, QPointF origin,
                       std::optional<Color32> override_color) const = 0;
    // The same, where the renderer keeps pictures of rows for the painter to use; `visible` is
    // the part of the device shown, in pixels. Draws directly unless a painter overrides it.
    virtual void paint_kept(QPainter& painter, const Galley& galley, QPointF origin,
                            std::optional<Color32> override_color, RowPictures& /*pictures*/,
                            const QRect& /*visible*/) const {
        paint(painter, galley, origin, override_color);
    }
};

// Paints frames. Keeps between frames what is costly to make again (shadow pictures, pictures
// of text rows, scratch memory), so a window should keep one renderer for its life. Not
// thread-safe.
class ShapeRenderer {
  public:
    ShapeRenderer();
    ~ShapeRenderer();
    ShapeRenderer(const ShapeRenderer&) = delete;
    ShapeRenderer& operator=(const ShapeRenderer&) = delete;

    // Paints `frame` over what the painter's device shows, point (0, 0) at the device's
    // top-left corner, `pixels_per_point` physical pixels to a point. The painter's own
    // transform and clip are ignored and left as they were.
    void paint(QPainter& painter, const FrameShapes& frame, float pixels_per_point,
               const TextureSource& textures, const GalleyPainter& galleys);

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// A picture of a frame of `size_points` points, on `clear`, antialiased. For tests and
// screenshots; a window keeps a `ShapeRenderer` instead.
RgbaImage render(const FrameShapes& frame, Vec2 size_points, float pixels_per_point, Color32 clear,
                 const TextureSource& textures, const GalleyPainter& galleys);

QColor to_qcolor(Color32 color);
// Straight RGBA to a premultiplied image; a null image when the pixels do not match the size.
QImage to_qimage(const RgbaImage& image);
// Any image to straight RGBA.
RgbaImage to_rgba(const QImage& image);

}  // namespace zorvane_ui::qt
