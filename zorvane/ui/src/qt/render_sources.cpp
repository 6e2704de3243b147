#include "qt/render_sources.hpp"

#include "qt/galley_paint.hpp"

namespace zorvane_ui::qt {

void LaidOutText::paint(QPainter& painter, const Galley& galley, QPointF origin,
                        std::optional<Color32> override_color) const {
    paint_galley(painter, galley, origin, override_color);
}

void LaidOutText::paint_kept(QPainter& painter, const Galley& galley, QPointF origin,
                             std::optional<Color32> override_color, RowPictures& pictures,
                             const QRect& visible) const {
    pictures.paint(painter, galley, origin, override_color, visible);
}

QImage ManagedTextures::image(TextureId id) const {
    const auto snapshot = textures_.snapshot(id);
    std::lock_guard lock(mutex_);
    if (!snapshot || !snapshot->image) {
        converted_.erase(id);
        return {};
    }
    // Ids are never reused, so copies of freed textures are swept now and then.
    if (converted_.size() > 2 * textures_.count() + 16) {
        std::erase_if(converted_, [&](const auto& entry) {
            return entry.first != id && !textures_.size(entry.first);
        });
    }
    Converted& kept = converted_[id];
    if (kept.image.isNull() || kept.version != snapshot->version) {
        kept.image = to_qimage(*snapshot->image);
        kept.version = snapshot->version;
    }
    return kept.image;
}

}  // namespace zorvane_ui::qt
