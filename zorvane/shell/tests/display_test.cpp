// The real window on an X server with software OpenGL: a painted frame is visible.

#include <cstdint>
#include <cstdlib>
#include <optional>

#include <gtest/gtest.h>

#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {
namespace {

constexpr zorvane_ui::Color32 red{220, 20, 20, 255};
// In points; the window's zoom is 1.
constexpr zorvane_ui::Rect block{{20, 30}, {120, 70}};

// Pixels of `picture` off what a frame that filled `area` with `color` over the clear colour
// shows; `logical_width` is the window's width in points.
std::size_t pixels_off(const zorvane_ui::RgbaImage& picture, const zorvane_ui::Rect& area,
                       zorvane_ui::Color32 color, float logical_width) {
    const auto clear = zorvane_ui::default_clear_color;
    const zorvane_ui::Rect painted = area * (static_cast<float>(picture.width) / logical_width);
    std::size_t off = 0;
    for (std::uint32_t y = 0; y < picture.height; ++y)
        for (std::uint32_t x = 0; x < picture.width; ++x) {
            const auto* p = &picture.pixels[(std::size_t{y} * picture.width + x) * 4];
            const bool inside =
                painted.contains({static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f});
            const auto want = inside ? color : zorvane_ui::Color32{clear.r, clear.g, clear.b, 255};
            if (p[0] != want.r || p[1] != want.g || p[2] != want.b || p[3] != 255) ++off;
        }
    return off;
}

struct ScreenshotApp final : WindowApp {
    bool asked = false;
    bool opengl = false;
    std::optional<zorvane_ui::RgbaImage> picture;

    void logic(zorvane_ui::Context& context, const Frame& frame) override {
        opengl = frame.uses_opengl;
        if (!asked) {
            asked = true;
            context.send_viewport_cmd(zorvane_ui::viewport_command::Screenshot{});
        }
        for (const auto& event : context.events())
            if (const auto* shot = std::get_if<zorvane_ui::event::Screenshot>(&event)) {
                picture = shot->image;
                context.send_viewport_cmd(zorvane_ui::viewport_command::Close{});
            }
    }
    void ui(zorvane_ui::Context& context) override {
        context.layer_painter(zorvane_ui::LayerId::background()).rect_filled(block, {}, red);
    }
};

TEST(DisplayWindow, PaintsAVisibleFrameThroughOpenGl) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server (xvfb-run is missing)";

    ScreenshotApp* app = nullptr;
    std::optional<zorvane_ui::RgbaImage> picture;
    bool opengl = false;
    const auto runner = make_desktop_window_runner();
    WindowOptions options;
    options.title = "Mivo";
    options.inner_size = {320, 200};
    options.min_inner_size = {100, 100};
    const auto result = runner->run_window(options, [&](zorvane_ui::Context&) {
        auto made = std::make_unique<ScreenshotApp>();
        app = made.get();
        struct Reporter final : WindowApp {
            std::unique_ptr<ScreenshotApp> inner;
            std::optional<zorvane_ui::RgbaImage>* picture;
            bool* opengl;
            void logic(zorvane_ui::Context& c, const Frame& f) override { inner->logic(c, f); }
            void ui(zorvane_ui::Context& c) override { inner->ui(c); }
            void on_exit() override {
                *picture = inner->picture;
                *opengl = inner->opengl;
            }
        };
        auto reporter = std::make_unique<Reporter>();
        reporter->inner = std::move(made);
        reporter->picture = &picture;
        reporter->opengl = &opengl;
        return std::unique_ptr<WindowApp>(std::move(reporter));
    });

    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_NE(app, nullptr);
    EXPECT_TRUE(opengl) << "Mesa's software OpenGL should serve the window";
    ASSERT_TRUE(picture.has_value());
    ASSERT_EQ(picture->pixels.size(), std::size_t{picture->width} * picture->height * 4);
    ASSERT_GT(picture->width, 0u);

    // The rectangle shows in its colour, every other pixel in the clear colour, which is
    // neither black nor transparent. The picture's rows run top to bottom.
    const auto clear = zorvane_ui::default_clear_color;
    ASSERT_FALSE(clear.r == 0 && clear.g == 0 && clear.b == 0);
    EXPECT_EQ(pixels_off(*picture, block, red, 320.0f), 0u);
}

// The main window and a detached one, each painting its own block and taking pictures of itself
// until each has three; then the main window closes.
struct TwoWindowsApp final : WindowApp {
    static constexpr zorvane_ui::ViewportId detached{42};
    static constexpr zorvane_ui::Color32 green{0, 180, 0, 255};
    static constexpr zorvane_ui::Rect detached_block{{40, 20}, {100, 60}};
    std::optional<zorvane_ui::RgbaImage>* main_picture = nullptr;
    std::optional<zorvane_ui::RgbaImage>* detached_picture = nullptr;
    int main_pictures = 0;
    int detached_pictures = 0;

    // Keeps the pictures a frame was given and asks for another until it has three.
    static void take_pictures(zorvane_ui::Context& context,
                              std::optional<zorvane_ui::RgbaImage>& last, int& count) {
        for (const auto& event : context.events())
            if (const auto* shot = std::get_if<zorvane_ui::event::Screenshot>(&event)) {
                last = shot->image;
                ++count;
            }
        if (count < 3) context.send_viewport_cmd(zorvane_ui::viewport_command::Screenshot{});
    }

    void ui(zorvane_ui::Context& context) override {
        take_pictures(context, *main_picture, main_pictures);
        context.layer_painter(zorvane_ui::LayerId::background()).rect_filled(block, {}, red);
        context.show_viewport_immediate(
            detached, zorvane_ui::ViewportBuilder{}.with_title("Chat").with_inner_size({200, 100}),
            [this](zorvane_ui::Context& inner) {
                take_pictures(inner, *detached_picture, detached_pictures);
                inner.layer_painter(zorvane_ui::LayerId::background())
                    .rect_filled(detached_block, {}, green);
            });
        if (main_pictures >= 3 && detached_pictures >= 3)
            context.send_viewport_cmd(zorvane_ui::viewport_command::Close{});
    }
};

TEST(DisplayWindow, PaintsADetachedWindowBesideTheMainWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display) GTEST_SKIP() << "no X server (xvfb-run is missing)";

    std::optional<zorvane_ui::RgbaImage> main_picture;
    std::optional<zorvane_ui::RgbaImage> detached_picture;
    WindowOptions options;
    options.title = "Mivo";
    options.inner_size = {320, 200};
    options.min_inner_size = {100, 100};
    const auto result =
        make_desktop_window_runner()->run_window(options, [&](zorvane_ui::Context&) {
            auto app = std::make_unique<TwoWindowsApp>();
            app->main_picture = &main_picture;
            app->detached_picture = &detached_picture;
            return std::unique_ptr<WindowApp>(std::move(app));
        });

    ASSERT_TRUE(result.has_value()) << result.error().to_string();
    ASSERT_TRUE(main_picture.has_value());
    ASSERT_TRUE(detached_picture.has_value());
    ASSERT_GT(main_picture->width, 0u);
    ASSERT_GT(detached_picture->width, 0u);
    // 320 and 200 points wide, at the same scale.
    EXPECT_EQ(main_picture->width * 200, detached_picture->width * 320);
    EXPECT_EQ(pixels_off(*main_picture, block, red, 320.0f), 0u);
    EXPECT_EQ(
        pixels_off(*detached_picture, TwoWindowsApp::detached_block, TwoWindowsApp::green, 200.0f),
        0u);
}

}  // namespace
}  // namespace zorvane_shell
