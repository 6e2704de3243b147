#include "qt/image_decode.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QBuffer>
#include <QByteArray>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QSize>
#include <QSvgRenderer>

#include "qt/render.hpp"

namespace zorvane_ui::qt {
namespace {

constexpr std::size_t svg_sniff_bytes = 4096;
// Keeps the arithmetic of absurd hints in range; the texture limit applies after.
constexpr double largest_drawn_side = 1 << 20;

bool starts_with(std::span<const std::uint8_t> bytes, std::string_view magic) {
    return bytes.size() >= magic.size() &&
           std::memcmp(bytes.data(), magic.data(), magic.size()) == 0;
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    if (text.size() < suffix.size()) return false;
    const auto tail = text.substr(text.size() - suffix.size());
    return std::equal(tail.begin(), tail.end(), suffix.begin(), [](char a, char b) {
        return (a >= 'A' && a <= 'Z' ? static_cast<char>(a - 'A' + 'a') : a) == b;
    });
}

bool is_raster_magic(std::span<const std::uint8_t> bytes) {
    return starts_with(bytes, "\x89PNG") || starts_with(bytes, "\xFF\xD8\xFF") ||
           starts_with(bytes, "GIF8") || starts_with(bytes, "RIFF");
}

bool looks_like_svg(std::span<const std::uint8_t> bytes, std::string_view name) {
    if (is_raster_magic(bytes)) return false;
    if (ends_with_ignoring_case(name, ".svg") || ends_with_ignoring_case(name, ".svgz"))
        return true;
    const auto head = bytes.first(std::min(bytes.size(), svg_sniff_bytes));
    const std::string_view text(reinterpret_cast<const char*>(head.data()), head.size());
    return text.find("<svg") != std::string_view::npos;
}

QSize fitted_to_side(QSize size, std::uint32_t max_side) {
    const int longest = std::max(size.width(), size.height());
    if (longest <= 0 || static_cast<std::uint32_t>(longest) <= max_side) return size;
    const double factor = static_cast<double>(max_side) / longest;
    const auto side = [&](int v) {
        return std::clamp(static_cast<int>(std::lround(v * factor)), 1, static_cast<int>(max_side));
    };
    return {side(size.width()), side(size.height())};
}

// The size a vector picture of `natural` size is drawn at for `hint`.
std::expected<QSize, std::string> svg_target_size(QSizeF natural, const SizeHint& hint,
                                                  std::uint32_t max_side) {
    double factor = 1.0;
    switch (hint.kind) {
        case SizeHint::Kind::Original:
            break;
        case SizeHint::Kind::Scale:
            if (!(hint.scale > 0.0f) || !std::isfinite(hint.scale))
                return std::unexpected("the size hint's scale is not a positive number");
            factor = hint.scale;
            break;
        case SizeHint::Kind::Fit:
            if (hint.box.width == 0 || hint.box.height == 0)
                return std::unexpected("the size hint's box is empty");
            factor = std::min(hint.box.width / natural.width(), hint.box.height / natural.height());
            break;
    }
    // Rounding may not push a fitted side past its box.
    const auto side = [&](double natural_side, std::uint32_t box) {
        double v = std::round(natural_side * factor);
        if (hint.kind == SizeHint::Kind::Fit) v = std::min(v, static_cast<double>(box));
        return static_cast<int>(std::clamp(v, 1.0, largest_drawn_side));
    };
    const QSize wanted{side(natural.width(), hint.box.width),
                       side(natural.height(), hint.box.height)};
    return fitted_to_side(wanted, max_side);
}

std::expected<DecodedPicture, std::string> decode_svg(const QByteArray& data, const SizeHint& hint,
                                                      const DecodeLimits& limits) {
    QSvgRenderer renderer(data);
    if (!renderer.isValid()) return std::unexpected("not a valid SVG picture");
    QSizeF natural = renderer.defaultSize();
    if (natural.isEmpty()) natural = renderer.viewBoxF().size();
    if (natural.isEmpty()) return std::unexpected("the SVG picture has no size");

    const auto size = svg_target_size(natural, hint, limits.max_side);
    if (!size) return std::unexpected(size.error());
    QImage canvas(*size, QImage::Format_ARGB32_Premultiplied);
    if (canvas.isNull()) return std::unexpected("not enough memory to draw the SVG picture");
    canvas.fill(Qt::transparent);
    {
        QPainter painter(&canvas);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(QPointF(0, 0), QSizeF(*size)));
    }
    DecodedPicture picture;
    picture.drawn_for_hint = true;
    picture.frames.push_back({to_rgba(canvas), {}});
    return picture;
}

std::expected<DecodedPicture, std::string> decode_raster(QByteArray data,
                                                         const DecodeLimits& limits) {
    QBuffer buffer(&data);
    buffer.open(QIODevice::ReadOnly);
    QImageReader reader(&buffer);
    reader.setAutoTransform(true);  // photos stand as the camera's orientation tag says
    // Big photos are read at the largest allowed size where the codec can (JPEG reads faster
    // scaled down), and shrunk after reading otherwise.
    if (const QSize natural = reader.size(); natural.isValid()) {
        const QSize fitted = fitted_to_side(natural, limits.max_side);
        if (fitted != natural) reader.setScaledSize(fitted);
    }

    DecodedPicture picture;
    QImage frame;
    while (picture.frames.size() < std::max<std::size_t>(limits.max_frames, 1) &&
           reader.read(&frame)) {
        const int delay = std::max(reader.nextImageDelay(), 0);
        const QSize fitted = fitted_to_side(frame.size(), limits.max_side);
        if (fitted != frame.size())
            frame = frame.scaled(fitted, Qt::IgnoreAspectRatio, Qt::SmoothTransformation);
        picture.frames.push_back({to_rgba(frame), std::chrono::milliseconds(delay)});
        if (!reader.supportsAnimation()) break;
    }
    if (picture.frames.empty()) return std::unexpected(reader.errorString().toStdString());
    return picture;
}

}  // namespace

std::expected<DecodedPicture, std::string> decode_picture(std::span<const std::uint8_t> bytes,
                                                          std::string_view name,
                                                          const SizeHint& hint,
                                                          const DecodeLimits& limits) {
    if (bytes.empty()) return std::unexpected("the picture is empty");
    // The reader only reads, so the caller's bytes need no copy.
    const QByteArray data = QByteArray::fromRawData(reinterpret_cast<const char*>(bytes.data()),
                                                    static_cast<qsizetype>(bytes.size()));
    if (looks_like_svg(bytes, name)) return decode_svg(data, hint, limits);
    return decode_raster(data, limits);
}

RgbaImage fit_to_side(RgbaImage image, std::uint32_t max_side) {
    if (image.width <= max_side && image.height <= max_side) return image;
    // Scaled with premultiplied colours, so transparent pixels do not bleed their colour.
    const QImage premultiplied = to_qimage(image);
    if (premultiplied.isNull()) return image;
    return to_rgba(premultiplied.scaled(fitted_to_side(premultiplied.size(), max_side),
                                        Qt::IgnoreAspectRatio, Qt::SmoothTransformation));
}

}  // namespace zorvane_ui::qt
