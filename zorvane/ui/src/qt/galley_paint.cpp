#include "qt/galley_paint.hpp"

#include <algorithm>
#include <bit>
#include <cmath>
#include <span>
#include <unordered_map>
#include <utility>

#include <QColor>
#include <QHashFunctions>
#include <QList>
#include <QPen>
#include <QRawFont>
#include <QTransform>

#include "qt/render.hpp"

namespace zorvane_ui {
namespace {

const TextFormat& format_of(const Galley& galley, std::uint32_t section) {
    static const TextFormat fallback;
    return section < galley.job.sections.size() ? galley.job.sections[section].format : fallback;
}

// The colour a section's glyphs and strokes take; none for a section that holds a place.
std::optional<QColor> section_ink(const Galley& galley, std::uint32_t section,
                                  std::optional<Color32> override_color) {
    const Color32 own = format_of(galley, section).color;
    if (own.a == 0) return std::nullopt;
    return qt::to_qcolor(override_color.value_or(own));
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
    const auto ink = [&](std::uint32_t section) {
        return section_ink(galley, section, override_color);
    };

    std::lock_guard lock(qt::text_engine_mutex());
    for (const auto& fill : native.backgrounds) {
        const Color32 background = format_of(galley, fill.section).background;
        if (background.a != 0)
            painter.fillRect(fill.rect.translated(origin), qt::to_qcolor(background));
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

namespace qt {
namespace {

std::uint64_t mix(std::uint64_t hash, std::uint64_t value) {
    value *= 0xff51afd7ed558ccdULL;
    value ^= value >> 33;
    hash ^= value;
    hash *= 0xc4ceb9fe1a85ec53ULL;
    return hash ^ (hash >> 29);
}

// Places are hashed at a fixed fine step, so that the float noise of a row laid out again at
// another height does not make it look different.
std::uint64_t quantized(double value, double steps) {
    return static_cast<std::uint64_t>(std::llround(value * steps));
}

std::uint64_t color_bits(Color32 c) {
    return (std::uint64_t{c.r} << 24) | (std::uint64_t{c.g} << 16) | (std::uint64_t{c.b} << 8) |
           std::uint64_t{c.a};
}

std::uint64_t font_key(const QRawFont& font) {
    std::uint64_t key = qHash(font.familyName());
    key = mix(key, qHash(font.styleName()));
    key = mix(key, std::bit_cast<std::uint64_t>(font.pixelSize()));
    key = mix(key, static_cast<std::uint64_t>(font.weight()));
    key = mix(key, static_cast<std::uint64_t>(font.style()));
    return mix(key, static_cast<std::uint64_t>(font.hintingPreference()));
}

// The row a point of the galley (a baseline, the middle of a fill) belongs to.
std::size_t row_at(std::span<const Row> rows, float y) {
    const auto after = std::upper_bound(rows.begin(), rows.end(), y,
                                        [](float v, const Row& row) { return v < row.rect.min.y; });
    return after == rows.begin() ? 0 : static_cast<std::size_t>(after - rows.begin() - 1);
}

// What one row paints, ready for a painter whose transform maps galley points to pixels.
struct RowDrawing {
    struct Ink {
        QGlyphRun glyphs;
        QColor color;
    };
    struct Fill {
        QRectF rect;
        QColor color;
    };
    std::vector<Fill> backgrounds;
    std::vector<Ink> runs;
    std::vector<Fill> strokes;

    void paint(QPainter& painter) const {
        for (const auto& fill : backgrounds) painter.fillRect(fill.rect, fill.color);
        for (const auto& run : runs) {
            painter.setPen(run.color);
            painter.drawGlyphRun(QPointF(0, 0), run.glyphs);
        }
        for (const auto& fill : strokes) painter.fillRect(fill.rect, fill.color);
    }

    // Galley points; empty when nothing is painted. Where glyphs may reach, from the fonts'
    // heights and the row's boxes with a margin, rather than each glyph's ink: the ink of a
    // bitmap glyph (colour emoji) is found only by decoding its picture again.
    QRectF reach;
};

// The drawings of the rows marked in `wanted`, in one pass over the galley.
std::vector<RowDrawing> row_drawings(const Galley& galley, std::optional<Color32> override_color,
                                     const std::vector<bool>& wanted) {
    const GalleyNative& native = *galley.native;
    std::vector<RowDrawing> drawings(galley.rows.size());
    const auto ink = [&](std::uint32_t section) {
        return section_ink(galley, section, override_color);
    };
    for (const auto& fill : native.backgrounds) {
        const Color32 background = format_of(galley, fill.section).background;
        const std::size_t row = row_at(galley.rows, static_cast<float>(fill.rect.center().y()));
        if (background.a != 0 && wanted[row])
            drawings[row].backgrounds.push_back({fill.rect, to_qcolor(background)});
    }
    struct Pending {
        QList<quint32> indexes;
        QList<QPointF> positions;
        double top = 0.0;  // of what the glyphs reach
        double bottom = 0.0;
    };
    std::vector<Pending> pending(galley.rows.size());
    std::vector<double> em(galley.rows.size(), 0.0);
    for (const auto& run : native.runs) {
        const auto color = ink(run.section);
        if (!color) continue;
        const QList<quint32> indexes = run.glyphs.glyphIndexes();
        const QList<QPointF> positions = run.glyphs.positions();
        const QRawFont font = run.glyphs.rawFont();
        const double ascent = font.ascent(), descent = font.descent(), size = font.pixelSize();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const std::size_t row = row_at(galley.rows, static_cast<float>(positions[i].y()));
            if (!wanted[row]) continue;
            Pending& p = pending[row];
            const double baseline = positions[i].y();
            if (p.indexes.isEmpty()) {
                p.top = baseline - ascent;
                p.bottom = baseline + descent;
            }
            p.top = std::min(p.top, baseline - ascent);
            p.bottom = std::max(p.bottom, baseline + descent);
            p.indexes.append(indexes[i]);
            p.positions.append(positions[i]);
        }
        for (std::size_t row = 0; row < pending.size(); ++row) {
            if (pending[row].indexes.isEmpty()) continue;
            const Rect& box = galley.rows[row].rect;
            drawings[row].reach |= QRectF(box.min.x, pending[row].top, box.width(),
                                          pending[row].bottom - pending[row].top);
            em[row] = std::max(em[row], size);
            QGlyphRun part;
            part.setRawFont(font);
            part.setGlyphIndexes(std::exchange(pending[row].indexes, {}));
            part.setPositions(std::exchange(pending[row].positions, {}));
            drawings[row].runs.push_back({std::move(part), *color});
        }
    }
    for (const auto& stroke : native.strokes) {
        const std::size_t row = row_at(galley.rows, static_cast<float>(stroke.rect.center().y()));
        if (!wanted[row]) continue;
        if (const auto color = ink(stroke.section))
            drawings[row].strokes.push_back({stroke.rect, *color});
    }
    for (std::size_t row = 0; row < drawings.size(); ++row) {
        RowDrawing& d = drawings[row];
        for (const auto& fill : d.backgrounds) d.reach |= fill.rect;
        for (const auto& fill : d.strokes) d.reach |= fill.rect;
        // Italics, marks stacked above or below a letter, glyphs wider than their box. Kept
        // pictures are cut to their ink, so the margin is generous.
        if (!d.reach.isEmpty())
            d.reach.adjust(-0.5 * em[row], -1.0 * em[row], 0.5 * em[row], 1.0 * em[row]);
    }
    return drawings;
}

// What the rows of a galley show, apart from the scale and override colour: glyphs and fonts,
// their places relative to the row's top and the galley's left, colours and fills. Zero for a
// row that paints nothing.
std::vector<std::uint64_t> row_contents(const Galley& galley) {
    const GalleyNative& native = *galley.native;
    std::vector<std::uint64_t> hashes(galley.rows.size(), 0);
    const auto add_fill = [&](const QRectF& rect, Color32 color, std::uint64_t kind) {
        if (color.a == 0) return;
        const std::size_t row = row_at(galley.rows, static_cast<float>(rect.center().y()));
        const double top = galley.rows[row].rect.min.y;
        std::uint64_t h = mix(hashes[row] ? hashes[row] : 1, kind);
        h = mix(h, color_bits(color));
        h = mix(h, quantized(rect.left(), 1024));
        h = mix(h, quantized(rect.top() - top, 1024));
        h = mix(h, quantized(rect.width(), 1024));
        hashes[row] = mix(h, quantized(rect.height(), 1024));
    };
    for (const auto& fill : native.backgrounds)
        add_fill(fill.rect, format_of(galley, fill.section).background, 1);
    std::vector<std::size_t> last_run(galley.rows.size(), native.runs.size());
    for (std::size_t r = 0; r < native.runs.size(); ++r) {
        const auto& run = native.runs[r];
        const Color32 own = format_of(galley, run.section).color;
        if (own.a == 0) continue;
        const std::uint64_t header = mix(font_key(run.glyphs.rawFont()), color_bits(own));
        const QList<quint32> indexes = run.glyphs.glyphIndexes();
        const QList<QPointF> positions = run.glyphs.positions();
        for (qsizetype i = 0; i < indexes.size() && i < positions.size(); ++i) {
            const std::size_t row = row_at(galley.rows, static_cast<float>(positions[i].y()));
            std::uint64_t h = hashes[row] ? hashes[row] : 1;
            if (last_run[row] != r) {
                h = mix(mix(h, 2), header);
                last_run[row] = r;
            }
            h = mix(h, indexes[i]);
            h = mix(h, quantized(positions[i].x(), 1024));
            hashes[row] = mix(h, quantized(positions[i].y() - galley.rows[row].rect.min.y, 1024));
        }
    }
    for (const auto& stroke : native.strokes)
        add_fill(stroke.rect, format_of(galley, stroke.section).color, 3);
    return hashes;
}

// The part of a premultiplied picture that is not transparent.
QRect ink_of(const QImage& image) {
    const auto row = [&](int y) { return reinterpret_cast<const QRgb*>(image.constScanLine(y)); };
    const auto row_empty = [&](int y) {
        const QRgb* pixels = row(y);
        return std::all_of(pixels, pixels + image.width(), [](QRgb p) { return p == 0; });
    };
    int top = 0, bottom = image.height() - 1;
    while (top <= bottom && row_empty(top)) ++top;
    if (top > bottom) return {};
    while (row_empty(bottom)) --bottom;
    int left = image.width(), right = -1;
    for (int y = top; y <= bottom; ++y) {
        const QRgb* pixels = row(y);
        for (int x = 0; x < left; ++x) {
            if (pixels[x] != 0) {
                left = x;
                break;
            }
        }
        for (int x = image.width() - 1; x > right; --x) {
            if (pixels[x] != 0) {
                right = x;
                break;
            }
        }
    }
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

// Rows larger than this are painted directly.
constexpr double max_picture_width = 4096.0;
constexpr double max_picture_height = 512.0;

}  // namespace

struct RowPictures::Impl {
    struct Picture {
        QImage image;   // null when the row paints nothing visible
        QPoint offset;  // of the image's top-left from the row's anchor, in device pixels
        std::uint64_t last_used = 0;
    };
    // A galley's row hashes, kept while it is painted; the weak pointer tells a galley that
    // went from a new one made at the same address.
    struct Rows {
        std::weak_ptr<const GalleyNative> native;
        std::vector<std::uint64_t> contents;
        std::uint64_t last_used = 0;
    };

    std::size_t budget;
    std::uint64_t frame = 0;
    std::size_t bytes = 0;
    Counts counts;
    // By a 64-bit hash of what the row shows; two rows that differ would have to hash alike
    // for one to show the other's picture.
    std::unordered_map<std::uint64_t, Picture> pictures;
    std::unordered_map<std::uint64_t, std::uint64_t> seen;  // rows painted once, and when
    std::unordered_map<const GalleyNative*, Rows> galleys;
    struct Shown {
        std::size_t row = 0;
        std::uint64_t key = 0;
        int top = 0;  // of the row, in whole device pixels below the galley's origin
        Picture* picture = nullptr;
    };
    std::vector<Shown> shown;  // scratch, kept for its memory
    std::vector<bool> wanted;
    QImage scratch;

    explicit Impl(std::size_t byte_budget) : budget(byte_budget) {}

    const std::vector<std::uint64_t>& contents_of(const Galley& galley) {
        Rows& rows = galleys[galley.native.get()];
        if (rows.native.owner_before(galley.native) || galley.native.owner_before(rows.native) ||
            rows.native.expired() || rows.contents.size() != galley.rows.size()) {
            rows.native = galley.native;
            rows.contents = row_contents(galley);
        }
        rows.last_used = frame;
        return rows.contents;
    }

    void paint(QPainter& painter, const Galley& galley, QPointF origin,
               std::optional<Color32> override_color, const QRect& visible);
};

RowPictures::RowPictures(std::size_t byte_budget) : impl_(std::make_unique<Impl>(byte_budget)) {}
RowPictures::~RowPictures() = default;

void RowPictures::begin_frame() {
    Impl& d = *impl_;
    ++d.frame;
    std::erase_if(d.pictures, [&](const auto& entry) {
        if (entry.second.last_used + lifetime >= d.frame) return false;
        d.bytes -= static_cast<std::size_t>(entry.second.image.sizeInBytes());
        return true;
    });
    std::erase_if(d.seen, [&](const auto& entry) { return entry.second + lifetime < d.frame; });
    std::erase_if(d.galleys, [&](const auto& entry) {
        return entry.second.last_used + lifetime < d.frame || entry.second.native.expired();
    });
}

RowPictures::Counts RowPictures::counts() const {
    Counts counts = impl_->counts;
    counts.pictures = impl_->pictures.size();
    counts.bytes = impl_->bytes;
    return counts;
}

void RowPictures::paint(QPainter& painter, const Galley& galley, QPointF origin,
                        std::optional<Color32> override_color, const QRect& visible) {
    impl_->paint(painter, galley, origin, override_color, visible);
}

void RowPictures::Impl::paint(QPainter& painter, const Galley& galley, QPointF origin,
                              std::optional<Color32> override_color, const QRect& visible) {
    if (!galley.native || galley.rows.empty()) return;
    const QTransform to_device = painter.deviceTransform();
    const double scale = to_device.m11();
    if (to_device.type() > QTransform::TxScale || !(scale > 0.0) ||
        !qFuzzyCompare(scale, to_device.m22())) {
        paint_galley(painter, galley, origin, override_color);
        return;
    }
    // The galley's origin in whole device pixels; rows sit at whole pixels below it, their
    // glyphs keeping their fraction of a pixel within the row's picture.
    const QPointF exact = to_device.map(origin);
    const QPoint anchor(static_cast<int>(std::lround(exact.x())),
                        static_cast<int>(std::lround(exact.y())));
    // Sets the world transform that makes the painter's whole transform `device`.
    const QTransform world_to_device_rest = to_device.inverted() * painter.worldTransform();
    const auto set_device_transform = [&](const QTransform& device) {
        painter.setWorldTransform(device * world_to_device_rest);
    };
    const QTransform galley_to_device(scale, 0, 0, scale, anchor.x(), anchor.y());

    std::lock_guard lock(text_engine_mutex());
    const QTransform saved_world = painter.worldTransform();
    const QPen saved_pen = painter.pen();

    const Rect size = galley.rect;
    if (size.width() * scale > max_picture_width) {
        set_device_transform(galley_to_device);
        std::vector<bool> all(galley.rows.size(), true);
        for (const auto& drawing : row_drawings(galley, override_color, all))
            drawing.paint(painter);
        painter.setWorldTransform(saved_world);
        painter.setPen(saved_pen);
        return;
    }

    const std::vector<std::uint64_t>& contents = contents_of(galley);
    const std::uint64_t scale_key = quantized(scale, 4096);
    const std::uint64_t override_key =
        override_color ? color_bits(*override_color) | (1ULL << 32) : 0;
    // The rows shown and their pictures' keys, then the pictures made that are missing, then
    // the rows painted in order (a row's background may cover the row above).
    shown.clear();
    bool any_missing = false;
    for (std::size_t i = 0; i < galley.rows.size(); ++i) {
        if (contents[i] == 0) continue;
        const Row& row = galley.rows[i];
        // A row's height of slack for glyphs reaching out of it.
        const double slack = scale * row.rect.height() + 2.0;
        const QRectF device_rect(anchor.x() + scale * row.rect.min.x - slack,
                                 anchor.y() + scale * row.rect.min.y - slack,
                                 scale * row.rect.width() + 2 * slack,
                                 scale * row.rect.height() + 2 * slack);
        if (!device_rect.intersects(QRectF(visible))) continue;
        const double top = scale * row.rect.min.y;
        const double whole = std::floor(top);
        std::uint64_t key = mix(contents[i], scale_key);
        key = mix(key, quantized(top - whole, 64));
        key = mix(key, override_key);
        const auto found = pictures.find(key);
        shown.push_back(
            {i, key, static_cast<int>(whole), found == pictures.end() ? nullptr : &found->second});
        any_missing = any_missing || !shown.back().picture;
    }

    std::vector<RowDrawing> drawings;
    if (any_missing) {
        wanted.assign(galley.rows.size(), false);
        for (const auto& r : shown) wanted[r.row] = !r.picture;
        drawings = row_drawings(galley, override_color, wanted);
    }
    bool pixels_transform = false;
    const auto draw_picture = [&](const Picture& picture, int top) {
        if (picture.image.isNull()) return;
        if (!pixels_transform) set_device_transform(QTransform());
        pixels_transform = true;
        painter.drawImage(
            QPoint(anchor.x() + picture.offset.x(), anchor.y() + top + picture.offset.y()),
            picture.image);
    };
    const auto paint_directly = [&](const RowDrawing& drawing) {
        ++counts.direct;
        set_device_transform(galley_to_device);
        pixels_transform = false;
        drawing.paint(painter);
    };
    for (const auto& r : shown) {
        if (r.picture) {
            ++counts.hits;
            r.picture->last_used = frame;
            draw_picture(*r.picture, r.top);
            continue;
        }
        const RowDrawing& drawing = drawings[r.row];
        // The row's ink in device pixels from its anchor, with a pixel for antialiasing and one
        // for hinting.
        const QTransform row_to_picture(scale, 0, 0, scale, 0, -r.top);
        const QRectF& ink = drawing.reach;
        const QRect area = ink.isEmpty()
                               ? QRect()
                               : row_to_picture.mapRect(ink).toAlignedRect().adjusted(-2, -2, 2, 2);
        if (!area.isEmpty() &&
            (area.width() > max_picture_width || area.height() > max_picture_height)) {
            paint_directly(drawing);
            continue;
        }
        const auto draw_into = [&](QImage& image) {
            QPainter row_painter(&image);
            row_painter.setCompositionMode(QPainter::CompositionMode_Source);
            row_painter.fillRect(QRect(QPoint(0, 0), area.size()), Qt::transparent);
            row_painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
            row_painter.setRenderHints(painter.renderHints());
            row_painter.setWorldTransform(row_to_picture *
                                          QTransform::fromTranslate(-area.left(), -area.top()));
            drawing.paint(row_painter);
        };
        // A row is kept the second time it is painted: text shown once (a row scrolling past,
        // the row being typed into) is drawn through a scratch picture, so that it looks the
        // same as when it comes from a kept one.
        const auto area_bytes =
            static_cast<std::size_t>(area.width()) * static_cast<std::size_t>(area.height()) * 4;
        const auto [sighting, first] = seen.try_emplace(r.key, frame);
        if (first || bytes + area_bytes > budget) {
            ++counts.direct;
            if (area.isEmpty()) continue;
            if (scratch.width() < area.width() || scratch.height() < area.height()) {
                scratch = QImage(std::max(scratch.width(), area.width()),
                                 std::max(scratch.height(), area.height()),
                                 QImage::Format_ARGB32_Premultiplied);
            }
            draw_into(scratch);
            if (!pixels_transform) set_device_transform(QTransform());
            pixels_transform = true;
            painter.drawImage(QPoint(anchor.x() + area.left(), anchor.y() + r.top + area.top()),
                              scratch, QRect(QPoint(0, 0), area.size()));
            continue;
        }
        seen.erase(sighting);

        ++counts.made;
        Picture picture;
        picture.last_used = frame;
        if (!area.isEmpty()) {
            QImage drawn(area.size(), QImage::Format_ARGB32_Premultiplied);
            draw_into(drawn);
            if (const QRect cut = ink_of(drawn); !cut.isEmpty()) {
                picture.offset = area.topLeft() + cut.topLeft();
                picture.image = cut == drawn.rect() ? std::move(drawn) : drawn.copy(cut);
                bytes += static_cast<std::size_t>(picture.image.sizeInBytes());
            }
        }
        draw_picture(picture, r.top);
        // Another row of this galley may show the same picture: pointers into the map must
        // stay valid, which an unordered map's do across inserts.
        pictures.insert_or_assign(r.key, std::move(picture));
    }
    painter.setWorldTransform(saved_world);
    painter.setPen(saved_pen);
}

}  // namespace qt

}  // namespace zorvane_ui
