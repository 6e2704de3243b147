// What a native window makes of the window system's input: synthetic Qt events go into a real
// window on the headless platform, and the frame they bring shows the toolkit's events.

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QEnterEvent>
#include <QFocusEvent>
#include <QGuiApplication>
#include <QInputMethodEvent>
#include <QKeyEvent>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QPointingDevice>
#include <QTouchEvent>
#include <QUrl>
#include <QWheelEvent>

#include "qt/gui_application.hpp"
#include "qt/viewport_window.hpp"
#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {
namespace {

namespace ui = zorvane_ui;
using Events = std::vector<ui::Event>;
using QtEvents = std::vector<std::shared_ptr<QEvent>>;

const bool headless = [] {
    return setenv("QT_QPA_PLATFORM", ZORVANE_SHELL_TEST_PLATFORM, 1) == 0;
}();

// Keeps what each frame was given.
struct Recorder final : WindowApp {
    std::vector<Events> frames;
    void ui(ui::Context& context) override { frames.push_back(context.events()); }
};

// A window of its own for one case; frames run when the test lets posted events through.
struct Window {
    ui::Context context;
    qt::ViewportWindow window{context, ui::ViewportId::root(), false};
    Recorder app;

    Window() { window.set_app(&app); }
    ~Window() { window.set_app(nullptr); }

    // Sends the events, then runs the frame they asked for; returns what it was given.
    Events frame(const QtEvents& events) {
        for (const auto& event : events) QCoreApplication::sendEvent(&window, event.get());
        const std::size_t before = app.frames.size();
        QCoreApplication::sendPostedEvents(&window);
        return app.frames.size() > before ? app.frames.back() : Events{};
    }
};

class ViewportInput : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        ASSERT_TRUE(headless);
        ASSERT_TRUE(qt::ensure_gui_application().has_value());
    }
};

std::shared_ptr<QEvent> key(QEvent::Type type, int key, Qt::KeyboardModifiers held = {},
                            const QString& text = {}, bool repeat = false) {
    return std::make_shared<QKeyEvent>(type, key, held, text, repeat);
}
std::shared_ptr<QEvent> press(int k, Qt::KeyboardModifiers held = {}, const QString& text = {}) {
    return key(QEvent::KeyPress, k, held, text);
}
std::shared_ptr<QEvent> mouse(QEvent::Type type, QPointF pos, Qt::MouseButton button,
                              Qt::KeyboardModifiers held = {}) {
    const Qt::MouseButtons buttons = type == QEvent::MouseButtonRelease ? Qt::NoButton : button;
    return std::make_shared<QMouseEvent>(type, pos, pos, button, buttons, held);
}
std::shared_ptr<QEvent> ime(const QString& preedit, const QString& commit = {}, int cursor = -1) {
    QList<QInputMethodEvent::Attribute> attributes;
    if (cursor >= 0) attributes.append({QInputMethodEvent::Cursor, cursor, 1});
    auto event = std::make_shared<QInputMethodEvent>(preedit, attributes);
    if (!commit.isEmpty()) event->setCommitString(commit);
    return event;
}
ui::Event ui_key(ui::Key k, ui::Modifiers held = {}, bool pressed = true, bool repeat = false) {
    return ui::event::Key{k, pressed, repeat, held};
}
ui::event::Ime ui_ime(ui::event::Ime::Kind kind, std::string text = {},
                      std::optional<ui::CharRange> cursor = {}) {
    return {kind, std::move(text), cursor};
}

constexpr ui::Modifiers shift = ui::Modifiers::only_shift();
constexpr ui::Modifiers ctrl = ui::Modifiers::command();

TEST_F(ViewportInput, KeysTypingAndTheWindowsKeyboardFocusBecomeTheToolkitsEvents) {
    struct Case {
        const char* name;
        QtEvents given;
        Events expected;
    };
    const Case cases[] = {
        {"a typed capital",
         {press(Qt::Key_A, Qt::ShiftModifier, "A")},
         {ui_key(ui::Key::A, shift), ui::event::Text{"A"}}},
        {"a release types nothing",
         {key(QEvent::KeyRelease, Qt::Key_A, {}, "a")},
         {ui_key(ui::Key::A, {}, false)}},
        {"a held arrow repeats",
         {key(QEvent::KeyPress, Qt::Key_Left, {}, {}, true)},
         {ui_key(ui::Key::ArrowLeft, {}, true, true)}},
        {"Shift+Tab is Tab with Shift",
         {press(Qt::Key_Backtab, Qt::ShiftModifier)},
         {ui_key(ui::Key::Tab, shift)}},
        {"Ctrl+K makes no text",
         {press(Qt::Key_K, Qt::ControlModifier, "\v")},
         {ui_key(ui::Key::K, ctrl)}},
        {"Enter's carriage return is no text",
         {press(Qt::Key_Return, {}, "\r")},
         {ui_key(ui::Key::Enter)}},
        {"the keypad's Enter is Enter",
         {press(Qt::Key_Enter, Qt::KeypadModifier, "\r")},
         {ui_key(ui::Key::Enter)}},
        {"Ctrl+Shift+] on a layout that gives a brace",
         {press(Qt::Key_BraceRight, Qt::ControlModifier | Qt::ShiftModifier)},
         {ui_key(ui::Key::CloseCurlyBracket, ctrl | shift)}},
        {"? typed with Shift",
         {press(Qt::Key_Question, Qt::ShiftModifier, "?")},
         {ui_key(ui::Key::Questionmark, shift), ui::event::Text{"?"}}},
        {"F20", {press(Qt::Key_F20)}, {ui_key(ui::Key::F20)}},
        {"a key of no name still types",
         {press(Qt::Key_unknown, {}, QString::fromUtf8("é"))},
         {ui::event::Text{"é"}}},
        {"a key the toolkit does not know", {press(Qt::Key_VolumeUp)}, {}},
        {"the window gains the keyboard",
         {std::make_shared<QFocusEvent>(QEvent::FocusIn)},
         {ui::event::WindowFocused{true}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        EXPECT_EQ(w.frame(c.given), c.expected);
    }
}

TEST_F(ViewportInput, ThePlatformsClipboardKeysArriveAsCopyCutAndPaste) {
    QGuiApplication::clipboard()->setText(QStringLiteral("from the clipboard"));
    Window w;
    const Events got = w.frame({press(Qt::Key_C, Qt::ControlModifier, "\x03"),
                                press(Qt::Key_X, Qt::ControlModifier, "\x18"),
                                press(Qt::Key_V, Qt::ControlModifier, "\x16"),
                                key(QEvent::KeyRelease, Qt::Key_V, Qt::ControlModifier)});
    EXPECT_EQ(got,
              (Events{ui::event::Copy{}, ui::event::Cut{}, ui::event::Paste{"from the clipboard"},
                      ui_key(ui::Key::V, ctrl, false)}));

    // A picture on the clipboard comes with the paste, in straight RGBA.
    QImage picture(2, 1, QImage::Format_RGBA8888);
    picture.setPixelColor(0, 0, QColor(255, 0, 0, 255));
    picture.setPixelColor(1, 0, QColor(0, 0, 255, 128));
    QGuiApplication::clipboard()->setImage(picture);
    const Events pasted = w.frame({press(Qt::Key_V, Qt::ControlModifier, "\x16")});
    ASSERT_EQ(pasted.size(), 1u);
    const auto* paste = std::get_if<ui::event::Paste>(&pasted[0]);
    ASSERT_NE(paste, nullptr);
    ASSERT_TRUE(paste->image.has_value());
    EXPECT_EQ(paste->image->width, 2u);
    EXPECT_EQ(paste->image->height, 1u);
    EXPECT_EQ(paste->image->pixels, (std::vector<std::uint8_t>{255, 0, 0, 255, 0, 0, 255, 128}));
}

TEST_F(ViewportInput, PointerEventsComeInPointsWithTheirButtons) {
    Window w;
    w.context.set_zoom_factor(2.0f);  // two logical units per interface point
    const auto enter = std::make_shared<QEnterEvent>(QPointF(4, 6), QPointF(4, 6), QPointF(4, 6));
    const Events got = w.frame({
        enter,
        mouse(QEvent::MouseMove, {20, 10}, Qt::NoButton),
        mouse(QEvent::MouseButtonPress, {20, 10}, Qt::LeftButton, Qt::ShiftModifier),
        mouse(QEvent::MouseButtonRelease, {20, 10}, Qt::LeftButton),
        mouse(QEvent::MouseButtonDblClick, {20, 10}, Qt::LeftButton),
        mouse(QEvent::MouseButtonPress, {2, 2}, Qt::RightButton),
        mouse(QEvent::MouseButtonPress, {2, 2}, Qt::MiddleButton),
        mouse(QEvent::MouseButtonPress, {2, 2}, Qt::BackButton),
        mouse(QEvent::MouseButtonRelease, {2, 2}, Qt::ForwardButton),
        mouse(QEvent::MouseButtonPress, {2, 2}, Qt::TaskButton),  // not one of the toolkit's
        std::make_shared<QEvent>(QEvent::Leave),
    });
    using Button = ui::event::PointerButton;
    EXPECT_EQ(got, (Events{
                       ui::event::PointerMoved{{2, 3}},
                       ui::event::PointerMoved{{10, 5}},
                       Button{{10, 5}, ui::PointerButton::Primary, true, shift},
                       Button{{10, 5}, ui::PointerButton::Primary, false, {}},
                       Button{{10, 5}, ui::PointerButton::Primary, true, {}},
                       Button{{1, 1}, ui::PointerButton::Secondary, true, {}},
                       Button{{1, 1}, ui::PointerButton::Middle, true, {}},
                       Button{{1, 1}, ui::PointerButton::Extra1, true, {}},
                       Button{{1, 1}, ui::PointerButton::Extra2, false, {}},
                       ui::event::PointerGone{},
                   }));
}

TEST_F(ViewportInput, WheelsAndPinchesBecomeScrollsAndZooms) {
    Window w;
    const QPointF at(10, 10);
    QPointingDevice screen(QStringLiteral("touch screen"), 7, QInputDevice::DeviceType::TouchScreen,
                           QPointingDevice::PointerType::Finger, QInputDevice::Capability::Position,
                           10, 0);
    const auto touch = [&screen](QEvent::Type type, std::vector<std::pair<int, QPointF>> points,
                                 QEventPoint::State state) {
        QList<QEventPoint> list;
        for (const auto& [id, pos] : points) list.append(QEventPoint(id, state, pos, pos));
        return std::make_shared<QTouchEvent>(type, &screen, Qt::NoModifier, list);
    };
    const Events got = w.frame({
        std::make_shared<QWheelEvent>(at, at, QPoint(), QPoint(0, 120), Qt::NoButton,
                                      Qt::NoModifier, Qt::NoScrollPhase, false),
        std::make_shared<QNativeGestureEvent>(Qt::ZoomNativeGesture,
                                              QPointingDevice::primaryPointingDevice(), 2, at, at,
                                              at, 0.25, QPointF(), 1),
        touch(QEvent::TouchBegin, {{1, {100, 100}}, {2, {140, 100}}}, QEventPoint::State::Pressed),
        touch(QEvent::TouchUpdate, {{1, {80, 100}}, {2, {160, 100}}}, QEventPoint::State::Updated),
        touch(QEvent::TouchEnd, {{1, {80, 100}}, {2, {160, 100}}}, QEventPoint::State::Released),
    });
    EXPECT_EQ(got, (Events{
                       ui::event::MouseWheel{ui::MouseWheelUnit::Line, {0, 1}, {}},
                       ui::event::Zoom{1.25f},
                       ui::event::Zoom{2.0f},  // the fingers moved twice as far apart
                   }));
}

TEST_F(ViewportInput, AnInputMethodComposesBetweenEnabledAndDisabled) {
    using Kind = ui::event::Ime::Kind;
    struct Case {
        const char* name;
        QtEvents given;
        Events expected;
    };
    const Case cases[] = {
        {"a composition that is committed",
         {ime(QStringLiteral("ni"), {}, 2), ime({}, QString::fromUtf8("你"))},
         {ui_ime(Kind::Enabled), ui_ime(Kind::Preedit, "ni", ui::CharRange{2, 2}),
          ui_ime(Kind::Commit, "你"), ui_ime(Kind::Disabled)}},
        {"a composition that is given up",
         {ime(QStringLiteral("a")), ime({})},
         {ui_ime(Kind::Enabled), ui_ime(Kind::Preedit, "a"), ui_ime(Kind::Preedit),
          ui_ime(Kind::Disabled)}},
        // The cursor counts characters: the emoji is two UTF-16 units but one character.
        {"a cursor after a character outside the basic plane",
         {ime(QString::fromUtf8("😀x"), {}, 2)},
         {ui_ime(Kind::Enabled), ui_ime(Kind::Preedit, "😀x", ui::CharRange{1, 1})}},
        {"a commit without a composition is typing",
         {ime({}, QString::fromUtf8("ü"))},
         {ui::event::Text{"ü"}}},
        {"the window losing the keyboard ends a composition",
         {ime(QStringLiteral("k")), std::make_shared<QFocusEvent>(QEvent::FocusOut)},
         {ui_ime(Kind::Enabled), ui_ime(Kind::Preedit, "k"), ui_ime(Kind::Disabled),
          ui::event::WindowFocused{false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        EXPECT_EQ(w.frame(c.given), c.expected);
    }
}

TEST_F(ViewportInput, DraggedFilesAreHoveredThenDroppedWithTheirTypes) {
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QStringLiteral("/tmp/holiday photo.png")),
                   QUrl(QStringLiteral("https://example.org/page"))});  // not a file: left out
    QMimeData picture;
    picture.setData(QStringLiteral("image/png"), QByteArray("\x89PNG", 4));
    QMimeData nothing;
    nothing.setData(QStringLiteral("application/x-private"), QByteArray("?"));

    const QPoint at(30, 40);
    const auto enter = [&at](const QMimeData* data) {
        return std::make_shared<QDragEnterEvent>(at, Qt::CopyAction, data, Qt::LeftButton,
                                                 Qt::NoModifier);
    };
    const auto drop = [&at](const QMimeData* data) {
        return std::make_shared<QDropEvent>(QPointF(at), Qt::CopyAction, data, Qt::LeftButton,
                                            Qt::NoModifier);
    };
    const ui::HoveredFile photo{"/tmp/holiday photo.png", "image/png"};

    Window w;
    EXPECT_EQ(w.frame({enter(&files)}),
              (Events{ui::event::PointerMoved{{30, 40}}, ui::event::FilesHovered{{photo}}}));
    EXPECT_EQ(w.frame({std::make_shared<QDragLeaveEvent>()}), (Events{ui::event::FilesHovered{}}));
    EXPECT_EQ(w.frame({drop(&files)}),
              (Events{ui::event::FilesDropped{
                  {{"/tmp/holiday photo.png", "holiday photo.png", "image/png", {}}}}}));
    EXPECT_EQ(
        w.frame({enter(&picture), drop(&picture)}),
        (Events{ui::event::PointerMoved{{30, 40}}, ui::event::FilesHovered{{{{}, "image/png"}}},
                ui::event::FilesDropped{{{{}, {}, "image/png", {0x89, 'P', 'N', 'G'}}}}}));

    const auto refused = enter(&nothing);
    EXPECT_EQ(w.frame({refused}), Events{});
    EXPECT_FALSE(refused->isAccepted());
}

}  // namespace
}  // namespace zorvane_shell
