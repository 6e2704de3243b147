#include "qt/galley_paint.hpp"

#include <QColor>
#include <QPen>

namespace zorvane_ui {
namespace {

const TextFormat& format_of(const Galley& galley, std::uint32_t section) {
    static const TextFormat fallback;
    return section < galley.job.sections.size() ? galley.job.sections[section].format : fallback;
}

QColor to_qcolor(Color32 c) {
    return QColor(c.r, c.g, c.b, c.a);
}

}  // namespace

namespace qt {

std::mutex& text_engine_mutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace qt

void paint_galley(QPainter& painter, const Galley& galley, QPointF origin,
                  std::optional<Color32> override_color) {
    if (!galley.native) return;
    const GalleyNative& native = *galley.native;
    const auto ink = [&](std::uint32_t section) -> std::optional<QColor> {
        const Color32 own = format_of(galley, section).color;
        if (own.a == 0) return std::nullopt;
        return to_qcolor(override_color.value_or(own));
    };

    std::lock_guard lock(qt::text_engine_mutex());
    for (const auto& fill : native.backgrounds) {
        const Color32 background = format_of(galley, fill.section).background;
        if (background.a != 0) painter.fillRect(fill.rect.translated(origin), to_qcolor(background));
    }
    const QPen previous_pen = painter.pen();
    for (const auto& run : native.runs) {
        const auto color = ink(run.section);
        if (!color) continue;
        painter.setPen(*color);
        painter.drawGlyphRun(origin, run.glyphs);
    }
    painter.setPen(previous_pen);
    for (const auto& stroke : native.strokes) {
        if (const auto color = ink(stroke.section))
            painter.fillRect(stroke.rect.translated(origin), *color);
    }
}

}  // namespace zorvane_ui
