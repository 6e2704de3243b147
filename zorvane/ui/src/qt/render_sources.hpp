#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include <QImage>
#include <QPainter>
#include <QPointF>

#include "qt/render.hpp"
#include "zorvane_ui/textures.hpp"

// The renderer's sources backed by the toolkit's own text layout and texture manager.
namespace zorvane_ui::qt {

// Draws galleys with the glyph runs the text layout kept, from pictures of their rows where the
// renderer keeps them.
class LaidOutText final : public GalleyPainter {
  public:
    void paint(QPainter& painter, const Galley& galley, QPointF origin,
               std::optional<Color32> override_color) const override;
    void paint_kept(QPainter& painter, const Galley& galley, QPointF origin,
                    std::optional<Color32> override_color, RowPictures& pictures,
                    const QRect& visible) const override;
};

// The textures of a manager as premultiplied images, converted once per texture version and
// kept until the texture changes or goes.
class ManagedTextures final : public TextureSource {
  public:
    explicit ManagedTextures(TextureManager textures) : textures_(std::move(textures)) {}

    QImage image(TextureId id) const override;

  private:
    struct Converted {
        std::uint64_t version = 0;
        QImage image;
    };

    TextureManager textures_;
    mutable std::mutex mutex_;
    mutable std::map<TextureId, Converted> converted_;
};

}  // namespace zorvane_ui::qt
