// What a native window shows of the frames it runs: the painted shapes, the accessibility tree
// to assistive technology, and where text is edited to the input method. Real windows on the
// headless platform.

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <utility>

#include <gtest/gtest.h>
#include <QAccessible>
#include <QAccessibleActionInterface>
#include <QCoreApplication>
#include <QInputMethodQueryEvent>
#include <QRectF>

#include "qt/gui_application.hpp"
#include "qt/viewport_window.hpp"
#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {
namespace {

namespace ui = zorvane_ui;

const bool headless = [] {
    return setenv("QT_QPA_PLATFORM", ZORVANE_SHELL_TEST_PLATFORM, 1) == 0;
}();

constexpr ui::Color32 red{220, 20, 20, 255};
constexpr ui::Color32 green{0, 200, 0, 255};

ui::Color32 pixel(const ui::RgbaImage& image, ui::Vec2 at) {
    return image.pixel(static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
}

// Runs a script as the frame's interface and keeps the last screenshot the frame was given.
struct ScriptedApp final : WindowApp {
    std::function<void(ui::Context&)> script;
    std::optional<ui::RgbaImage> screenshot;
    ui::UserData screenshot_data;  // what its request carried
    int frames = 0;

    void ui(ui::Context& context) override {
        ++frames;
        for (const auto& event : context.events())
            if (const auto* shot = std::get_if<ui::event::Screenshot>(&event)) {
                screenshot = shot->image;
                screenshot_data = shot->user_data;
            }
        if (script) script(context);
    }
};

struct Window {
    ui::Context context;
    qt::ViewportWindow window{context, ui::ViewportId::root(), false};
    ScriptedApp app;

    Window() { window.set_app(&app); }
    ~Window() { window.set_app(nullptr); }

    // Runs the frames asked for so far; returns how many ran.
    int run_frames() {
        const int before = app.frames;
        window.schedule_frame_now();
        QCoreApplication::sendPostedEvents(&window);
        return app.frames - before;
    }
};

class WindowOutput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(headless);
        ASSERT_TRUE(qt::ensure_gui_application().has_value());
    }
};

TEST_F(WindowOutput, AScreenshotShowsTheShapesAndTexturesOfTheFrameAtTheZoom) {
    for (const float zoom : {1.0f, 2.0f}) {
        SCOPED_TRACE(zoom);
        Window w;
        w.context.set_zoom_factor(zoom);
        const ui::TextureId picture =
            *w.context.textures().allocate("green", ui::RgbaImage::filled(2, 2, green));
        const ui::Rect block{{10, 10}, {30, 20}};
        const ui::Rect image{{40, 10}, {60, 30}};
        bool want_picture = false;
        w.app.script = [&](ui::Context& context) {
            ui::Painter painter = context.layer_painter(ui::LayerId::background());
            painter.rect_filled(block, {}, red);
            painter.image(picture, image);
            if (std::exchange(want_picture, false))
                context.send_viewport_cmd(
                    ui::viewport_command::Screenshot{ui::UserData::of(zoom)});
        };
        w.window.resize(160, 80);
        w.window.show();
        for (int i = 0; i < 100 && !w.window.isExposed(); ++i) QCoreApplication::processEvents();
        ASSERT_TRUE(w.window.isExposed()) << "the backing store is painted only when exposed";

        want_picture = true;
        w.run_frames();  // paints and takes the picture
        w.run_frames();  // hands it over
        ASSERT_TRUE(w.app.screenshot.has_value());
        ASSERT_NE(w.app.screenshot_data.get<float>(), nullptr) << "the request's data comes back";
        EXPECT_EQ(*w.app.screenshot_data.get<float>(), zoom);
        const ui::RgbaImage& shot = *w.app.screenshot;
        ASSERT_EQ(shot.width, 160u);
        ASSERT_EQ(shot.height, 80u);
        EXPECT_EQ(pixel(shot, block.center() * zoom), red);
        EXPECT_EQ(pixel(shot, image.center() * zoom), green);
        EXPECT_EQ(pixel(shot, ui::Vec2{5, 5} * zoom), w.app.clear_color());
        EXPECT_EQ(pixel(shot, ui::Vec2{35, 25} * zoom), w.app.clear_color());
        w.window.hide();
    }
}

// The interface Qt hands assistive technology for the window's child of this name.
QAccessibleInterface* child_named(QAccessibleInterface* parent, const QString& name) {
    for (int i = 0; i < parent->childCount(); ++i)
        if (QAccessibleInterface* child = parent->child(i);
            child && child->text(QAccessible::Name) == name)
            return child;
    return nullptr;
}

TEST_F(WindowOutput, AssistiveTechnologySeesTheFramesNodesAndItsActionsReachTheWidget) {
    Window w;
    w.window.setTitle(QStringLiteral("Mivo"));
    const ui::Id send = ui::Id::make("send");
    bool built = false;
    ui::Response response;
    w.app.script = [&](ui::Context& context) {
        response = context.interact(ui::LayerId::background(), send, {{10, 10}, {60, 30}},
                                    ui::Sense::clickable());
        ui::AccessTree* tree = context.building_access_tree();
        built = tree != nullptr;
        if (!tree) return;
        ui::AccessNode node;
        node.id = send.value();
        node.role = ui::AccessRole::Button;
        node.label = "Send";
        node.bounds = response.rect;
        node.actions = {.focus = true, .click = true};
        EXPECT_TRUE(tree->add(std::move(node)));
    };

    w.run_frames();
    EXPECT_FALSE(built) << "no tree while nobody listens";

    // Assistive technology comes: the window builds its tree from the next frame on.
    struct Listening {
        Listening() { QAccessible::setActive(true); }
        ~Listening() { QAccessible::setActive(false); }
    } listening;
    w.run_frames();
    ASSERT_TRUE(built);

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w.window);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Mivo"));
    QAccessibleInterface* button = child_named(window, QStringLiteral("Send"));
    ASSERT_NE(button, nullptr);
    EXPECT_EQ(button->role(), QAccessible::Button);
    EXPECT_FALSE(button->state().focused);

    // A press through the bridge wakes the window, whose next frame clicks the widget once.
    ASSERT_NE(button->actionInterface(), nullptr);
    button->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(w.app.frames, 2);
    QCoreApplication::sendPostedEvents(&w.window);
    EXPECT_EQ(w.app.frames, 3);
    EXPECT_TRUE(response.clicked);
    w.run_frames();
    EXPECT_FALSE(response.clicked);

    // The clicked widget took the keyboard focus, and its node says so.
    EXPECT_TRUE(response.has_focus);
    button = child_named(window, QStringLiteral("Send"));
    ASSERT_NE(button, nullptr);
    EXPECT_TRUE(button->state().focused);
    EXPECT_EQ(window->focusChild(), button);
}

TEST_F(WindowOutput, TheInputMethodIsWantedOnlyWhileAFrameEditsText) {
    Window w;
    w.context.set_zoom_factor(2.0f);
    std::optional<ui::ImeOutput> editing;
    w.app.script = [&](ui::Context& context) {
        if (editing) context.set_ime_output(*editing);
    };
    struct Answer {
        bool enabled = false;
        QRectF cursor;
        QRectF field;
    };
    const auto ask = [&] {
        QInputMethodQueryEvent query(Qt::ImEnabled | Qt::ImCursorRectangle |
                                     Qt::ImInputItemClipRectangle);
        QCoreApplication::sendEvent(&w.window, &query);
        return Answer{query.value(Qt::ImEnabled).toBool(),
                      query.value(Qt::ImCursorRectangle).toRectF(),
                      query.value(Qt::ImInputItemClipRectangle).toRectF()};
    };

    w.run_frames();
    EXPECT_FALSE(ask().enabled);

    editing = ui::ImeOutput{{{10, 100}, {390, 130}}, {{42.5f, 105}, {43.5f, 125}}};
    w.run_frames();
    const Answer typing = ask();
    EXPECT_TRUE(typing.enabled);
    EXPECT_EQ(typing.cursor, QRectF(85, 210, 2, 40));  // points times the zoom
    EXPECT_EQ(typing.field, QRectF(20, 200, 760, 60));

    editing.reset();
    w.run_frames();
    EXPECT_FALSE(ask().enabled);
}

}  // namespace
}  // namespace zorvane_shell
