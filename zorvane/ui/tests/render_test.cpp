#include "qt/render.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdlib>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include <QImage>
#include <QPainter>

#include "zorvane_ui/text.hpp"

namespace zorvane_ui::qt {
namespace {

constexpr Color32 clear_blue{0, 0, 255, 255};
constexpr Color32 red{255, 0, 0, 255};
constexpr Color32 green{0, 255, 0, 255};
constexpr Color32 black{0, 0, 0, 255};
constexpr Color32 yellow{255, 255, 0, 255};

class FakeTextures final : public TextureSource {
  public:
    void add(TextureId id, QImage image) { images_[id] = std::move(image); }
    QImage image(TextureId id) const override {
        const auto found = images_.find(id);
        return found == images_.end() ? QImage() : found->second;
    }

  private:
    std::map<TextureId, QImage> images_;
};

// Paints every galley as a 4 x 2 point block in its override colour (black without one), and
// remembers how it was asked to.
class FakeGalleys final : public GalleyPainter {
  public:
    struct Call {
        const Galley* galley;
        QPointF origin;
        std::optional<Color32> override_color;
        qreal opacity;
        QTransform transform;
    };
    mutable std::vector<Call> calls;

    void paint(QPainter& painter, const Galley& galley, QPointF origin,
               std::optional<Color32> override_color) const override {
        calls.push_back(
            {&galley, origin, override_color, painter.opacity(), painter.worldTransform()});
        painter.fillRect(QRectF(origin, QSizeF(4, 2)), to_qcolor(override_color.value_or(black)));
    }
};

// A layout of the block's size; the fake painter draws it, so it needs no rows or glyphs.
std::shared_ptr<const Galley> fake_galley() {
    auto galley = std::make_shared<Galley>();
    galley->rect = {{0, 0}, {4, 2}};
    return galley;
}

QImage quadrants(int size) {
    QImage image(size, size, QImage::Format_ARGB32_Premultiplied);
    const int half = size / 2;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
            image.setPixelColor(
                x, y,
                x < half ? (y < half ? Qt::red : Qt::blue) : (y < half ? Qt::green : Qt::yellow));
    return image;
}

struct Canvas {
    FakeTextures textures;
    FakeGalleys galleys;
    RgbaImage image;

    void render(std::vector<ClippedShape> shapes, Vec2 size, float ppp = 1.0f,
                Color32 clear = clear_blue) {
        image = qt::render(FrameShapes{std::move(shapes)}, size, ppp, clear, textures, galleys);
    }
    void render_shapes(std::vector<Shape> shapes, Vec2 size, float ppp = 1.0f,
                       Color32 clear = clear_blue) {
        std::vector<ClippedShape> clipped;
        for (auto& shape : shapes)
            clipped.push_back({Rect::everything(), LayerId{}, std::move(shape)});
        render(std::move(clipped), size, ppp, clear);
    }
    Color32 at(int x, int y) const {
        const std::size_t i = (static_cast<std::size_t>(y) * image.width + x) * 4;
        return {image.pixels[i], image.pixels[i + 1], image.pixels[i + 2], image.pixels[i + 3]};
    }
};

std::string describe(Color32 c) {
    return "(" + std::to_string(c.r) + ", " + std::to_string(c.g) + ", " + std::to_string(c.b) +
           ", " + std::to_string(c.a) + ")";
}

::testing::AssertionResult near(Color32 actual, Color32 expected, int tolerance = 2) {
    const bool ok = std::abs(actual.r - expected.r) <= tolerance &&
                    std::abs(actual.g - expected.g) <= tolerance &&
                    std::abs(actual.b - expected.b) <= tolerance &&
                    std::abs(actual.a - expected.a) <= tolerance;
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure()
           << "colour " << describe(actual) << ", expected " << describe(expected);
}

struct Probe {
    int x;
    int y;
    Color32 color;
};

void expect_probes(const Canvas& canvas, const std::vector<Probe>& probes) {
    for (const auto& p : probes) {
        SCOPED_TRACE("pixel " + std::to_string(p.x) + ", " + std::to_string(p.y));
        EXPECT_TRUE(near(canvas.at(p.x, p.y), p.color));
    }
}

TEST(Render, FilledRectCoversItsPixelsAtEveryScale) {
    struct Case {
        float ppp;
        Vec2 size_px;
        std::vector<Probe> probes;
    };
    // The rectangle (2, 2)-(6, 5) in points.
    const Case cases[] = {
        {1.0f,
         {10, 8},
         {{2, 2, red}, {5, 4, red}, {1, 2, clear_blue}, {6, 3, clear_blue}, {3, 5, clear_blue}}},
        {2.0f,
         {20, 16},
         {{4, 4, red}, {11, 9, red}, {3, 4, clear_blue}, {12, 4, clear_blue}, {5, 10, clear_blue}}},
        {1.5f,
         {15, 12},
         {{3, 3, red}, {8, 6, red}, {2, 4, clear_blue}, {9, 4, clear_blue}, {4, 8, clear_blue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ppp " + std::to_string(c.ppp));
        Canvas canvas;
        canvas.render_shapes({RectShape::filled({{2, 2}, {6, 5}}, {}, red)}, {10, 8}, c.ppp);
        ASSERT_EQ(canvas.image.width, static_cast<std::uint32_t>(c.size_px.x));
        ASSERT_EQ(canvas.image.height, static_cast<std::uint32_t>(c.size_px.y));
        expect_probes(canvas, c.probes);
    }
}

TEST(Render, RoundedCornersLeaveTheirCornerPixelsClear) {
    struct Case {
        std::string name;
        CornerRadius radius;
        std::vector<Probe> probes;
    };
    // The rectangle (0, 0)-(20, 20).
    const std::vector<Case> cases = {
        {"all round",
         CornerRadius::same(8),
         {{0, 0, clear_blue},
          {19, 0, clear_blue},
          {0, 19, clear_blue},
          {19, 19, clear_blue},
          {10, 0, red},
          {0, 10, red},
          {10, 10, red}}},
        {"only the top right",
         {0, 8, 0, 0},
         {{0, 0, red}, {19, 0, clear_blue}, {0, 19, red}, {19, 19, red}}},
        {"only the bottom left",
         {0, 0, 8, 0},
         {{0, 0, red}, {19, 0, red}, {0, 19, clear_blue}, {19, 19, red}}},
        // Radii beyond half the side make a circle, not a bow tie.
        {"too large",
         CornerRadius::same(50),
         {{1, 1, clear_blue}, {10, 10, red}, {10, 1, red}, {18, 10, red}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.render_shapes({RectShape::filled({{0, 0}, {20, 20}}, c.radius, red)}, {20, 20});
        expect_probes(canvas, c.probes);
    }
}

TEST(Render, StrokeKindsPlaceTheOutline) {
    struct Case {
        StrokeKind kind;
        std::vector<Probe> probes;
    };
    // A 2-point outline round (4, 4)-(16, 16), no fill; probes along the row y = 10.
    const Case cases[] = {
        {StrokeKind::Inside,
         {{3, 10, clear_blue},
          {4, 10, red},
          {5, 10, red},
          {6, 10, clear_blue},
          {15, 10, red},
          {16, 10, clear_blue}}},
        {StrokeKind::Middle,
         {{2, 10, clear_blue}, {3, 10, red}, {4, 10, red}, {5, 10, clear_blue}, {16, 10, red}}},
        {StrokeKind::Outside,
         {{1, 10, clear_blue},
          {2, 10, red},
          {3, 10, red},
          {4, 10, clear_blue},
          {17, 10, red},
          {18, 10, clear_blue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.kind));
        Canvas canvas;
        canvas.render_shapes({RectShape::stroked({{4, 4}, {16, 16}}, {}, {2, red}, c.kind)},
                             {20, 20});
        expect_probes(canvas, c.probes);
    }
}

TEST(Render, CirclesLinesPathsAndDashes) {
    struct Case {
        std::string name;
        Shape shape;
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"circle",
         CircleShape::filled({10, 10}, 6, red),
         {{10, 10, red}, {5, 10, red}, {4, 4, clear_blue}, {17, 10, clear_blue}}},
        {"ring",
         CircleShape::stroked({10, 10}, 6, {2, red}),
         {{10, 10, clear_blue}, {4, 10, red}, {15, 10, red}}},
        {"segment",
         LineSegmentShape{{0, 10}, {20, 10}, {2, green}},
         {{3, 9, green}, {3, 10, green}, {3, 8, clear_blue}, {3, 11, clear_blue}}},
        {"closed triangle",
         PathShape::polygon({{0, 0}, {20, 0}, {0, 20}}, red),
         {{2, 2, red}, {17, 17, clear_blue}}},
        // Dashes of 4 with gaps of 4 along y = 10.
        {"dashes",
         DashedLineShape::make({{0, 10}, {20, 10}}, {2, green}, 4, 4),
         {{1, 10, green},
          {5, 10, clear_blue},
          {9, 9, green},
          {13, 10, clear_blue},
          {17, 10, green}}},
        // The pattern carries on round the corner at (10, 10): the dash begun 2 points before
        // it ends 2 points after it.
        {"dashes round a corner",
         DashedLineShape::make({{0, 10}, {10, 10}, {10, 20}}, {2, green}, 4, 4),
         {{1, 10, green}, {8, 10, green}, {9, 11, green}, {9, 13, clear_blue}, {9, 17, green}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.render_shapes({c.shape}, {20, 20});
        expect_probes(canvas, c.probes);
    }
}

TEST(Render, ClipsAreSnappedToPixelsAndScaled) {
    struct Case {
        float ppp;
        Rect clip;
        std::vector<Probe> probes;
    };
    const Case cases[] = {
        {1.0f,
         {{5, 5}, {10, 10}},
         {{5, 5, red}, {9, 9, red}, {4, 5, clear_blue}, {10, 9, clear_blue}}},
        {2.0f,
         {{5, 5}, {10, 10}},
         {{10, 10, red}, {19, 19, red}, {9, 12, clear_blue}, {20, 12, clear_blue}}},
        {1.0f, {{30, 30}, {40, 40}}, {{0, 0, clear_blue}, {19, 19, clear_blue}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE("ppp " + std::to_string(c.ppp));
        Canvas canvas;
        MeshShape mesh;
        mesh.add_rect(Rect{{0, 0}, {20, 20}}, Rect{}, red);
        // A mesh is rasterised apart from the other shapes and must honour the clip too.
        for (const Shape& shape :
             {Shape(RectShape::filled({{0, 0}, {20, 20}}, {}, red)), Shape(mesh)}) {
            canvas.render({{c.clip, LayerId{}, shape}}, {20, 20}, c.ppp);
            expect_probes(canvas, c.probes);
        }
    }
}

TEST(Render, ReservedSlotFilledLaterPaintsUnderTheContent) {
    ShapeList list;
    Painter painter(list, LayerId{Order::Middle, 1});
    const ShapeIdx frame = painter.reserve_slot();
    painter.rect_filled(Rect{{5, 5}, {10, 10}}, {}, red);
    painter.set(frame, RectShape::filled({{2, 2}, {18, 18}}, {}, green));

    Canvas canvas;
    canvas.render(list.finish().shapes, {20, 20});
    expect_probes(canvas, {{6, 6, red}, {3, 3, green}, {15, 15, green}, {1, 1, clear_blue}});
}

TEST(Render, PicturesShowTheirUvRegionTintedAndRounded) {
    struct Case {
        std::string name;
        PictureShape picture;
        std::vector<Probe> probes;
    };
    const TextureId quads{1};
    const TextureId plain_white{2};
    const Color32 blue{0, 0, 255, 255};
    const Rect whole{{0, 0}, {16, 16}};
    const Rect full{{0, 0}, {1, 1}};
    const std::vector<Case> cases = {
        {"whole texture",
         PictureShape::make(quads, whole),
         {{2, 2, red}, {13, 2, green}, {2, 13, blue}, {13, 13, yellow}}},
        {"top right quarter",
         PictureShape::make(quads, whole, {{0.5f, 0}, {1, 0.5f}}),
         {{1, 1, green}, {14, 14, green}}},
        {"colour tint", PictureShape::make(plain_white, whole, full, red), {{8, 8, red}}},
        {"tinted quarter",
         PictureShape::make(quads, whole, {{0.5f, 0.5f}, {1, 1}}, {255, 0, 255, 255}),
         {{8, 8, red}}},
        // Half transparent white over black.
        {"alpha tint",
         PictureShape::make(plain_white, whole, full, {255, 255, 255, 128}),
         {{8, 8, {128, 128, 128, 255}}}},
        {"rounded",
         PictureShape{quads, whole, full, white, CornerRadius::same(8)},
         {{0, 0, black}, {15, 15, black}, {3, 3, red}, {12, 12, yellow}}},
        {"unknown texture", PictureShape::make(TextureId{99}, whole), {{8, 8, black}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.textures.add(quads, quadrants(8));
        QImage white_image(4, 4, QImage::Format_RGBA8888);
        white_image.fill(Qt::white);
        canvas.textures.add(plain_white, white_image);
        canvas.render_shapes({c.picture}, {16, 16}, 1.0f, black);
        expect_probes(canvas, c.probes);
    }
}

MeshShape quad(std::array<Vec2, 4> pos, std::array<Vec2, 4> uv, std::array<Color32, 4> colors) {
    MeshShape mesh;
    for (std::size_t i = 0; i < 4; ++i) mesh.vertices.push_back({pos[i], uv[i], colors[i]});
    mesh.indices = {0, 1, 2, 0, 2, 3};
    return mesh;
}

constexpr std::array<Vec2, 4> square16{{{0, 0}, {16, 0}, {16, 16}, {0, 16}}};
constexpr std::array<Vec2, 4> full_uv{{{0, 0}, {1, 0}, {1, 1}, {0, 1}}};

// Some meshes are filled as one path, the others rasterised sample by sample; both must meet
// along the triangles' shared edge without a seam.
TEST(Render, TwoTriangleMeshesFillWithoutASeam) {
    struct Case {
        std::string name;
        std::array<Color32, 4> colors;
    };
    const Case cases[] = {
        {"one colour", {red, red, red, red}},
        // Not one straight fade, so sampled; every corner has full red, so must every pixel.
        {"four colours", {red, {255, 255, 0, 255}, {255, 255, 255, 255}, {255, 0, 255, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.render_shapes({quad({{{2, 2}, {14, 2}, {14, 10}, {2, 10}}}, full_uv, c.colors)},
                             {16, 12}, 1.0f, black);
        for (int y = 0; y < 12; ++y) {
            for (int x = 0; x < 16; ++x) {
                const bool inside = x >= 2 && x < 14 && y >= 2 && y < 10;
                SCOPED_TRACE("pixel " + std::to_string(x) + ", " + std::to_string(y));
                EXPECT_EQ(canvas.at(x, y).r, inside ? 255 : 0);
            }
        }
        // Half a pixel off the grid, an edge is half covered.
        canvas.render_shapes({quad({{{2.5f, 2}, {6, 2}, {6, 6}, {2.5f, 6}}}, full_uv, c.colors)},
                             {8, 8}, 1.0f, black);
        EXPECT_NEAR(canvas.at(2, 3).r, 128, 2);
        EXPECT_EQ(canvas.at(3, 3).r, 255);
    }
}

TEST(Render, MeshesMapTexturesAndBlendVertexColours) {
    struct Case {
        std::string name;
        MeshShape mesh;
        std::vector<Probe> probes;
    };
    const Color32 blue{0, 0, 255, 255};
    const Color32 none{0, 0, 0, 0};
    const Color32 w = white;
    MeshShape textured = quad(square16, full_uv, {w, w, w, w});
    textured.texture = TextureId{1};
    // The bottom right corner shows less of the texture: no single flat mapping, so sampled.
    MeshShape bent = quad(square16, {{{0, 0}, {1, 0}, {0.75f, 0.75f}, {0, 1}}}, {w, w, w, w});
    bent.texture = TextureId{1};
    MeshShape ring;
    ring.vertices = {{{0, 0}, {}, red},   {{16, 0}, {}, red}, {{16, 16}, {}, red},
                     {{0, 16}, {}, red},  {{4, 4}, {}, red},  {{12, 4}, {}, red},
                     {{12, 12}, {}, red}, {{4, 12}, {}, red}};
    for (std::uint32_t i = 0; i < 4; ++i) {
        const std::uint32_t j = (i + 1) % 4;
        ring.indices.insert(ring.indices.end(), {i, j, 4 + j, i, 4 + j, 4 + i});
    }
    MeshShape triangle;
    triangle.vertices = {{{0, 0}, {}, red}, {{16, 0}, {}, green}, {{0, 16}, {}, blue}};
    triangle.indices = {0, 1, 2};
    const std::vector<Case> cases = {
        {"flat texture", textured, {{2, 2, red}, {13, 2, green}, {2, 13, blue}, {13, 13, yellow}}},
        {"bent texture", bent, {{2, 2, red}, {13, 2, green}, {2, 13, blue}, {13, 13, yellow}}},
        // An edge shadow: black along the top fading to nothing at the bottom, over white.
        {"fade",
         quad(square16, full_uv, {black, black, none, none}),
         {{1, 0, {8, 8, 8, 255}}, {14, 8, {135, 135, 135, 255}}, {8, 15, {247, 247, 247, 255}}}},
        // Colours blend premultiplied: fading out towards transparent blue shows no blue.
        {"fade to another colour",
         quad(square16, full_uv, {red, red, {0, 0, 255, 0}, {0, 0, 255, 0}}),
         {{8, 8, {255, 135, 135, 255}}}},
        {"frame round a hole", ring, {{1, 1, red}, {14, 8, red}, {5, 5, white}, {10, 10, white}}},
        {"three colours", triangle, {{5, 5, {80, 88, 88, 255}}, {14, 14, white}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        canvas.textures.add(TextureId{1}, quadrants(8));
        canvas.render_shapes({c.mesh}, {16, 16}, 1.0f, white);
        expect_probes(canvas, c.probes);
    }
}

TEST(Render, ShadowsFadeAcrossTheirBlurWidth) {
    struct Case {
        std::string name;
        Rect rect;
        float ppp;
    };
    // The second is too small for a stretched picture and is blurred whole.
    const Case cases[] = {
        {"large", {{20, 20}, {80, 60}}, 1.0f},
        {"large at 2 pixels a point", {{20, 20}, {80, 60}}, 2.0f},
        {"small", {{40, 30}, {56, 46}}, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas;
        const auto shadow = RectShape::shadow(c.rect, CornerRadius::same(4), black, 8);
        canvas.render_shapes({shadow, shadow}, {100, 80}, c.ppp, {255, 255, 255, 255});
        auto darkness = [&](float x, float y) {
            return 255 - canvas.at(static_cast<int>(x * c.ppp), static_cast<int>(y * c.ppp)).r;
        };
        const float mid_y = c.rect.center().y;
        const float mid_x = c.rect.center().x;
        // Two shadows on one another: the centre is fully dark, far outside nothing.
        EXPECT_EQ(darkness(mid_x, mid_y), 255);
        EXPECT_EQ(darkness(c.rect.min.x - 8, mid_y), 0);
        EXPECT_EQ(darkness(mid_x, c.rect.max.y + 8), 0);
        // At the edge a single shadow is half dark; two give three quarters.
        EXPECT_NEAR(darkness(c.rect.min.x, mid_y), 200, 35);
        // Darkness grows steadily across the left edge, and mirrors on the right.
        int previous = -1;
        for (float x = c.rect.min.x - 5; x <= c.rect.min.x + 4; x += 1) {
            const int d = darkness(x, mid_y);
            EXPECT_GE(d, previous);
            previous = d;
            EXPECT_NEAR(d, darkness(c.rect.max.x - (x - c.rect.min.x) - 1.0f / c.ppp, mid_y), 6);
        }
    }
}

TEST(Render, TextIsDrawnInPointsWithItsColourOpacityAndAngle) {
    struct Case {
        std::string name;
        float ppp;
        Vec2 pos;
        std::optional<Color32> override_color;
        float opacity;
        float angle;
        QPointF origin;  // as the galley painter is given it
        std::vector<Probe> probes;
    };
    const std::vector<Case> cases = {
        {"plain",
         1.0f,
         {3, 4},
         std::nullopt,
         1.0f,
         0.0f,
         {3, 4},
         {{3, 4, black}, {6, 5, black}, {7, 4, clear_blue}}},
        {"scaled, override colour",
         2.0f,
         {3, 4},
         red,
         1.0f,
         0.0f,
         {3, 4},
         {{6, 8, red}, {13, 11, red}, {14, 8, clear_blue}}},
        {"half opacity", 1.0f, {3, 4}, red, 0.5f, 0.0f, {3, 4}, {{4, 5, {128, 0, 127, 255}}}},
        // A quarter turn clockwise about (10, 4): the block hangs down to the left of it.
        {"rotated",
         1.0f,
         {10, 4},
         std::nullopt,
         1.0f,
         std::numbers::pi_v<float> / 2,
         {0, 0},
         {{8, 5, black}, {9, 7, black}, {10, 5, clear_blue}, {8, 3, clear_blue}}},
    };
    const auto galley = fake_galley();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextShape text = TextShape::make(c.pos, galley, c.override_color);
        text.opacity = c.opacity;
        text.angle = c.angle;
        Canvas canvas;
        canvas.render_shapes({text}, {20, 10}, c.ppp);
        ASSERT_EQ(canvas.galleys.calls.size(), 1u);
        const auto& call = canvas.galleys.calls[0];
        EXPECT_EQ(call.galley, galley.get());
        EXPECT_EQ(call.origin, c.origin);
        EXPECT_EQ(call.override_color, c.override_color);
        EXPECT_DOUBLE_EQ(call.opacity, c.opacity);
        // The painter draws in points: its transform scales by the pixels per point.
        EXPECT_NEAR(std::hypot(call.transform.m11(), call.transform.m12()), c.ppp, 1e-6);
        expect_probes(canvas, c.probes);
    }
}

TEST(Render, ShapesThatPaintNothingLeaveTheClearColour) {
    Canvas canvas;
    canvas.render(
        {{Rect::everything(), {}, Shape{}},
         {Rect{{4, 4}, {4, 9}}, {}, RectShape::filled({{0, 0}, {10, 10}}, {}, red)},
         {Rect::everything(), {}, TextShape::make({1, 1}, nullptr)},
         {Rect::everything(), {}, RectShape::filled({{0, 0}, {10, 10}}, {}, {255, 0, 0, 0})},
         {Rect::everything(), {}, GroupShape{}}},
        {10, 10});
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) ASSERT_EQ(canvas.at(x, y), clear_blue);
    EXPECT_TRUE(canvas.galleys.calls.empty());

    canvas.render({}, {0, 10});
    EXPECT_EQ(canvas.image.width, 0u);
}

TEST(Render, StraightColoursSurviveTheConversions) {
    RgbaImage image{2, 1, {255, 0, 0, 128, 10, 20, 30, 255}};
    const QImage premultiplied = to_qimage(image);
    ASSERT_FALSE(premultiplied.isNull());
    EXPECT_EQ(premultiplied.format(), QImage::Format_ARGB32_Premultiplied);
    const RgbaImage back = to_rgba(premultiplied);
    ASSERT_EQ(back.pixels.size(), 8u);
    EXPECT_NEAR(back.pixels[0], 255, 1);
    EXPECT_EQ(back.pixels[3], 128);
    EXPECT_EQ(std::vector<std::uint8_t>(back.pixels.begin() + 4, back.pixels.end()),
              (std::vector<std::uint8_t>{10, 20, 30, 255}));

    EXPECT_TRUE(to_qimage(RgbaImage{2, 2, {1, 2, 3}}).isNull());
}

}  // namespace
}  // namespace zorvane_ui::qt
