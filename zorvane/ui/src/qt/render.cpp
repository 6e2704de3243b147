#include "qt/render.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <numbers>
#include <optional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include <QBrush>
#include <QLineF>
#include <QLinearGradient>
#include <QPainterPath>
#include <QPen>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <QTransform>

#include "qt/galley_paint.hpp"

namespace zorvane_ui::qt {
namespace {

template <typename... F>
struct Overloaded : F... {
    using F::operator()...;
};

constexpr QImage::Format paint_format = QImage::Format_ARGB32_Premultiplied;

QRectF to_qrectf(const Rect& r) {
    return QRectF(r.min.x, r.min.y, r.width(), r.height());
}

QPointF to_qpointf(Vec2 p) {
    return QPointF(p.x, p.y);
}

// ---- rounded rectangles ----

// Radii no larger than half the shorter side, so opposite corners never overlap.
CornerRadius clamp_radius(CornerRadius c, float width, float height) {
    const float limit = std::max(0.0f, std::min(width, height) / 2.0f);
    auto clamp = [limit](float r) { return std::clamp(r, 0.0f, limit); };
    return {clamp(c.nw), clamp(c.ne), clamp(c.sw), clamp(c.se)};
}

QPainterPath rounded_rect_path(const QRectF& r, CornerRadius radius) {
    QPainterPath path;
    const auto c =
        clamp_radius(radius, static_cast<float>(r.width()), static_cast<float>(r.height()));
    if (c.is_zero()) {
        path.addRect(r);
        return path;
    }
    const qreal l = r.left(), t = r.top(), rr = r.right(), b = r.bottom();
    path.moveTo(l + c.nw, t);
    path.lineTo(rr - c.ne, t);
    if (c.ne > 0) path.arcTo(QRectF(rr - 2 * c.ne, t, 2 * c.ne, 2 * c.ne), 90, -90);
    path.lineTo(rr, b - c.se);
    if (c.se > 0) path.arcTo(QRectF(rr - 2 * c.se, b - 2 * c.se, 2 * c.se, 2 * c.se), 0, -90);
    path.lineTo(l + c.sw, b);
    if (c.sw > 0) path.arcTo(QRectF(l, b - 2 * c.sw, 2 * c.sw, 2 * c.sw), 270, -90);
    path.lineTo(l, t + c.nw);
    if (c.nw > 0) path.arcTo(QRectF(l, t, 2 * c.nw, 2 * c.nw), 180, -90);
    path.closeSubpath();
    return path;
}

CornerRadius grow_radius(CornerRadius c, float amount) {
    // A sharp corner stays sharp, as a mitred outline around it would be.
    auto grow = [amount](float r) { return r > 0.0f ? std::max(0.0f, r + amount) : 0.0f; };
    return {grow(c.nw), grow(c.ne), grow(c.sw), grow(c.se)};
}

// ---- shadows ----

// A blurred copy of a filled rounded rectangle. Its soft edge spans the blur width, taken as
// four standard deviations of a Gaussian: two on each side of the edge.
struct ShadowKey {
    std::array<int, 4> radius_q;  // corner radii in quarter pixels
    int sigma_q;                  // standard deviation in quarter pixels
    int width;                    // pixels of the rectangle; 0 for a nine-patch
    int height;
    std::uint32_t color;

    friend auto operator<=>(const ShadowKey&, const ShadowKey&) = default;
};

struct ShadowPicture {
    QImage image;
    int pad = 0;        // pixels of blur around the rectangle on each side
    int centre_x = -1;  // for a nine-patch: the column and row that stretch
    int centre_y = -1;
    std::uint64_t last_used = 0;
};

std::vector<float> gaussian_kernel(float sigma) {
    const int reach = std::max(1, static_cast<int>(std::ceil(3.0f * sigma)));
    std::vector<float> kernel(static_cast<std::size_t>(2 * reach + 1));
    float sum = 0.0f;
    for (int i = -reach; i <= reach; ++i) {
        const float w = std::exp(-static_cast<float>(i * i) / (2.0f * sigma * sigma));
        kernel[static_cast<std::size_t>(i + reach)] = w;
        sum += w;
    }
    for (float& w : kernel) w /= sum;
    return kernel;
}

// Blurs a coverage mask in place, rows then columns; outside the mask counts as empty.
void blur_mask(std::vector<float>& mask, int width, int height, std::span<const float> kernel) {
    const int reach = static_cast<int>(kernel.size() / 2);
    std::vector<float> line(static_cast<std::size_t>(std::max(width, height)));
    auto pass = [&](int count, int length, auto at) {
        for (int n = 0; n < count; ++n) {
            for (int i = 0; i < length; ++i) {
                float sum = 0.0f;
                const int from = std::max(0, i - reach), to = std::min(length - 1, i + reach);
                for (int j = from; j <= to; ++j)
                    sum += at(n, j) * kernel[static_cast<std::size_t>(j - i + reach)];
                line[static_cast<std::size_t>(i)] = sum;
            }
            for (int i = 0; i < length; ++i) at(n, i) = line[static_cast<std::size_t>(i)];
        }
    };
    pass(height, width,
         [&](int y, int x) -> float& { return mask[static_cast<std::size_t>(y * width + x)]; });
    pass(width, height,
         [&](int x, int y) -> float& { return mask[static_cast<std::size_t>(y * width + x)]; });
}

ShadowPicture make_shadow(float sigma, CornerRadius radius_px, int rect_width, int rect_height,
                          Color32 color, int centre_x, int centre_y) {
    const std::vector<float> kernel = gaussian_kernel(sigma);
    const int pad = static_cast<int>(kernel.size() / 2) + 1;
    const int width = rect_width + 2 * pad, height = rect_height + 2 * pad;

    QImage coverage(width, height, QImage::Format_Alpha8);
    coverage.fill(0);
    {
        QPainter painter(&coverage);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.fillPath(rounded_rect_path(QRectF(pad, pad, rect_width, rect_height), radius_px),
                         QColor(0, 0, 0, 255));
    }
    std::vector<float> mask(static_cast<std::size_t>(width * height));
    for (int y = 0; y < height; ++y) {
        const uchar* row = coverage.constScanLine(y);
        for (int x = 0; x < width; ++x)
            mask[static_cast<std::size_t>(y * width + x)] = static_cast<float>(row[x]) / 255.0f;
    }
    blur_mask(mask, width, height, kernel);

    ShadowPicture picture;
    picture.image = QImage(width, height, paint_format);
    const float a = static_cast<float>(color.a) / 255.0f;
    const float pr = static_cast<float>(color.r) * a, pg = static_cast<float>(color.g) * a,
                pb = static_cast<float>(color.b) * a, pa = static_cast<float>(color.a);
    for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<QRgb*>(picture.image.scanLine(y));
        for (int x = 0; x < width; ++x) {
            const float m = std::clamp(mask[static_cast<std::size_t>(y * width + x)], 0.0f, 1.0f);
            row[x] =
                qRgba(static_cast<int>(std::lround(pr * m)), static_cast<int>(std::lround(pg * m)),
                      static_cast<int>(std::lround(pb * m)), static_cast<int>(std::lround(pa * m)));
        }
    }
    picture.pad = pad;
    picture.centre_x = centre_x < 0 ? -1 : centre_x + pad;
    picture.centre_y = centre_y < 0 ? -1 : centre_y + pad;
    return picture;
}

// ---- meshes ----

// Meshes are rasterised here rather than by QPainter, which has no triangles with per-vertex
// colours or texture coordinates. Four samples per pixel on a rotated grid smooth the edges;
// positions are snapped to 1/256 pixel so that triangles sharing an edge split its samples
// exactly, leaving no seam.
constexpr int subpixel = 256;
constexpr int tile_size = 64;
constexpr std::array<std::array<int, 2>, 4> sample_offsets{
    {{96, 32}, {224, 96}, {32, 160}, {160, 224}}};

struct RasterVertex {
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::array<float, 4> color{};  // premultiplied, 0..1
    float u = 0.0f;
    float v = 0.0f;
};

struct Premultiplied {
    std::array<float, 4> c{};  // r, g, b, a
};

std::array<float, 4> premultiply(Color32 color) {
    const float a = static_cast<float>(color.a) / 255.0f;
    return {static_cast<float>(color.r) / 255.0f * a, static_cast<float>(color.g) / 255.0f * a,
            static_cast<float>(color.b) / 255.0f * a, a};
}

std::int64_t edge(const RasterVertex& a, const RasterVertex& b, std::int64_t px, std::int64_t py) {
    return (b.x - a.x) * (py - a.y) - (b.y - a.y) * (px - a.x);
}

// A sample exactly on an edge belongs to one of the two triangles sharing it: the one that
// sees the edge running down, or running left when it is level.
bool owns_edge(const RasterVertex& a, const RasterVertex& b) {
    const std::int64_t dy = b.y - a.y, dx = b.x - a.x;
    return dy > 0 || (dy == 0 && dx < 0);
}

std::array<float, 4> sample_texture(const QImage& texture, float u, float v) {
    const int w = texture.width(), h = texture.height();
    const float x = u * static_cast<float>(w) - 0.5f, y = v * static_cast<float>(h) - 0.5f;
    const float fx = std::floor(x), fy = std::floor(y);
    const float tx = x - fx, ty = y - fy;
    const int x0 = std::clamp(static_cast<int>(fx), 0, w - 1),
              x1 = std::clamp(static_cast<int>(fx) + 1, 0, w - 1);
    const int y0 = std::clamp(static_cast<int>(fy), 0, h - 1),
              y1 = std::clamp(static_cast<int>(fy) + 1, 0, h - 1);
    const auto* r0 = reinterpret_cast<const QRgb*>(texture.constScanLine(y0));
    const auto* r1 = reinterpret_cast<const QRgb*>(texture.constScanLine(y1));
    const std::array<QRgb, 4> texels{r0[x0], r0[x1], r1[x0], r1[x1]};
    const std::array<float, 4> weights{(1 - tx) * (1 - ty), tx * (1 - ty), (1 - tx) * ty, tx * ty};
    std::array<float, 4> out{};
    for (std::size_t i = 0; i < 4; ++i) {
        out[0] += static_cast<float>(qRed(texels[i])) * weights[i];
        out[1] += static_cast<float>(qGreen(texels[i])) * weights[i];
        out[2] += static_cast<float>(qBlue(texels[i])) * weights[i];
        out[3] += static_cast<float>(qAlpha(texels[i])) * weights[i];
    }
    for (float& c : out) c /= 255.0f;
    return out;
}

class MeshRasterizer {
  public:
    // Draws the mesh into `painter`, whose transform maps device pixels, within `clip` (pixels).
    void draw(QPainter& painter, const MeshShape& mesh, float pixels_per_point, const QRect& clip,
              const QImage* texture) {
        if (mesh.indices.size() < 3 || mesh.vertices.empty()) return;
        // Far beyond any screen the fixed-point edge products would overflow.
        constexpr float limit = 1.0e6f;
        for (const Vertex& v : mesh.vertices)
            if (!(std::abs(v.pos.x) < limit) || !(std::abs(v.pos.y) < limit)) return;
        vertices_.clear();
        vertices_.reserve(mesh.vertices.size());
        std::int64_t min_x = INT64_MAX, min_y = INT64_MAX, max_x = INT64_MIN, max_y = INT64_MIN;
        for (const Vertex& v : mesh.vertices) {
            RasterVertex r;
            r.x = std::llround(static_cast<double>(v.pos.x) * pixels_per_point * subpixel);
            r.y = std::llround(static_cast<double>(v.pos.y) * pixels_per_point * subpixel);
            r.color = premultiply(v.color);
            r.u = v.uv.x;
            r.v = v.uv.y;
            min_x = std::min(min_x, r.x), max_x = std::max(max_x, r.x);
            min_y = std::min(min_y, r.y), max_y = std::max(max_y, r.y);
            vertices_.push_back(r);
        }
        const QRect bounds =
            QRect(QPoint(static_cast<int>(floor_div(min_x)), static_cast<int>(floor_div(min_y))),
                  QPoint(static_cast<int>(floor_div(max_x)), static_cast<int>(floor_div(max_y))))
                .intersected(clip);
        if (bounds.isEmpty()) return;

        for (int ty = bounds.top(); ty <= bounds.bottom(); ty += tile_size) {
            for (int tx = bounds.left(); tx <= bounds.right(); tx += tile_size) {
                const QRect tile = QRect(tx, ty, tile_size, tile_size).intersected(bounds);
                if (fill_tile(mesh, tile, texture)) {
                    painter.drawImage(tile.topLeft(), tile_image_,
                                      QRect(0, 0, tile.width(), tile.height()));
                }
            }
        }
    }

  private:
    static std::int64_t floor_div(std::int64_t v) {
        return v >= 0 ? v / subpixel : -((-v + subpixel - 1) / subpixel);
    }

    // Rasterises the triangles over one tile into `tile_image_`; false when nothing covers it.
    bool fill_tile(const MeshShape& mesh, const QRect& tile, const QImage* texture) {
        const int tw = tile.width(), th = tile.height();
        samples_.assign(static_cast<std::size_t>(tw * th * 4), Premultiplied{});
        bool covered = false;
        const std::int64_t tile_x0 = static_cast<std::int64_t>(tile.left()) * subpixel,
                           tile_y0 = static_cast<std::int64_t>(tile.top()) * subpixel;
        const std::int64_t tile_x1 = tile_x0 + static_cast<std::int64_t>(tw) * subpixel,
                           tile_y1 = tile_y0 + static_cast<std::int64_t>(th) * subpixel;

        for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
            const std::uint32_t i0 = mesh.indices[i], i1 = mesh.indices[i + 1],
                                i2 = mesh.indices[i + 2];
            if (i0 >= vertices_.size() || i1 >= vertices_.size() || i2 >= vertices_.size())
                continue;
            const RasterVertex* v0 = &vertices_[i0];
            const RasterVertex* v1 = &vertices_[i1];
            const RasterVertex* v2 = &vertices_[i2];
            std::int64_t area = edge(*v0, *v1, v2->x, v2->y);
            if (area == 0) continue;
            if (area < 0) {
                std::swap(v1, v2);
                area = -area;
            }
            const std::int64_t bx0 = std::max(tile_x0, std::min({v0->x, v1->x, v2->x}));
            const std::int64_t by0 = std::max(tile_y0, std::min({v0->y, v1->y, v2->y}));
            const std::int64_t bx1 = std::min(tile_x1, std::max({v0->x, v1->x, v2->x}) + 1);
            const std::int64_t by1 = std::min(tile_y1, std::max({v0->y, v1->y, v2->y}) + 1);
            if (bx0 >= bx1 || by0 >= by1) continue;

            const bool own0 = owns_edge(*v1, *v2), own1 = owns_edge(*v2, *v0),
                       own2 = owns_edge(*v0, *v1);
            const auto inv_area = 1.0f / static_cast<float>(area);
            const int px0 = static_cast<int>(floor_div(bx0 - tile_x0));
            const int py0 = static_cast<int>(floor_div(by0 - tile_y0));
            const int px1 = std::min(tw, static_cast<int>(floor_div(bx1 - tile_x0)) + 1);
            const int py1 = std::min(th, static_cast<int>(floor_div(by1 - tile_y0)) + 1);
            for (int py = py0; py < py1; ++py) {
                for (int px = px0; px < px1; ++px) {
                    for (std::size_t s = 0; s < 4; ++s) {
                        const std::int64_t sx = tile_x0 + static_cast<std::int64_t>(px) * subpixel +
                                                sample_offsets[s][0];
                        const std::int64_t sy = tile_y0 + static_cast<std::int64_t>(py) * subpixel +
                                                sample_offsets[s][1];
                        const std::int64_t w0 = edge(*v1, *v2, sx, sy);
                        const std::int64_t w1 = edge(*v2, *v0, sx, sy);
                        const std::int64_t w2 = edge(*v0, *v1, sx, sy);
                        if (w0 < 0 || w1 < 0 || w2 < 0) continue;
                        if ((w0 == 0 && !own0) || (w1 == 0 && !own1) || (w2 == 0 && !own2))
                            continue;
                        const float l0 = static_cast<float>(w0) * inv_area,
                                    l1 = static_cast<float>(w1) * inv_area,
                                    l2 = static_cast<float>(w2) * inv_area;
                        std::array<float, 4> color{};
                        for (std::size_t c = 0; c < 4; ++c)
                            color[c] = l0 * v0->color[c] + l1 * v1->color[c] + l2 * v2->color[c];
                        if (texture) {
                            const auto texel =
                                sample_texture(*texture, l0 * v0->u + l1 * v1->u + l2 * v2->u,
                                               l0 * v0->v + l1 * v1->v + l2 * v2->v);
                            for (std::size_t c = 0; c < 4; ++c) color[c] *= texel[c];
                        }
                        if (color[3] <= 0.0f) continue;
                        auto& dst = samples_[static_cast<std::size_t>((py * tw + px) * 4) + s].c;
                        const float keep = 1.0f - color[3];
                        for (std::size_t c = 0; c < 4; ++c) dst[c] = color[c] + dst[c] * keep;
                        covered = true;
                    }
                }
            }
        }
        if (!covered) return false;

        if (tile_image_.width() < tw || tile_image_.height() < th)
            tile_image_ = QImage(tile_size, tile_size, paint_format);
        for (int py = 0; py < th; ++py) {
            auto* row = reinterpret_cast<QRgb*>(tile_image_.scanLine(py));
            for (int px = 0; px < tw; ++px) {
                std::array<float, 4> sum{};
                for (std::size_t s = 0; s < 4; ++s) {
                    const auto& c = samples_[static_cast<std::size_t>((py * tw + px) * 4) + s].c;
                    for (std::size_t k = 0; k < 4; ++k) sum[k] += c[k];
                }
                auto channel = [&](std::size_t k) {
                    return std::clamp(static_cast<int>(std::lround(sum[k] * 255.0f / 4.0f)), 0,
                                      255);
                };
                const int a = channel(3);
                row[px] = qRgba(std::min(channel(0), a), std::min(channel(1), a),
                                std::min(channel(2), a), a);
            }
        }
        return true;
    }

    std::vector<RasterVertex> vertices_;
    std::vector<Premultiplied> samples_;
    QImage tile_image_;
};

// ---- dashes ----

std::vector<QLineF> dash_segments(const DashedLineShape& s) {
    std::vector<QLineF> out;
    if (s.points.size() < 2) return out;
    if (!(s.dash > 0.0f) || !(s.gap > 0.0f)) {
        for (std::size_t i = 0; i + 1 < s.points.size(); ++i)
            out.emplace_back(to_qpointf(s.points[i]), to_qpointf(s.points[i + 1]));
        return out;
    }
    // A pattern far finer than a pixel would only cost time; such a line is cut short.
    constexpr std::size_t max_dashes = 100000;
    const float period = s.dash + s.gap;
    float phase = std::fmod(std::max(s.offset, 0.0f), period);  // position within the pattern
    for (std::size_t i = 0; i + 1 < s.points.size() && out.size() < max_dashes; ++i) {
        const Vec2 a = s.points[i], b = s.points[i + 1];
        const float length = (b - a).length();
        if (!(length > 0.0f)) continue;
        const Vec2 dir = (b - a) / length;
        float along = 0.0f;
        while (along < length && out.size() < max_dashes) {
            if (phase < s.dash) {
                const float end = std::min(length, along + (s.dash - phase));
                out.emplace_back(to_qpointf(a + dir * along), to_qpointf(a + dir * end));
                phase += end - along;
                along = end;
            } else {
                const float end = std::min(length, along + (period - phase));
                phase += end - along;
                along = end;
            }
            if (phase >= period) phase -= period;
        }
    }
    return out;
}

// ---- meshes QPainter can fill by itself ----

// Most meshes are one colour, one straight fade (an edge shadow) or one picture laid flat (a
// quad). Those are filled as a single path with one brush, far quicker than sampling every
// pixel, and still without seams since the triangles are one path.

constexpr float colour_tolerance = 1.5f / 255.0f;

bool valid_triangle(const MeshShape& mesh, std::size_t first) {
    const auto n = mesh.vertices.size();
    return mesh.indices[first] < n && mesh.indices[first + 1] < n && mesh.indices[first + 2] < n;
}

float cross(Vec2 a, Vec2 b) {
    return a.x * b.y - a.y * b.x;
}

// The first triangle with an area, as three vertex indices.
std::optional<std::array<std::uint32_t, 3>> first_solid_triangle(const MeshShape& mesh) {
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        if (!valid_triangle(mesh, i)) continue;
        const std::array<std::uint32_t, 3> t{mesh.indices[i], mesh.indices[i + 1],
                                             mesh.indices[i + 2]};
        const Vec2 p0 = mesh.vertices[t[0]].pos;
        if (std::abs(cross(mesh.vertices[t[1]].pos - p0, mesh.vertices[t[2]].pos - p0)) > 1e-6f)
            return t;
    }
    return std::nullopt;
}

// The outline of the triangles: edges shared by two triangles cancel, which leaves the winding
// number of every point as it was and spares QPainter long inner edges, slow to rasterise
// (a thin strip cut along its diagonal costs fifty times its outline).
QPainterPath triangles_path(const MeshShape& mesh) {
    auto key = [](Vec2 p) {
        // + 0.0f turns -0 into +0, so that equal positions give equal keys.
        return (std::uint64_t{std::bit_cast<std::uint32_t>(p.x + 0.0f)} << 32) |
               std::bit_cast<std::uint32_t>(p.y + 0.0f);
    };
    struct KeyPairHash {
        std::size_t operator()(const std::pair<std::uint64_t, std::uint64_t>& k) const {
            return std::hash<std::uint64_t>{}(k.first * 0x9E3779B97F4A7C15ull ^ k.second);
        }
    };
    std::unordered_map<std::pair<std::uint64_t, std::uint64_t>, int, KeyPairHash> count;
    std::unordered_map<std::uint64_t, Vec2> positions;
    auto add_edge = [&](Vec2 a, Vec2 b) {
        const auto ka = key(a), kb = key(b);
        positions.emplace(ka, a);
        positions.emplace(kb, b);
        if (auto reverse = count.find({kb, ka}); reverse != count.end() && reverse->second > 0) {
            --reverse->second;
            return;
        }
        ++count[{ka, kb}];
    };
    for (std::size_t i = 0; i + 2 < mesh.indices.size(); i += 3) {
        if (!valid_triangle(mesh, i)) continue;
        const Vec2 a = mesh.vertices[mesh.indices[i]].pos;
        Vec2 b = mesh.vertices[mesh.indices[i + 1]].pos;
        Vec2 c = mesh.vertices[mesh.indices[i + 2]].pos;
        const float area = cross(b - a, c - a);
        if (area == 0.0f) continue;
        // One winding for all, so that overlapping triangles add up instead of cancelling.
        if (area < 0.0f) std::swap(b, c);
        add_edge(a, b);
        add_edge(b, c);
        add_edge(c, a);
    }

    // What is left enters every vertex as often as it leaves it, so it falls into loops.
    std::unordered_multimap<std::uint64_t, std::uint64_t> outgoing;
    for (const auto& [edge, n] : count)
        for (int k = 0; k < n; ++k) outgoing.emplace(edge.first, edge.second);
    const std::size_t total = outgoing.size();
    QPainterPath path;
    path.setFillRule(Qt::WindingFill);
    while (!outgoing.empty()) {
        auto edge = outgoing.begin();
        const std::uint64_t start = edge->first;
        path.moveTo(to_qpointf(positions[start]));
        for (std::size_t steps = 0; edge != outgoing.end() && steps <= total; ++steps) {
            const std::uint64_t next = edge->second;
            outgoing.erase(edge);
            if (next == start) break;
            path.lineTo(to_qpointf(positions[next]));
            edge = outgoing.find(next);
        }
        path.closeSubpath();
    }
    return path;
}

QColor straight_color(const std::array<float, 4>& premultiplied) {
    const float a = premultiplied[3];
    if (a <= 0.0f) return QColor(0, 0, 0, 0);
    return QColor::fromRgbF(
        std::clamp(premultiplied[0] / a, 0.0f, 1.0f), std::clamp(premultiplied[1] / a, 0.0f, 1.0f),
        std::clamp(premultiplied[2] / a, 0.0f, 1.0f), std::clamp(a, 0.0f, 1.0f));
}

// A brush for an untextured mesh whose colour is one plain colour or varies along one
// direction only; none otherwise.
std::optional<QBrush> fade_brush(const MeshShape& mesh, const std::array<std::uint32_t, 3>& t) {
    const auto& vs = mesh.vertices;
    const Vec2 p0 = vs[t[0]].pos;
    const Vec2 d1 = vs[t[1]].pos - p0, d2 = vs[t[2]].pos - p0;
    const float det = cross(d1, d2);
    const auto c0 = premultiply(vs[t[0]].color), c1 = premultiply(vs[t[1]].color),
               c2 = premultiply(vs[t[2]].color);
    Vec2 steepest;
    for (std::size_t k = 0; k < 4; ++k) {
        const float e1 = c1[k] - c0[k], e2 = c2[k] - c0[k];
        const Vec2 g{(e1 * d2.y - e2 * d1.y) / det, (d1.x * e2 - d2.x * e1) / det};
        if (g.length() > steepest.length()) steepest = g;
    }
    const float slope = steepest.length();
    const Vec2 dir = slope > 0.0f ? steepest / slope : Vec2{1.0f, 0.0f};
    auto along = [&](Vec2 p) { return p.x * dir.x + p.y * dir.y; };
    std::size_t low = 0, high = 0;
    for (std::size_t i = 1; i < vs.size(); ++i) {
        if (along(vs[i].pos) < along(vs[low].pos)) low = i;
        if (along(vs[i].pos) > along(vs[high].pos)) high = i;
    }
    const float span = along(vs[high].pos) - along(vs[low].pos);
    const auto from = premultiply(vs[low].color), to = premultiply(vs[high].color);
    for (const Vertex& v : vs) {
        const float f = span > 0.0f ? (along(v.pos) - along(vs[low].pos)) / span : 0.0f;
        const auto c = premultiply(v.color);
        for (std::size_t k = 0; k < 4; ++k)
            if (std::abs(from[k] + f * (to[k] - from[k]) - c[k]) > colour_tolerance)
                return std::nullopt;
    }
    if (span <= 0.0f || from == to) return QBrush(straight_color(from));
    // Qt blends gradient stops premultiplied, as the rasteriser blends vertex colours.
    const Vec2 start = vs[low].pos;
    QLinearGradient gradient(to_qpointf(start), to_qpointf(start + dir * span));
    gradient.setColorAt(0.0, straight_color(from));
    gradient.setColorAt(1.0, straight_color(to));
    return QBrush(gradient);
}

// Maps texture pixels to points when the whole mesh lays the texture flat (one affine map from
// texture coordinates to positions); none otherwise.
std::optional<QTransform> flat_texture_mapping(const MeshShape& mesh,
                                               const std::array<std::uint32_t, 3>& t,
                                               const QSize& size) {
    const auto& vs = mesh.vertices;
    const Vertex &v0 = vs[t[0]], &v1 = vs[t[1]], &v2 = vs[t[2]];
    const Vec2 du1 = v1.uv - v0.uv, du2 = v2.uv - v0.uv;
    const Vec2 dp1 = v1.pos - v0.pos, dp2 = v2.pos - v0.pos;
    const float det = cross(du1, du2);
    if (std::abs(det) < 1e-9f) return std::nullopt;
    // pos = [a c; b d] * uv + (e, f)
    const float a = (dp1.x * du2.y - dp2.x * du1.y) / det,
                c = (du1.x * dp2.x - du2.x * dp1.x) / det;
    const float b = (dp1.y * du2.y - dp2.y * du1.y) / det,
                d = (du1.x * dp2.y - du2.x * dp1.y) / det;
    const float e = v0.pos.x - a * v0.uv.x - c * v0.uv.y, f = v0.pos.y - b * v0.uv.x - d * v0.uv.y;
    for (const Vertex& v : vs) {
        const Vec2 mapped{a * v.uv.x + c * v.uv.y + e, b * v.uv.x + d * v.uv.y + f};
        if ((mapped - v.pos).length() > 0.01f || v.color != v0.color) return std::nullopt;
    }
    const qreal w = size.width(), h = size.height();
    return QTransform(a / w, b / w, c / h, d / h, e, f);
}

}  // namespace

// ---- conversions ----

QColor to_qcolor(Color32 color) {
    return QColor(color.r, color.g, color.b, color.a);
}

QImage to_qimage(const RgbaImage& image) {
    const std::size_t expected = std::size_t{image.width} * image.height * 4;
    if (image.width == 0 || image.height == 0 || image.pixels.size() != expected) return {};
    const QImage view(image.pixels.data(), static_cast<int>(image.width),
                      static_cast<int>(image.height), static_cast<qsizetype>(image.width) * 4,
                      QImage::Format_RGBA8888);
    return view.convertToFormat(paint_format);
}

RgbaImage to_rgba(const QImage& image) {
    RgbaImage out;
    if (image.isNull()) return out;
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    out.width = static_cast<std::uint32_t>(straight.width());
    out.height = static_cast<std::uint32_t>(straight.height());
    const std::size_t row_bytes = std::size_t{out.width} * 4;
    out.pixels.resize(row_bytes * out.height);
    for (int y = 0; y < straight.height(); ++y)
        std::copy_n(straight.constScanLine(y), row_bytes,
                    out.pixels.begin() + static_cast<std::ptrdiff_t>(row_bytes * y));
    return out;
}

// ---- the renderer ----

struct ShapeRenderer::Impl {
    // Shadow pictures unused for this many frames are dropped.
    static constexpr std::uint64_t shadow_lifetime = 120;

    QPainter* painter = nullptr;
    const TextureSource* textures = nullptr;
    const GalleyPainter* galleys = nullptr;
    float ppp = 1.0f;
    QTransform points_transform;  // points to the device's logical units
    QTransform pixels_transform;  // device pixels to the device's logical units
    QRect device_rect;            // the whole device, in pixels
    QRect clip_px;
    Rect clip_points;
    Rect visible_points;  // `clip_px` in points
    bool clip_set = false;

    std::uint64_t frame = 0;
    std::map<ShadowKey, ShadowPicture> shadows;
    MeshRasterizer meshes;
    RowPictures rows;

    void begin(QPainter& p, float pixels_per_point) {
        painter = &p;
        ppp = pixels_per_point;
        const qreal dpr = p.device() ? p.device()->devicePixelRatioF() : 1.0;
        points_transform = QTransform::fromScale(ppp / dpr, ppp / dpr);
        pixels_transform = QTransform::fromScale(1.0 / dpr, 1.0 / dpr);
        // Images, backing stores and OpenGL paint devices all report their size in pixels.
        device_rect = p.device() ? QRect(0, 0, p.device()->width(), p.device()->height()) : QRect();
        clip_set = false;
        ++frame;
        std::erase_if(shadows, [this](const auto& entry) {
            return entry.second.last_used + shadow_lifetime < frame;
        });
        rows.begin_frame();
        p.setRenderHint(QPainter::Antialiasing);
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.setCompositionMode(QPainter::CompositionMode_SourceOver);
        p.setOpacity(1.0);
        p.setWorldTransform(points_transform);
    }

    // Clips are snapped to whole pixels, as a scissor rectangle would be.
    bool apply_clip(const Rect& clip) {
        if (clip_set && clip == clip_points) return !clip_px.isEmpty();
        clip_points = clip;
        clip_set = true;
        const Rect px = clip * ppp;
        auto snap = [](float v, int low, int high) {
            if (std::isnan(v)) return low;
            return static_cast<int>(
                std::clamp(std::round(v), static_cast<float>(low), static_cast<float>(high)));
        };
        const int x0 = snap(px.min.x, device_rect.left(), device_rect.right() + 1);
        const int y0 = snap(px.min.y, device_rect.top(), device_rect.bottom() + 1);
        const int x1 = snap(px.max.x, device_rect.left(), device_rect.right() + 1);
        const int y1 = snap(px.max.y, device_rect.top(), device_rect.bottom() + 1);
        clip_px = QRect(QPoint(x0, y0), QPoint(x1 - 1, y1 - 1));
        if (clip_px.isEmpty()) return false;
        visible_points = Rect{Vec2{static_cast<float>(x0), static_cast<float>(y0)},
                              Vec2{static_cast<float>(x1), static_cast<float>(y1)}} /
                         ppp;
        painter->setWorldTransform(pixels_transform);
        painter->setClipRect(clip_px);
        painter->setWorldTransform(points_transform);
        return true;
    }

    void paint_frame(const FrameShapes& frame_shapes) {
        for (const ClippedShape& clipped : frame_shapes.shapes) {
            if (clipped.shape.is_noop()) continue;
            if (!apply_clip(clipped.clip)) continue;
            paint_shape(clipped.shape);
        }
    }

    bool visible(const Shape& shape) const {
        // A pixel of slack for antialiased edges.
        return shape.visual_bounds().expand(1.0f / ppp).intersects(visible_points);
    }

    void paint_shape(const Shape& shape) {
        if (!visible(shape)) return;
        std::visit(Overloaded{
                       [](const Shape::Noop&) {},
                       [this](const RectShape& s) { paint_rect(s); },
                       [this](const CircleShape& s) { paint_circle(s); },
                       [this](const LineSegmentShape& s) { paint_segment(s); },
                       [this](const PathShape& s) { paint_path(s); },
                       [this](const DashedLineShape& s) { paint_dashes(s); },
                       [this](const MeshShape& s) { paint_mesh(s); },
                       [this](const TextShape& s) { paint_text(s); },
                       [this](const PictureShape& s) { paint_picture(s); },
                       [this](const GroupShape& s) {
                           for (const Shape& member : s.shapes) paint_shape(member);
                       },
                   },
                   shape.kind);
    }

    void set_pen(const Stroke& stroke, Qt::PenCapStyle cap, Qt::PenJoinStyle join) {
        if (stroke.is_empty()) {
            painter->setPen(Qt::NoPen);
            return;
        }
        painter->setPen(
            QPen(QBrush(to_qcolor(stroke.color)), stroke.width, Qt::SolidLine, cap, join));
    }

    void set_brush(Color32 fill) {
        painter->setBrush(fill.a == 0 ? QBrush(Qt::NoBrush) : QBrush(to_qcolor(fill)));
    }

    void paint_rect(const RectShape& s) {
        if (s.rect.is_empty() && s.stroke.is_empty()) return;
        if (s.fill.a != 0 && !s.rect.is_empty()) {
            if (s.blur_width > 0.0f)
                paint_shadow(s);
            else if (s.corner_radius.is_zero())
                painter->fillRect(to_qrectf(s.rect), to_qcolor(s.fill));
            else
                painter->fillPath(rounded_rect_path(to_qrectf(s.rect), s.corner_radius),
                                  to_qcolor(s.fill));
        }
        if (s.stroke.is_empty()) return;

        const float half = s.stroke.width / 2.0f;
        const float shift = s.stroke_kind == StrokeKind::Inside    ? -half
                            : s.stroke_kind == StrokeKind::Outside ? half
                                                                   : 0.0f;
        const Rect line = s.rect.expand(shift);
        if (line.width() <= 0.0f || line.height() <= 0.0f) {
            // The outline covers the whole rectangle.
            painter->fillPath(rounded_rect_path(to_qrectf(s.rect.expand(shift + half)),
                                                grow_radius(s.corner_radius, shift + half)),
                              to_qcolor(s.stroke.color));
            return;
        }
        set_pen(s.stroke, Qt::FlatCap, Qt::MiterJoin);
        painter->setBrush(Qt::NoBrush);
        painter->drawPath(rounded_rect_path(to_qrectf(line), grow_radius(s.corner_radius, shift)));
    }

    void paint_shadow(const RectShape& s) {
        const Rect rect_px = s.rect * ppp;
        const float sigma = std::max(s.blur_width * ppp / 4.0f, 0.25f);
        const auto c = clamp_radius(s.corner_radius, s.rect.width(), s.rect.height());
        const CornerRadius radius_px{c.nw * ppp, c.ne * ppp, c.sw * ppp, c.se * ppp};
        auto quarter = [](float v) { return static_cast<int>(std::lround(v * 4.0f)); };
        const int left = static_cast<int>(std::ceil(std::max(radius_px.nw, radius_px.sw)));
        const int right = static_cast<int>(std::ceil(std::max(radius_px.ne, radius_px.se)));
        const int top = static_cast<int>(std::ceil(std::max(radius_px.nw, radius_px.ne)));
        const int bottom = static_cast<int>(std::ceil(std::max(radius_px.sw, radius_px.se)));
        const int reach = static_cast<int>(std::ceil(3.0f * sigma)) + 1;
        // A column and a row far enough from the corners and from the blur of the other edges
        // look the same everywhere along the rectangle: a small picture stretched there serves
        // every size.
        const int nine_w = left + right + 2 * reach + 1, nine_h = top + bottom + 2 * reach + 1;
        const bool nine_patch = rect_px.width() >= static_cast<float>(nine_w) &&
                                rect_px.height() >= static_cast<float>(nine_h);
        const int pic_w =
            nine_patch ? nine_w : std::max(1, static_cast<int>(std::lround(rect_px.width())));
        const int pic_h =
            nine_patch ? nine_h : std::max(1, static_cast<int>(std::lround(rect_px.height())));

        const ShadowKey key{{quarter(radius_px.nw), quarter(radius_px.ne), quarter(radius_px.sw),
                             quarter(radius_px.se)},
                            quarter(sigma),
                            nine_patch ? 0 : pic_w,
                            nine_patch ? 0 : pic_h,
                            (std::uint32_t{s.fill.r} << 24) | (std::uint32_t{s.fill.g} << 16) |
                                (std::uint32_t{s.fill.b} << 8) | s.fill.a};
        auto found = shadows.find(key);
        if (found == shadows.end()) {
            found = shadows
                        .emplace(key, make_shadow(sigma, radius_px, pic_w, pic_h, s.fill,
                                                  nine_patch ? left + reach : -1,
                                                  nine_patch ? top + reach : -1))
                        .first;
        }
        ShadowPicture& picture = found->second;
        picture.last_used = frame;

        painter->setWorldTransform(pixels_transform);
        const auto pad = static_cast<float>(picture.pad);
        const QRectF target(rect_px.min.x - pad, rect_px.min.y - pad, rect_px.width() + 2 * pad,
                            rect_px.height() + 2 * pad);
        if (!nine_patch) {
            painter->drawImage(target, picture.image);
        } else {
            // Source and target cut into three columns and three rows around the stretching
            // column and row.
            const int iw = picture.image.width(), ih = picture.image.height();
            const std::array<qreal, 4> sx{0, qreal(picture.centre_x), qreal(picture.centre_x + 1),
                                          qreal(iw)};
            const std::array<qreal, 4> sy{0, qreal(picture.centre_y), qreal(picture.centre_y + 1),
                                          qreal(ih)};
            const std::array<qreal, 4> tx{target.left(), target.left() + sx[1],
                                          target.right() - (sx[3] - sx[2]), target.right()};
            const std::array<qreal, 4> ty{target.top(), target.top() + sy[1],
                                          target.bottom() - (sy[3] - sy[2]), target.bottom()};
            for (std::size_t row = 0; row < 3; ++row) {
                for (std::size_t col = 0; col < 3; ++col) {
                    const QRectF to(QPointF(tx[col], ty[row]), QPointF(tx[col + 1], ty[row + 1]));
                    const QRectF from(QPointF(sx[col], sy[row]), QPointF(sx[col + 1], sy[row + 1]));
                    if (to.isEmpty()) continue;
                    painter->drawImage(to, picture.image, from);
                }
            }
        }
        painter->setWorldTransform(points_transform);
    }

    void paint_circle(const CircleShape& s) {
        if (!(s.radius > 0.0f)) return;
        set_brush(s.fill);
        set_pen(s.stroke, Qt::FlatCap, Qt::MiterJoin);
        painter->drawEllipse(to_qpointf(s.center), s.radius, s.radius);
    }

    void paint_segment(const LineSegmentShape& s) {
        if (s.stroke.is_empty()) return;
        set_pen(s.stroke, Qt::FlatCap, Qt::MiterJoin);
        painter->drawLine(to_qpointf(s.a), to_qpointf(s.b));
    }

    void paint_path(const PathShape& s) {
        if (s.points.size() < 2) return;
        QPolygonF polygon;
        polygon.reserve(static_cast<qsizetype>(s.points.size()));
        for (const Vec2 p : s.points) polygon.append(to_qpointf(p));
        if (s.fill.a != 0 && s.points.size() >= 3) {
            painter->setPen(Qt::NoPen);
            set_brush(s.fill);
            painter->drawPolygon(polygon, Qt::WindingFill);
        }
        if (s.stroke.is_empty()) return;
        painter->setBrush(Qt::NoBrush);
        if (s.closed) {
            set_pen(s.stroke, Qt::FlatCap, Qt::MiterJoin);
            painter->drawPolygon(polygon);
        } else {
            set_pen(s.stroke, Qt::FlatCap, Qt::RoundJoin);
            painter->drawPolyline(polygon);
        }
    }

    void paint_dashes(const DashedLineShape& s) {
        if (s.stroke.is_empty()) return;
        const std::vector<QLineF> dashes = dash_segments(s);
        if (dashes.empty()) return;
        set_pen(s.stroke, Qt::FlatCap, Qt::MiterJoin);
        painter->drawLines(dashes.data(), static_cast<int>(dashes.size()));
    }

    void paint_mesh(const MeshShape& s) {
        const auto triangle = first_solid_triangle(s);
        if (!triangle) return;
        QImage texture;
        if (s.texture) {
            texture = textures->image(s.texture);
            if (texture.isNull()) return;
            if (texture.format() != paint_format) texture = texture.convertToFormat(paint_format);
        }
        if (!s.texture) {
            if (const auto brush = fade_brush(s, *triangle)) {
                painter->fillPath(triangles_path(s), *brush);
                return;
            }
        } else if (const auto mapping = flat_texture_mapping(s, *triangle, texture.size())) {
            const Color32 tint = s.vertices[(*triangle)[0]].color;
            if (tint.a == 0) return;
            const bool colour_tint = tint.r != 255 || tint.g != 255 || tint.b != 255;
            if (colour_tint) tint_premultiplied(texture, tint);
            if (!colour_tint && tint.a != 255) painter->setOpacity(tint.a / 255.0);
            QBrush brush(texture);
            brush.setTransform(*mapping);
            painter->fillPath(triangles_path(s), brush);
            painter->setOpacity(1.0);
            return;
        }
        painter->setWorldTransform(pixels_transform);
        meshes.draw(*painter, s, ppp, clip_px, s.texture ? &texture : nullptr);
        painter->setWorldTransform(points_transform);
    }

    void paint_text(const TextShape& s) {
        if (!s.galley || !(s.opacity > 0.0f)) return;
        painter->save();
        if (s.opacity < 1.0f) painter->setOpacity(s.opacity);
        QPointF origin = to_qpointf(s.pos);
        if (s.angle != 0.0f) {
            painter->translate(origin);
            painter->rotate(static_cast<qreal>(s.angle) * 180.0 / std::numbers::pi);
            origin = QPointF(0, 0);
        }
        galleys->paint_kept(*painter, *s.galley, origin, s.override_color, rows, clip_px);
        painter->restore();
    }

    void paint_picture(const PictureShape& s) {
        if (s.tint.a == 0 || s.rect.is_empty() || !s.texture) return;
        QImage image = textures->image(s.texture);
        if (image.isNull()) return;
        const auto w = static_cast<qreal>(image.width()), h = static_cast<qreal>(image.height());
        QRectF source(s.uv.min.x * w, s.uv.min.y * h, s.uv.width() * w, s.uv.height() * h);
        if (source.isEmpty()) return;

        const bool colour_tint = s.tint.r != 255 || s.tint.g != 255 || s.tint.b != 255;
        if (colour_tint) {
            // QPainter cannot multiply by a colour; tint a copy of the part shown.
            const QRect part = source.toAlignedRect().intersected(image.rect());
            if (part.isEmpty()) return;
            image = image.copy(part).convertToFormat(paint_format);
            source.translate(-part.topLeft());
            tint_premultiplied(image, s.tint);
        }
        const bool fade = !colour_tint && s.tint.a != 255;
        if (fade) painter->setOpacity(static_cast<qreal>(s.tint.a) / 255.0);

        const QRectF target = to_qrectf(s.rect);
        if (s.corner_radius.is_zero()) {
            painter->drawImage(target, image, source);
        } else {
            QBrush brush(image);
            QTransform mapping;
            mapping.translate(target.left(), target.top());
            mapping.scale(target.width() / source.width(), target.height() / source.height());
            mapping.translate(-source.left(), -source.top());
            brush.setTransform(mapping);
            painter->fillPath(rounded_rect_path(target, s.corner_radius), brush);
        }
        if (fade) painter->setOpacity(1.0);
    }

    static void tint_premultiplied(QImage& image, Color32 tint) {
        const std::array<int, 4> factor{tint.r * tint.a, tint.g * tint.a, tint.b * tint.a,
                                        255 * tint.a};
        auto mul = [](int channel, int f) { return (channel * f + 32512) / 65025; };
        for (int y = 0; y < image.height(); ++y) {
            auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
            for (int x = 0; x < image.width(); ++x) {
                const QRgb p = row[x];
                row[x] = qRgba(mul(qRed(p), factor[0]), mul(qGreen(p), factor[1]),
                               mul(qBlue(p), factor[2]), mul(qAlpha(p), factor[3]));
            }
        }
    }
};

ShapeRenderer::ShapeRenderer() : impl_(std::make_unique<Impl>()) {}
ShapeRenderer::~ShapeRenderer() = default;

void ShapeRenderer::paint(QPainter& painter, const FrameShapes& frame, float pixels_per_point,
                          const TextureSource& textures, const GalleyPainter& galleys) {
    if (!painter.isActive() || !(pixels_per_point > 0.0f)) return;
    painter.save();
    impl_->textures = &textures;
    impl_->galleys = &galleys;
    impl_->begin(painter, pixels_per_point);
    impl_->paint_frame(frame);
    painter.restore();
}

RgbaImage render(const FrameShapes& frame, Vec2 size_points, float pixels_per_point, Color32 clear,
                 const TextureSource& textures, const GalleyPainter& galleys) {
    const auto to_pixels = [&](float points) {
        const float pixels = points * pixels_per_point;
        return std::isfinite(pixels) ? std::max(0, static_cast<int>(std::lround(pixels))) : 0;
    };
    const int width = to_pixels(size_points.x), height = to_pixels(size_points.y);
    if (width == 0 || height == 0) return {};
    QImage image(width, height, paint_format);
    image.fill(to_qcolor(clear));
    {
        QPainter painter(&image);
        ShapeRenderer renderer;
        renderer.paint(painter, frame, pixels_per_point, textures, galleys);
    }
    return to_rgba(image);
}

}  // namespace zorvane_ui::qt
