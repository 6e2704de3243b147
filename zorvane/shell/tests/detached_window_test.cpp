// Detached windows: a frame of the main window shows another viewport, which becomes a native
// window of its own whose frame is built inside the main window's. Real windows on the headless
// platform.

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWindow>

#include "qt/gui_application.hpp"
#include "qt/viewport_window.hpp"
#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {
namespace {

namespace ui = zorvane_ui;
namespace cmd = ui::viewport_command;

const bool headless = [] {
    return setenv("QT_QPA_PLATFORM", ZORVANE_SHELL_TEST_PLATFORM, 1) == 0;
}();

constexpr ui::Color32 red{220, 20, 20, 255};
constexpr ui::Color32 green{0, 200, 0, 255};
const ui::ViewportId chat{0x5eed};

ui::Color32 pixel(const ui::RgbaImage& image, ui::Vec2 at) {
    return image.pixel(static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
}

// What one frame of a viewport was given.
struct Seen {
    ui::ViewportId viewport;
    std::vector<ui::Event> events;
    ui::ViewportInfo info;
};

Seen seen_by(const ui::Context& context) {
    return {context.viewport_id(), context.events(), context.viewport_info()};
}

// The main window's interface: a script, and the frames each viewport saw.
struct ScriptedApp final : WindowApp {
    std::function<void(ui::Context&)> script;
    std::vector<Seen> root_frames;
    std::map<ui::ViewportId, ui::ViewportInfo> windows;  // as the last frame's input knew them

    void raw_input_hook(ui::Context&, ui::RawInput& input) override { windows = input.viewports; }

    void ui(ui::Context& context) override {
        root_frames.push_back(seen_by(context));
        if (script) script(context);
    }
};

struct Window {
    ui::Context context;
    qt::ViewportWindow window{context, ui::ViewportId::root(), false};
    ScriptedApp app;

    Window() { window.set_app(&app); }
    ~Window() { window.set_app(nullptr); }

    // Runs the frames asked for so far, as the event loop would.
    void run_frames() {
        window.schedule_frame_now();
        for (int i = 0; i < 4; ++i) QCoreApplication::sendPostedEvents(&window);
    }
};

bool is_top_level(const QWindow* window) {
    return QGuiApplication::topLevelWindows().contains(const_cast<QWindow*>(window));
}

bool has_close(const ui::ViewportInfo& info) {
    return std::ranges::find(info.events, ui::ViewportEvent::Close) != info.events.end();
}

class DetachedWindow : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(headless);
        ASSERT_TRUE(qt::ensure_gui_application().has_value());
    }
};

TEST_F(DetachedWindow, OpensWhenFirstShownTakesItsOwnInputAndFocusAndGoesWhenNoLongerShown) {
    Window w;
    bool show = true;
    bool raise = false;
    std::vector<Seen> chat_frames;
    ui::ViewportId current_after_show;
    const auto builder = ui::ViewportBuilder{}
                             .with_title("Alice · Mivo")
                             .with_inner_size({560, 720})
                             .with_min_inner_size({360, 420});
    w.app.script = [&](ui::Context& context) {
        if (!show) return;
        // The chat window's frame answers a request to come up, as a focus request does.
        if (std::exchange(raise, false)) {
            context.send_viewport_cmd_to(chat, cmd::Minimized{false});
            context.send_viewport_cmd_to(chat, cmd::Focus{});
        }
        context.show_viewport_immediate(
            chat, builder, [&](ui::Context& inner) { chat_frames.push_back(seen_by(inner)); });
        current_after_show = context.viewport_id();
    };
    EXPECT_FALSE(w.context.embed_viewports());

    w.run_frames();
    qt::ViewportWindow* window = w.window.detached(chat);
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(is_top_level(window));
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(window->title(), QString::fromUtf8("Alice · Mivo"));
    EXPECT_EQ(window->size(), QSize(560, 720));
    EXPECT_EQ(window->minimumSize(), QSize(360, 420));
    ASSERT_EQ(chat_frames.size(), 1u);
    EXPECT_EQ(chat_frames[0].viewport, chat);
    EXPECT_EQ(current_after_show, ui::ViewportId::root());
    ASSERT_TRUE(chat_frames[0].info.inner_rect.has_value());
    EXPECT_EQ(chat_frames[0].info.inner_rect->size(), (ui::Vec2{560, 720}));

    // A key pressed in the chat window reaches the chat window's frame, not the main window's.
    QKeyEvent key(QEvent::KeyPress, Qt::Key_A, Qt::NoModifier, QStringLiteral("a"));
    QCoreApplication::sendEvent(window, &key);
    w.run_frames();
    ASSERT_EQ(chat_frames.size(), 2u);
    EXPECT_EQ(chat_frames[1].events,
              (std::vector<ui::Event>{ui::event::Key{ui::Key::A, true, false, {}},
                                      ui::event::Text{"a"}}));
    EXPECT_TRUE(w.app.root_frames.back().events.empty());
    // The main window's input tells of the detached window too.
    ASSERT_TRUE(w.app.windows.contains(chat));
    EXPECT_EQ(w.app.windows[chat].inner_rect, chat_frames[1].info.inner_rect);

    // Brought up and focused by the commands of a frame.
    window->showMinimized();
    raise = true;
    w.run_frames();
    for (int i = 0; i < 20 && QGuiApplication::focusWindow() != window; ++i)
        QCoreApplication::processEvents();
    EXPECT_EQ(QGuiApplication::focusWindow(), window);
    EXPECT_FALSE(window->windowStates().testFlag(Qt::WindowMinimized));
    w.run_frames();
    EXPECT_EQ(chat_frames.back().info.focused, std::optional<bool>(true));
    EXPECT_EQ(w.window.detached(chat), window) << "a shown window stays the same window";

    // The user closes it: its frame hears of it, and the window stays until no frame shows it.
    EXPECT_FALSE(has_close(chat_frames.back().info));
    window->close();
    w.run_frames();
    EXPECT_TRUE(has_close(chat_frames.back().info));
    EXPECT_EQ(w.window.detached(chat), window);

    show = false;
    const std::size_t chat_frames_before = chat_frames.size();
    w.run_frames();
    EXPECT_EQ(w.window.detached(chat), nullptr);
    EXPECT_EQ(w.window.detached_count(), 0u);
    EXPECT_EQ(chat_frames.size(), chat_frames_before);
    for (const QWindow* top : QGuiApplication::topLevelWindows())
        EXPECT_NE(top->title(), QString::fromUtf8("Alice · Mivo"));
}

TEST_F(DetachedWindow, ItsScreenshotArrivesInALaterFrameOfItsOwnWithWhatItPainted) {
    Window w;
    const ui::Rect block{{10, 10}, {50, 40}};
    bool want_picture = true;
    std::optional<ui::RgbaImage> chat_picture;
    std::string title = "first";
    w.app.script = [&](ui::Context& context) {
        context.layer_painter(ui::LayerId::background())
            .rect_filled(ui::Rect::everything(), {}, green);
        context.show_viewport_immediate(
            chat, ui::ViewportBuilder{}.with_title(title).with_inner_size({120, 90}),
            [&](ui::Context& inner) {
                for (const auto& event : inner.events())
                    if (const auto* shot = std::get_if<ui::event::Screenshot>(&event)) {
                        EXPECT_EQ(shot->viewport, chat);
                        chat_picture = shot->image;
                    }
                inner.layer_painter(ui::LayerId::background()).rect_filled(block, {}, red);
                if (std::exchange(want_picture, false)) inner.send_viewport_cmd(cmd::Screenshot{});
            });
        // Commands for the chat window sent after its frame still reach it; those for a window
        // that does not exist go nowhere.
        context.send_viewport_cmd_to(chat, cmd::MinInnerSize{{100, 80}});
        context.send_viewport_cmd_to(ui::ViewportId{404}, cmd::Focus{});
    };

    w.run_frames();
    ASSERT_TRUE(chat_picture.has_value());
    EXPECT_EQ(chat_picture->width, 120u);
    EXPECT_EQ(chat_picture->height, 90u);
    EXPECT_EQ(pixel(*chat_picture, block.center()), red);
    EXPECT_EQ(pixel(*chat_picture, {80, 70}), w.app.clear_color());
    for (const Seen& frame : w.app.root_frames)
        for (const auto& event : frame.events)
            EXPECT_FALSE(std::holds_alternative<ui::event::Screenshot>(event))
                << "the main window asked for no picture";

    qt::ViewportWindow* window = w.window.detached(chat);
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->minimumSize(), QSize(100, 80));

    // A changed builder value reaches the window; the user's size is left alone.
    window->resize(200, 150);
    title = "second";
    w.run_frames();
    EXPECT_EQ(window->title(), QStringLiteral("second"));
    EXPECT_EQ(window->size(), QSize(200, 150));
}

}  // namespace
}  // namespace zorvane_shell
