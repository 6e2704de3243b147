#include "zorvane_icons/svg.hpp"

#include <cstring>
#include <limits>
#include <optional>

#include <QByteArray>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QRectF>
#include <QSvgRenderer>
#include <QXmlStreamReader>

namespace zorvane_icons::svg {
namespace {

// What rendering a document would reach for beyond the document itself.
struct Reach {
    bool text = false;           // fonts
    bool images = false;         // image decoders, which may hold further documents
    bool outside_files = false;  // an image linked by anything but a data: address
};

// Reads the document with the same XML reader the renderer uses, before the renderer gets to
// load anything. Element and attribute names are compared without their prefixes, which can
// only find more than the renderer would act on. None when the text is not well-formed XML.
std::optional<Reach> survey(const QByteArray& text) {
    Reach reach;
    QXmlStreamReader xml(text);
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement) continue;
        const auto name = xml.name();
        if (name == u"text" || name == u"textArea") reach.text = true;
        if (name != u"image") continue;
        reach.images = true;
        for (const auto& attribute : xml.attributes()) {
            if (attribute.name() != u"href") continue;
            if (!attribute.value().trimmed().startsWith(u"data:", Qt::CaseInsensitive))
                reach.outside_files = true;
        }
    }
    if (xml.hasError()) return std::nullopt;
    return reach;
}

bool gui_application_runs() {
    return qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr;
}

}  // namespace

std::string to_string(SvgError error) {
    switch (error) {
        case SvgError::InvalidSide:
            return "the image side must be at least one pixel";
        case SvgError::Parse:
            return "the SVG document cannot be parsed";
        case SvgError::OutsideFile:
            return "the SVG document links an image from outside itself";
        case SvgError::NeedsApplication:
            return "the SVG document draws text or images, which need a running GUI application";
        case SvgError::Render:
            return "the SVG document cannot be rendered";
    }
    return "unknown SVG error";
}

std::expected<std::vector<std::uint8_t>, SvgError> rasterize(std::string_view svg_text,
                                                             std::uint32_t side) {
    if (side == 0) return std::unexpected(SvgError::InvalidSide);
    if (side > static_cast<std::uint32_t>(std::numeric_limits<int>::max()))
        return std::unexpected(SvgError::Render);
    const int edge = static_cast<int>(side);

    const QByteArray text(svg_text.data(), static_cast<qsizetype>(svg_text.size()));
    const auto reach = survey(text);
    if (!reach) return std::unexpected(SvgError::Parse);
    if (reach->outside_files) return std::unexpected(SvgError::OutsideFile);
    // Without a GUI application Qt aborts the process on the first font lookup.
    if ((reach->text || reach->images) && !gui_application_runs())
        return std::unexpected(SvgError::NeedsApplication);

    QSvgRenderer renderer(text);
    if (!renderer.isValid()) return std::unexpected(SvgError::Parse);
    renderer.setAspectRatioMode(Qt::KeepAspectRatio);

    // Qt paints fastest into premultiplied pixels; the conversion below straightens them.
    QImage image(edge, edge, QImage::Format_ARGB32_Premultiplied);
    if (image.isNull()) return std::unexpected(SvgError::Render);
    image.fill(Qt::transparent);
    {
        QPainter painter;
        if (!painter.begin(&image)) return std::unexpected(SvgError::Render);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        renderer.render(&painter, QRectF(0, 0, edge, edge));
    }

    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    if (straight.isNull()) return std::unexpected(SvgError::Render);
    const std::size_t row_bytes = std::size_t{side} * 4;
    std::vector<std::uint8_t> pixels(row_bytes * side);
    // Rows of a QImage may be padded; copy them one by one.
    for (int y = 0; y < edge; ++y)
        std::memcpy(pixels.data() + std::size_t(y) * row_bytes, straight.constScanLine(y),
                    row_bytes);
    return pixels;
}

}  // namespace zorvane_icons::svg
