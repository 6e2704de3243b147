#include "viewport_window.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include <QClipboard>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QCursor>
#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QGuiApplication>
#include <QImage>
#include <QInputMethod>
#include <QInputMethodEvent>
#include <QInputMethodQueryEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMimeData>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QTouchEvent>
#include <QUrl>
#include <QWheelEvent>

#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "gui_application.hpp"
#include "qt/accessibility_bridge.hpp"
#include "qt/mime_by_name.hpp"
#include "qt/render.hpp"
#include "qt/render_sources.hpp"

namespace zorvane_shell::qt {
namespace {

namespace ui = zorvane_ui;

// A repaint further out than this is as good as none; capping it keeps deadlines from
// overflowing and timers within their range.
constexpr auto longest_repaint_delay = std::chrono::hours(24);

int frame_event_type() {
    static const int type = QEvent::registerEventType();
    return type;
}

double input_time() {
    static const auto epoch = corvana_runtime::time::provider().now();
    return std::chrono::duration<double>(corvana_runtime::time::provider().now() - epoch).count();
}

ui::Rect to_points(const QRect& rect, float zoom) {
    return ui::Rect::from_min_size(
               {static_cast<float>(rect.x()), static_cast<float>(rect.y())},
               {static_cast<float>(rect.width()), static_cast<float>(rect.height())}) /
           zoom;
}

PixelRect to_pixels(const QRect& rect, qreal scale) {
    return PixelRect{static_cast<std::int32_t>(std::lround(rect.x() * scale)),
                     static_cast<std::int32_t>(std::lround(rect.y() * scale)),
                     static_cast<std::int32_t>(std::lround(rect.width() * scale)),
                     static_cast<std::int32_t>(std::lround(rect.height() * scale))};
}

PixelRect screen_pixels(const QScreen* screen) {
    return to_pixels(screen->geometry(), screen->devicePixelRatio());
}

ui::Modifiers to_modifiers(Qt::KeyboardModifiers held) {
    return ui::Modifiers{.alt = held.testFlag(Qt::AltModifier),
                         .ctrl = held.testFlag(Qt::ControlModifier),
                         .shift = held.testFlag(Qt::ShiftModifier),
                         .meta = held.testFlag(Qt::MetaModifier)};
}

// Points to the window's logical pixels.
QRectF to_logical(const ui::Rect& rect, float zoom) {
    return QRectF(rect.min.x * zoom, rect.min.y * zoom, rect.width() * zoom, rect.height() * zoom);
}

std::optional<ui::Key> to_key(int key) {
    using K = ui::Key;
    if (key >= Qt::Key_A && key <= Qt::Key_Z)
        return static_cast<K>(static_cast<int>(K::A) + (key - Qt::Key_A));
    if (key >= Qt::Key_0 && key <= Qt::Key_9)
        return static_cast<K>(static_cast<int>(K::Num0) + (key - Qt::Key_0));
    if (key >= Qt::Key_F1 && key <= Qt::Key_F20)
        return static_cast<K>(static_cast<int>(K::F1) + (key - Qt::Key_F1));
    // Shift+Tab arrives as a key of its own; the Shift held says the rest.
    static constexpr std::pair<int, K> named[] = {
        {Qt::Key_Down, K::ArrowDown},
        {Qt::Key_Left, K::ArrowLeft},
        {Qt::Key_Right, K::ArrowRight},
        {Qt::Key_Up, K::ArrowUp},
        {Qt::Key_Escape, K::Escape},
        {Qt::Key_Tab, K::Tab},
        {Qt::Key_Backtab, K::Tab},
        {Qt::Key_Backspace, K::Backspace},
        {Qt::Key_Return, K::Enter},
        {Qt::Key_Enter, K::Enter},
        {Qt::Key_Space, K::Space},
        {Qt::Key_Insert, K::Insert},
        {Qt::Key_Delete, K::Delete},
        {Qt::Key_Home, K::Home},
        {Qt::Key_End, K::End},
        {Qt::Key_PageUp, K::PageUp},
        {Qt::Key_PageDown, K::PageDown},
        {Qt::Key_Colon, K::Colon},
        {Qt::Key_Comma, K::Comma},
        {Qt::Key_Backslash, K::Backslash},
        {Qt::Key_Slash, K::Slash},
        {Qt::Key_Bar, K::Pipe},
        {Qt::Key_Question, K::Questionmark},
        {Qt::Key_Exclam, K::Exclamationmark},
        {Qt::Key_BracketLeft, K::OpenBracket},
        {Qt::Key_BracketRight, K::CloseBracket},
        {Qt::Key_BraceLeft, K::OpenCurlyBracket},
        {Qt::Key_BraceRight, K::CloseCurlyBracket},
        {Qt::Key_QuoteLeft, K::Backtick},
        {Qt::Key_Minus, K::Minus},
        {Qt::Key_Period, K::Period},
        {Qt::Key_Plus, K::Plus},
        {Qt::Key_Equal, K::Equals},
        {Qt::Key_Semicolon, K::Semicolon},
        {Qt::Key_Apostrophe, K::Quote},
    };
    for (const auto& [qt_key, ui_key] : named)
        if (qt_key == key) return ui_key;
    return std::nullopt;
}

std::optional<ui::PointerButton> to_button(Qt::MouseButton button) {
    switch (button) {
        case Qt::LeftButton:
            return ui::PointerButton::Primary;
        case Qt::RightButton:
            return ui::PointerButton::Secondary;
        case Qt::MiddleButton:
            return ui::PointerButton::Middle;
        case Qt::BackButton:
            return ui::PointerButton::Extra1;
        case Qt::ForwardButton:
            return ui::PointerButton::Extra2;
        default:
            return std::nullopt;
    }
}

// The text a key typed, without control characters (Enter's "\r", Ctrl+K's "\v", Tab's "\t"):
// those keys are handled as keys.
std::string typed_text(const QString& text) {
    std::string out;
    for (const char32_t c : text.toUcs4()) {
        if (c < 0x20 || (c >= 0x7f && c <= 0x9f)) continue;
        out += QString::fromUcs4(&c, 1).toStdString();
    }
    return out;
}

// The character (code point) index of a UTF-16 index into `text`.
std::size_t char_index(const QString& text, int utf16_index) {
    const auto end = std::clamp<qsizetype>(utf16_index, 0, text.size());
    return static_cast<std::size_t>(QStringView(text).first(end).toUcs4().size());
}

std::vector<QString> local_files(const QMimeData& data) {
    std::vector<QString> files;
    if (!data.hasUrls()) return files;
    for (const QUrl& url : data.urls())
        if (url.isLocalFile()) files.push_back(url.toLocalFile());
    return files;
}

std::filesystem::path to_path(const QString& local) {
    // The file system's own bytes, which need not be UTF-8.
    return std::filesystem::path(QFile::encodeName(local).toStdString());
}

// The type of what a drag without files carries: a picture, else text; none for anything else.
std::optional<QString> data_type(const QMimeData& data) {
    for (const QString& format : data.formats())
        if (format.startsWith(QLatin1String("image/"))) return format;
    if (data.hasText()) return QStringLiteral("text/plain");
    return std::nullopt;
}

// What the clipboard holds, as a paste: its text and its picture.
ui::event::Paste clipboard_paste() {
    ui::event::Paste paste;
    const QClipboard* clipboard = QGuiApplication::clipboard();
    if (!clipboard) return paste;
    paste.text = clipboard->text().toStdString();
    if (const QMimeData* data = clipboard->mimeData(); data && data->hasImage()) {
        const QImage image = clipboard->image();
        if (!image.isNull()) paste.image = ui::qt::to_rgba(image);
    }
    return paste;
}

// What a drop without files carries, as bytes of its type.
std::optional<ui::DroppedFile> dropped_data(const QMimeData& data) {
    const auto type = data_type(data);
    if (!type) return std::nullopt;
    const QByteArray bytes =
        *type == QLatin1String("text/plain") ? data.text().toUtf8() : data.data(*type);
    return ui::DroppedFile{{}, {}, type->toStdString(), {bytes.begin(), bytes.end()}};
}

// How far the touch points lie from their centre, on average.
double spread(const std::vector<QPointF>& points) {
    QPointF centre;
    for (const QPointF& p : points) centre += p;
    centre /= static_cast<qreal>(points.size());
    double sum = 0.0;
    for (const QPointF& p : points) sum += std::hypot(p.x() - centre.x(), p.y() - centre.y());
    return sum / static_cast<double>(points.size());
}

Qt::CursorShape to_shape(ui::CursorIcon icon) {
    using I = ui::CursorIcon;
    switch (icon) {
        case I::Default:
            return Qt::ArrowCursor;
        case I::None:
            return Qt::BlankCursor;
        case I::PointingHand:
            return Qt::PointingHandCursor;
        case I::Text:
            return Qt::IBeamCursor;
        case I::Crosshair:
            return Qt::CrossCursor;
        case I::Wait:
            return Qt::WaitCursor;
        case I::Progress:
            return Qt::BusyCursor;
        case I::Help:
            return Qt::WhatsThisCursor;
        case I::Move:
            return Qt::SizeAllCursor;
        case I::Grab:
            return Qt::OpenHandCursor;
        case I::Grabbing:
            return Qt::ClosedHandCursor;
        case I::NotAllowed:
            return Qt::ForbiddenCursor;
        case I::ResizeHorizontal:
            return Qt::SizeHorCursor;
        case I::ResizeVertical:
            return Qt::SizeVerCursor;
        case I::ResizeNwSe:
            return Qt::SizeFDiagCursor;
        case I::ResizeNeSw:
            return Qt::SizeBDiagCursor;
        case I::ResizeColumn:
            return Qt::SplitHCursor;
        case I::ResizeRow:
            return Qt::SplitVCursor;
    }
    return Qt::ArrowCursor;
}

QSize logical_size(ui::Vec2 size) {
    return QSize(static_cast<int>(std::lround(size.x)), static_cast<int>(std::lround(size.y)));
}

QPoint logical_point(ui::Vec2 point) {
    return QPoint(static_cast<int>(std::lround(point.x)), static_cast<int>(std::lround(point.y)));
}

// A detached window the builder gives no size gets this one, in logical units.
constexpr ui::Vec2 default_detached_size{640.0f, 480.0f};

}  // namespace

std::optional<QUrl> openable_url(std::string_view text) {
    const QUrl url(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())),
                   QUrl::StrictMode);
    if (!url.isValid() || url.isRelative()) return std::nullopt;
    const QString scheme = url.scheme().toLower();
    if (scheme == QLatin1String("http") || scheme == QLatin1String("https")) {
        if (url.host().isEmpty()) return std::nullopt;
        return url;
    }
    if (scheme == QLatin1String("mailto") && !url.path().isEmpty()) return url;
    return std::nullopt;
}

// --- WakeBridge ---

int WakeBridge::event_type() {
    static const int type = QEvent::registerEventType();
    return type;
}

void WakeBridge::request(const ui::RepaintRequest& request) {
    // Detached windows are drawn inside the main window's frames, so every request is one for
    // that window.
    const auto delay = std::min<ui::Duration>(request.delay, longest_repaint_delay);
    const auto deadline = Clock::now() + delay;
    std::lock_guard lock(mutex_);
    if (!earliest_ || deadline < *earliest_) earliest_ = deadline;
    if (!target_ || posted_) return;
    posted_ = true;
    QCoreApplication::postEvent(target_, new QEvent(static_cast<QEvent::Type>(event_type())));
}

void WakeBridge::attach(QObject* target) {
    std::lock_guard lock(mutex_);
    target_ = target;
}

void WakeBridge::detach() {
    std::lock_guard lock(mutex_);
    target_ = nullptr;
}

std::optional<Clock::time_point> WakeBridge::take() {
    std::lock_guard lock(mutex_);
    posted_ = false;
    return std::exchange(earliest_, std::nullopt);
}

// --- ViewportWindow ---

ViewportWindow::ViewportWindow(ui::Context context, ui::ViewportId viewport, bool opengl,
                               ViewportWindow* root)
    : context_(std::move(context)),
      viewport_(viewport),
      opengl_(opengl),
      renderer_(std::make_unique<ui::qt::ShapeRenderer>()),
      textures_(std::make_unique<ui::qt::ManagedTextures>(context_.textures())),
      access_tree_(context_.access_tree(viewport)),
      root_(root) {
    setSurfaceType(opengl ? QSurface::OpenGLSurface : QSurface::RasterSurface);
    if (!opengl) store_ = std::make_unique<QBackingStore>(this);
    access_bridge_ = std::make_unique<ui::qt::AccessibilityBridge>(
        this, *access_tree_, [this] { schedule_frame_now(); });
    // The tree costs a little every frame: it is built only while assistive technology listens.
    access_active_ = access_bridge_->listening();
    context_.set_access_active(viewport_, access_active_);
    QObject::connect(this, &QWindow::windowTitleChanged, this, [this](const QString& title) {
        context_.set_access_label(viewport_, title.toStdString());
    });
    deadline_timer_.setSingleShot(true);
    deadline_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_timer_, &QTimer::timeout, this, [this] {
        deadline_.reset();
        schedule_frame_now();
    });
    bridge_->attach(this);
    if (root_) {
        opener_ = root_->opener_;
    } else {
        opener_ = [](const QUrl& url) { return QDesktopServices::openUrl(url); };
        context_.set_viewport_runner(
            [this](ui::Context&, const ui::ImmediateViewport& shown) { show_detached(shown); });
    }
}

ViewportWindow::~ViewportWindow() {
    if (!root_) {
        context_.set_viewport_runner({});
        detached_.clear();
    }
    // No request may reach a window that is going away.
    bridge_->detach();
    access_bridge_.reset();
    context_.set_access_active(viewport_, false);
    if (gl_) gl_->doneCurrent();
}

std::optional<StartFailure> ViewportWindow::init_opengl(const QSurfaceFormat& format) {
    gl_ = std::make_unique<QOpenGLContext>();
    gl_->setFormat(format);
    if (!gl_->create())
        return StartFailure{StartFailure::GlContext{"the OpenGL context could not be created"}};
    return std::nullopt;
}

void ViewportWindow::schedule_frame_now() {
    if (root_) {
        root_->schedule_frame_now();  // whose frames build this window's
        return;
    }
    if (frame_posted_ || finished_) return;
    frame_posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(frame_event_type())));
}

void ViewportWindow::schedule_frame_at(Clock::time_point deadline) {
    if (root_) {
        root_->schedule_frame_at(deadline);
        return;
    }
    const auto now = Clock::now();
    if (deadline <= now) {
        schedule_frame_now();
        return;
    }
    if (deadline_ && *deadline_ <= deadline) return;  // an earlier frame is already due
    deadline_ = deadline;
    const auto wait = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
    deadline_timer_.start(static_cast<int>(wait.count()));
}

void ViewportWindow::schedule_after(ui::Duration delay) {
    if (delay == ui::Duration::max()) return;
    schedule_frame_at(Clock::now() + std::min<ui::Duration>(delay, longest_repaint_delay));
}

bool ViewportWindow::event(QEvent* event) {
    const int type = event->type();
    if (type == frame_event_type()) {
        frame_posted_ = false;
        run_frame();
        return true;
    }
    if (type == WakeBridge::event_type()) {
        if (const auto deadline = bridge_->take()) schedule_frame_at(*deadline);
        return true;
    }
    if (type == QEvent::InputMethodQuery) {
        answer_input_method(static_cast<QInputMethodQueryEvent&>(*event));
        return true;
    }
    if (take_input(event)) {
        schedule_frame_now();
        return true;
    }
    switch (event->type()) {
        case QEvent::Close:
            // The frame decides: the application sees the request and may keep the window open.
            event->ignore();
            close_requested_ = true;
            pending_viewport_events_.push_back(ui::ViewportEvent::Close);
            schedule_frame_now();
            return true;
        case QEvent::FocusIn:
            pending_events_.emplace_back(ui::event::WindowFocused{true});
            schedule_frame_now();
            break;
        case QEvent::FocusOut:
            end_composition();
            pending_events_.emplace_back(ui::event::WindowFocused{false});
            schedule_frame_now();
            break;
        case QEvent::Expose:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::WindowStateChange:
        case QEvent::UpdateRequest:
            schedule_frame_now();
            break;
        default:
            break;
    }
    return QWindow::event(event);
}

ui::Vec2 ViewportWindow::points_of(QPointF position) const {
    return ui::Vec2{static_cast<float>(position.x()), static_cast<float>(position.y())} /
           context_.zoom_factor();
}

bool ViewportWindow::take_input(QEvent* event) {
    switch (event->type()) {
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
            take_key(static_cast<const QKeyEvent&>(*event));
            break;
        case QEvent::InputMethod:
            take_input_method(static_cast<const QInputMethodEvent&>(*event));
            break;
        case QEvent::MouseMove:
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::MouseButtonRelease:
            take_pointer(static_cast<const QMouseEvent&>(*event));
            break;
        case QEvent::Enter:
            pending_events_.emplace_back(
                ui::event::PointerMoved{points_of(static_cast<QEnterEvent&>(*event).position())});
            break;
        case QEvent::Leave:
            pending_events_.emplace_back(ui::event::PointerGone{});
            break;
        case QEvent::TouchBegin:
        case QEvent::TouchUpdate:
        case QEvent::TouchEnd:
        case QEvent::TouchCancel:
            take_touch(static_cast<QTouchEvent&>(*event));
            // Unaccepted touches come back as pointer events, which is how a finger clicks.
            return event->isAccepted();
        case QEvent::NativeGesture: {
            const auto& gesture = static_cast<const QNativeGestureEvent&>(*event);
            if (gesture.gestureType() != Qt::ZoomNativeGesture) return false;
            // The value is the change of scale since the previous step of the gesture.
            pending_events_.emplace_back(
                ui::event::Zoom{static_cast<float>(1.0 + gesture.value())});
            break;
        }
        case QEvent::DragEnter:
        case QEvent::DragMove:
        case QEvent::Drop:
            take_drag(static_cast<QDropEvent&>(*event));
            return event->isAccepted();  // a drag that carries nothing usable is refused
        case QEvent::DragLeave:
            pending_events_.emplace_back(ui::event::FilesHovered{});
            break;
        default:
            return false;
    }
    event->accept();
    return true;
}

void ViewportWindow::take_key(const QKeyEvent& event) {
    const bool pressed = event.type() == QEvent::KeyPress;
    if (pressed) {
        // The platform's clipboard keys arrive as what they mean, not as keys.
        if (event.matches(QKeySequence::Copy)) {
            pending_events_.emplace_back(ui::event::Copy{});
            return;
        }
        if (event.matches(QKeySequence::Cut)) {
            pending_events_.emplace_back(ui::event::Cut{});
            return;
        }
        if (event.matches(QKeySequence::Paste)) {
            pending_events_.emplace_back(clipboard_paste());
            return;
        }
    }
    const ui::Modifiers held = to_modifiers(event.modifiers());
    if (const auto key = to_key(event.key()))
        pending_events_.emplace_back(ui::event::Key{*key, pressed, event.isAutoRepeat(), held});
    // Ctrl, Alt and the logo key make shortcuts, not text.
    if (!pressed || held.ctrl || held.alt || held.meta) return;
    if (std::string text = typed_text(event.text()); !text.empty())
        pending_events_.emplace_back(ui::event::Text{std::move(text)});
}

void ViewportWindow::take_pointer(const QMouseEvent& event) {
    const ui::Vec2 pos = points_of(event.position());
    if (event.type() == QEvent::MouseMove) {
        pending_events_.emplace_back(ui::event::PointerMoved{pos});
        return;
    }
    const auto button = to_button(event.button());
    if (!button) return;
    // The toolkit counts double clicks itself; the system's double click is a press to it.
    const bool pressed = event.type() != QEvent::MouseButtonRelease;
    pending_events_.emplace_back(
        ui::event::PointerButton{pos, *button, pressed, to_modifiers(event.modifiers())});
}

void ViewportWindow::take_input_method(const QInputMethodEvent& event) {
    using Ime = ui::event::Ime;
    const QString& commit = event.commitString();
    const QString& preedit = event.preeditString();
    if (!commit.isEmpty()) {
        if (composing_) {
            pending_events_.emplace_back(Ime{Ime::Kind::Commit, commit.toStdString(), {}});
        } else if (std::string text = typed_text(commit); !text.empty()) {
            // A dead key or a compose sequence: plain typing as far as the toolkit is concerned.
            pending_events_.emplace_back(ui::event::Text{std::move(text)});
        }
    }
    if (preedit.isEmpty()) {
        if (composing_ && commit.isEmpty())
            pending_events_.emplace_back(Ime{Ime::Kind::Preedit, {}, {}});  // cancelled
        end_composition();
        return;
    }
    if (!composing_) {
        composing_ = true;
        pending_events_.emplace_back(Ime{Ime::Kind::Enabled, {}, {}});
    }
    std::optional<ui::CharRange> cursor;
    for (const QInputMethodEvent::Attribute& attribute : event.attributes()) {
        // A cursor of length zero is one the input method wants hidden.
        if (attribute.type == QInputMethodEvent::Cursor && attribute.length != 0) {
            const std::size_t at = char_index(preedit, attribute.start);
            cursor = ui::CharRange{at, at};
        }
    }
    pending_events_.emplace_back(Ime{Ime::Kind::Preedit, preedit.toStdString(), cursor});
}

void ViewportWindow::answer_input_method(QInputMethodQueryEvent& query) const {
    // The window takes composed text only while a frame edits text; elsewhere keys stay keys.
    query.setValue(Qt::ImEnabled, ime_.has_value());
    query.setValue(Qt::ImHints, static_cast<int>(Qt::ImhNone));
    const float zoom = context_.zoom_factor();
    query.setValue(Qt::ImCursorRectangle, ime_ ? to_logical(ime_->cursor_rect, zoom) : QRectF());
    query.setValue(Qt::ImInputItemClipRectangle, ime_ ? to_logical(ime_->rect, zoom) : QRectF());
    query.accept();
}

void ViewportWindow::follow_ime(const std::optional<ui::ImeOutput>& ime) {
    // The same rectangles in points lie elsewhere in pixels after a zoom.
    const float zoom = context_.zoom_factor();
    if (ime == ime_ && (!ime || zoom == ime_zoom_)) return;
    const bool started = ime && !ime_;
    const bool ended = !ime && ime_;
    ime_ = ime;
    ime_zoom_ = zoom;
    QInputMethod* method = QGuiApplication::inputMethod();
    if (!method) return;
    // Qt asks only the focus window; another window's answers wait until it has the keyboard.
    const Qt::InputMethodQueries where = Qt::ImCursorRectangle | Qt::ImInputItemClipRectangle;
    method->update(started || ended ? where | Qt::ImEnabled : where);
    // The on-screen keyboard belongs to the window with the keyboard focus.
    if (QGuiApplication::focusWindow() != this) return;
    if (started) method->show();
    if (ended) method->hide();
}

void ViewportWindow::end_composition() {
    if (!composing_) return;
    composing_ = false;
    pending_events_.emplace_back(ui::event::Ime{ui::event::Ime::Kind::Disabled, {}, {}});
}

void ViewportWindow::take_touch(QTouchEvent& event) {
    std::vector<TouchPoint> now;
    // For a window the scene is the window, so the scene position is the window position.
    for (const QEventPoint& point : event.points())
        if (point.state() != QEventPoint::State::Released)
            now.push_back({point.id(), point.scenePosition()});
    std::sort(now.begin(), now.end(),
              [](const TouchPoint& a, const TouchPoint& b) { return a.id < b.id; });
    // A pinch needs two fingers on the screen now and before, the same ones.
    const auto same_finger = [](const TouchPoint& a, const TouchPoint& b) { return a.id == b.id; };
    const bool pinch = now.size() >= 2 && now.size() == touch_points_.size() &&
                       std::equal(now.begin(), now.end(), touch_points_.begin(), same_finger);
    if (pinch) {
        std::vector<QPointF> before;
        std::vector<QPointF> after;
        for (std::size_t i = 0; i < now.size(); ++i) {
            before.push_back(touch_points_[i].position);
            after.push_back(now[i].position);
        }
        const double from = spread(before);
        const double to = spread(after);
        if (from > 0.0 && to > 0.0 && from != to)
            pending_events_.emplace_back(ui::event::Zoom{static_cast<float>(to / from)});
    }
    const bool several = now.size() >= 2;
    touch_points_ = std::move(now);
    if (event.type() == QEvent::TouchEnd || event.type() == QEvent::TouchCancel)
        touch_points_.clear();
    // Several fingers pinch; one finger is left to become a pointer.
    event.setAccepted(several);
}

void ViewportWindow::take_drag(QDropEvent& event) {
    const QMimeData* data = event.mimeData();
    if (!data) {
        event.ignore();
        return;
    }
    const std::vector<QString> files = local_files(*data);
    const auto type = data_type(*data);
    if (files.empty() && !type) {
        event.ignore();  // nothing the interface could take
        return;
    }
    if (event.type() == QEvent::Drop) {
        ui::event::FilesDropped dropped;
        for (const QString& file : files)
            dropped.files.push_back(ui::DroppedFile{to_path(file),
                                                    QFileInfo(file).fileName().toStdString(),
                                                    ui::qt::mime_by_name(file),
                                                    {}});
        if (files.empty()) {
            if (auto item = dropped_data(*data)) dropped.files.push_back(std::move(*item));
        }
        if (!dropped.files.empty()) pending_events_.emplace_back(std::move(dropped));
        event.acceptProposedAction();
        return;
    }
    pending_events_.emplace_back(ui::event::PointerMoved{points_of(event.position())});
    if (event.type() == QEvent::DragEnter) {
        ui::event::FilesHovered hovered;
        for (const QString& file : files)
            hovered.files.push_back(ui::HoveredFile{to_path(file), ui::qt::mime_by_name(file)});
        if (files.empty()) hovered.files.push_back(ui::HoveredFile{{}, type->toStdString()});
        pending_events_.emplace_back(std::move(hovered));
    }
    event.acceptProposedAction();
}

void ViewportWindow::wheelEvent(QWheelEvent* event) {
    ui::event::MouseWheel wheel;
    wheel.modifiers = to_modifiers(event->modifiers());
    const QPoint pixels = event->pixelDelta();
    if (!pixels.isNull()) {
        wheel.unit = ui::MouseWheelUnit::Point;
        wheel.delta = ui::Vec2{static_cast<float>(pixels.x()), static_cast<float>(pixels.y())} /
                      context_.zoom_factor();
    } else {
        // One notch of an ordinary wheel is 120 eighths of a degree.
        const QPoint angle = event->angleDelta();
        wheel.unit = ui::MouseWheelUnit::Line;
        wheel.delta = {static_cast<float>(angle.x()) / 120.0f,
                       static_cast<float>(angle.y()) / 120.0f};
    }
    pending_events_.emplace_back(wheel);
    event->accept();
    schedule_frame_now();
}

ui::ViewportInfo ViewportWindow::info_now() const {
    const float zoom = context_.zoom_factor();
    ui::ViewportInfo info;
    info.native_pixels_per_point = static_cast<float>(devicePixelRatio());
    info.inner_rect = to_points(geometry(), zoom);
    info.outer_rect = to_points(frameGeometry(), zoom);
    const Qt::WindowStates states = windowStates();
    info.minimized = states.testFlag(Qt::WindowMinimized);
    info.maximized = states.testFlag(Qt::WindowMaximized);
    info.fullscreen = states.testFlag(Qt::WindowFullScreen);
    info.focused = isActive();
    // The platform's palette follows the desktop's colour scheme; a dark window colour means a
    // dark desktop.
    const int lightness = QGuiApplication::palette().color(QPalette::Window).lightness();
    info.system_theme = lightness < 128 ? ui::Theme::Dark : ui::Theme::Light;
    return info;
}

ui::RawInput ViewportWindow::gather_input() {
    const float zoom = context_.zoom_factor();
    ui::ViewportInfo info = info_now();
    info.events = std::exchange(pending_viewport_events_, {});

    ui::RawInput input;
    input.viewport_id = viewport_;
    input.time = input_time();
    input.screen_rect = ui::Rect{
        {0.0f, 0.0f}, ui::Vec2{static_cast<float>(width()), static_cast<float>(height())} / zoom};
    input.events = std::exchange(pending_events_, {});
    input.modifiers = to_modifiers(QGuiApplication::keyboardModifiers());
    input.viewports.emplace(viewport_, std::move(info));
    add_detached_infos(input);
    return input;
}

void ViewportWindow::add_detached_infos(ui::RawInput& input) const {
    const ViewportWindow& root = root_ ? *root_ : *this;
    if (root_) input.viewports.emplace(root.viewport_, root.info_now());
    for (const auto& [viewport, detached] : root.detached_)
        if (detached.window.get() != this)
            input.viewports.emplace(viewport, detached.window->info_now());
}

void ViewportWindow::follow_access() {
    if (const bool wanted = access_bridge_->listening(); wanted != access_active_) {
        access_active_ = wanted;
        context_.set_access_active(viewport_, wanted);
    }
}

void ViewportWindow::run_frame() {
    if (finished_ || !app_) return;

    // A close asked for while this frame runs is for the next frame to see.
    const bool close_pending = std::exchange(close_requested_, false);
    follow_access();
    for (auto& [viewport, detached] : detached_) detached.shown = false;
    ui::RawInput input = gather_input();
    app_->raw_input_hook(context_, input);
    const ui::FrameOutput output = context_.run(std::move(input), [&](ui::Context& context) {
        app_->logic(context, Frame{.native_window = this, .uses_opengl = opengl_});
        app_->ui(context);
    });

    const auto now = Clock::now();
    if (now - last_save_ >= app_->auto_save_interval()) {
        last_save_ = now;
        app_->save();
    }

    Applied applied = take_output(output);
    close_unshown();

    paint_and_answer(std::move(applied.screenshots), output.shapes);
    if (failure_) return;
    if (applied.close || (close_pending && !applied.cancel_close)) finish();
}

ViewportWindow::Applied ViewportWindow::take_output(const ui::FrameOutput& output) {
    if (output.access) access_bridge_->publish(output.access, context_.zoom_factor());
    Applied applied;
    for (const auto& [viewport, out] : output.viewport_output) {
        if (viewport == viewport_) {
            for (const auto& command : out.commands) apply(command, applied);
            follow_ime(out.ime);
        } else if (!out.commands.empty()) {
            route(viewport, out.commands);
        }
        schedule_after(out.repaint_delay);
    }
    apply_platform(output.platform);
    return applied;
}

void ViewportWindow::route(ui::ViewportId viewport,
                           const std::vector<ui::ViewportCommand>& commands) {
    ViewportWindow& root = root_ ? *root_ : *this;
    if (ViewportWindow* target = root.detached(viewport)) {
        target->apply_from_outside(commands);
        return;
    }
    if (root_) {
        // A detached window's frame is built inside the root's, which is still being built: the
        // root's frame takes its own commands, and a window that frame shows later takes its.
        for (const auto& command : commands) context_.send_viewport_cmd_to(viewport, command);
        return;
    }
    corvana_runtime::log::debug("zorvane_shell::window",
                                "no native window for viewport {}; commands dropped",
                                viewport.value);
}

void ViewportWindow::apply_from_outside(const std::vector<ui::ViewportCommand>& commands) {
    Applied applied;
    for (const auto& command : commands) apply(command, applied);
    if (applied.close) closing_ = true;
    if (!applied.screenshots.empty()) {
        // The picture is taken when the window's next frame paints.
        screenshots_wanted_.insert(screenshots_wanted_.end(), applied.screenshots.begin(),
                                   applied.screenshots.end());
        schedule_frame_now();
    }
}

void ViewportWindow::apply_platform(const ui::PlatformOutput& platform) {
    if (platform.cursor_icon != cursor_) {
        cursor_ = platform.cursor_icon;
        if (cursor_ == ui::CursorIcon::Default)
            unsetCursor();
        else
            setCursor(QCursor(to_shape(cursor_)));
    }
    for (const auto& command : platform.commands) {
        if (const auto* copy = std::get_if<ui::output_command::CopyText>(&command)) {
            if (QClipboard* clipboard = QGuiApplication::clipboard())
                clipboard->setText(QString::fromStdString(copy->text));
        } else if (const auto* link = std::get_if<ui::OpenUrl>(&command)) {
            open_link(*link);
        }
    }
}

void ViewportWindow::open_link(const ui::OpenUrl& link) const {
    // Links come from messages: only web and mail links reach the opener, and only as links.
    const std::optional<QUrl> url = openable_url(link.url);
    if (!url) {
        // Not even the scheme is logged: the text may be anything a message held.
        corvana_runtime::log::warn("zorvane_shell::window",
                                   "a link that is no web or mail link was not opened");
        return;
    }
    if (!opener_ || !opener_(*url))
        corvana_runtime::log::warn("zorvane_shell::window", "the system could not open a {} link",
                                   url->scheme().toStdString());
}

// --- detached windows ---

ViewportWindow* ViewportWindow::detached(ui::ViewportId viewport) const {
    const auto found = detached_.find(viewport);
    return found == detached_.end() ? nullptr : found->second.window.get();
}

void ViewportWindow::show_detached(const ui::ImmediateViewport& shown) {
    Detached* entry = nullptr;
    if (const auto found = detached_.find(shown.id); found != detached_.end()) {
        entry = &found->second;
        entry->window->follow_builder(entry->builder, shown.builder);
        entry->builder = shown.builder;
    } else {
        std::unique_ptr<ViewportWindow> window = open_detached(shown.id, shown.builder);
        if (!window) return;
        // Map nodes stay put: a window shown from inside this one's frame adds its own.
        entry = &detached_.emplace(shown.id, Detached{std::move(window), shown.builder, false})
                     .first->second;
    }
    entry->shown = true;
    ViewportWindow& window = *entry->window;
    if (window.closing_ || window.finished_) return;  // goes after this frame
    window.run_nested(shown.ui);
}

std::unique_ptr<ViewportWindow> ViewportWindow::open_detached(ui::ViewportId viewport,
                                                              const ui::ViewportBuilder& builder) {
    auto window = std::make_unique<ViewportWindow>(context_, viewport, opengl_, this);
    if (opengl_) window->setFormat(format());
    window->setTitle(QString::fromStdString(builder.title));
    if (builder.min_inner_size) window->setMinimumSize(logical_size(*builder.min_inner_size));
    window->resize(logical_size(builder.inner_size.value_or(default_detached_size)));
    if (builder.position && can_place()) window->setFramePosition(logical_point(*builder.position));
    window->create();
    if (!window->handle()) {
        corvana_runtime::log::error("zorvane_shell::window",
                                    "the native window of viewport {} could not be created",
                                    viewport.value);
        return nullptr;
    }
    if (opengl_) {
        if (const auto failure = window->init_opengl(format())) {
            corvana_runtime::log::error("zorvane_shell::window", "viewport {}: {}", viewport.value,
                                        *failure);
            return nullptr;
        }
    }
    if (builder.maximized)
        window->showMaximized();
    else
        window->show();
    return window;
}

void ViewportWindow::follow_builder(const ui::ViewportBuilder& before,
                                    const ui::ViewportBuilder& now) {
    if (now.title != before.title) setTitle(QString::fromStdString(now.title));
    if (now.min_inner_size != before.min_inner_size)
        setMinimumSize(now.min_inner_size ? logical_size(*now.min_inner_size) : QSize(0, 0));
    if (now.inner_size != before.inner_size && now.inner_size)
        resize(logical_size(*now.inner_size));
    if (now.position != before.position && now.position && can_place())
        setFramePosition(logical_point(*now.position));
    if (now.maximized != before.maximized) {
        if (now.maximized)
            showMaximized();
        else
            showNormal();
    }
}

void ViewportWindow::close_unshown() {
    for (auto it = detached_.begin(); it != detached_.end();) {
        const ViewportWindow& window = *it->second.window;
        if (it->second.shown && !window.closing_ && !window.finished_) {
            ++it;
            continue;
        }
        const ui::ViewportId viewport = it->first;
        it->second.window->hide();
        it = detached_.erase(it);
        context_.with_memory(
            [viewport](ui::IdMemory& memory) { memory.forget_viewport(viewport); });
    }
}

void ViewportWindow::run_nested(const std::function<void(ui::Context&)>& ui) {
    follow_access();
    const ui::FrameOutput output = context_.run(gather_input(), ui);
    Applied applied = take_output(output);
    // The window goes after the root's frame; until then it shows this frame.
    if (applied.close) closing_ = true;
    paint_and_answer(std::move(applied.screenshots), output.shapes);
}

void ViewportWindow::paint_and_answer(std::vector<ui::UserData> requests,
                                      const ui::FrameShapes& shapes) {
    requests.insert(requests.end(), screenshots_wanted_.begin(), screenshots_wanted_.end());
    screenshots_wanted_.clear();
    auto picture = paint(shapes, !requests.empty());
    if (failure_ || !picture) return;
    for (ui::UserData& data : requests)
        pending_events_.emplace_back(ui::event::Screenshot{viewport_, *picture, std::move(data)});
    schedule_frame_now();
}

void ViewportWindow::apply(const ui::ViewportCommand& command, Applied& applied) {
    const float zoom = context_.zoom_factor();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            namespace cmd = ui::viewport_command;
            if constexpr (std::is_same_v<C, cmd::OuterPosition>) {
                if (can_place()) setFramePosition(logical_point(c.position * zoom));
            } else if constexpr (std::is_same_v<C, cmd::InnerSize>) {
                resize(logical_size(c.size * zoom));
            } else if constexpr (std::is_same_v<C, cmd::MinInnerSize>) {
                setMinimumSize(logical_size(c.size * zoom));
            } else if constexpr (std::is_same_v<C, cmd::Title>) {
                setTitle(QString::fromStdString(c.title));
            } else if constexpr (std::is_same_v<C, cmd::Minimized>) {
                if (c.minimized)
                    showMinimized();
                else
                    showNormal();
            } else if constexpr (std::is_same_v<C, cmd::Maximized>) {
                if (c.maximized)
                    showMaximized();
                else
                    showNormal();
            } else if constexpr (std::is_same_v<C, cmd::Focus>) {
                raise();
                requestActivate();
            } else if constexpr (std::is_same_v<C, cmd::Close>) {
                applied.close = true;
            } else if constexpr (std::is_same_v<C, cmd::CancelClose>) {
                applied.cancel_close = true;
            } else if constexpr (std::is_same_v<C, cmd::Screenshot>) {
                applied.screenshots.push_back(c.user_data);
            }
        },
        command);
}

float ViewportWindow::pixels_per_point() const {
    return static_cast<float>(devicePixelRatio()) * context_.zoom_factor();
}

void ViewportWindow::paint_on(QPaintDevice& device, const ui::FrameShapes& shapes) {
    QPainter painter(&device);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    // A detached window has the main window's background.
    const WindowApp* app = root_ ? root_->app_ : app_;
    const ui::Color32 clear = app ? app->clear_color() : ui::default_clear_color;
    painter.fillRect(QRect(QPoint(), size()), ui::qt::to_qcolor(clear));
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    renderer_->paint(painter, shapes, pixels_per_point(), *textures_, ui::qt::LaidOutText());
}

std::optional<ui::RgbaImage> ViewportWindow::paint(const ui::FrameShapes& shapes, bool screenshot) {
    if (!isExposed()) {
        if (!screenshot) return std::nullopt;
        // Nothing is on screen; the picture is what would be.
        QImage image(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(devicePixelRatio());
        paint_on(image, shapes);
        return ui::qt::to_rgba(image);
    }
    return opengl_ ? paint_opengl(shapes, screenshot) : paint_raster(shapes, screenshot);
}

std::optional<ui::RgbaImage> ViewportWindow::paint_opengl(const ui::FrameShapes& shapes,
                                                          bool screenshot) {
    if (!gl_->makeCurrent(this)) {
        fail(StartFailure{
            StartFailure::GlContext{"the OpenGL context could not be made current on the window"}});
        return std::nullopt;
    }
    const qreal scale = devicePixelRatio();
    const QSize pixels = size() * scale;
    {
        QOpenGLPaintDevice device(pixels);
        device.setDevicePixelRatio(scale);
        paint_on(device, shapes);
    }
    std::optional<ui::RgbaImage> picture;
    if (screenshot) {
        QImage image(pixels, QImage::Format_RGBA8888_Premultiplied);
        QOpenGLFunctions* gl = gl_->functions();
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                         image.bits());
        // OpenGL counts rows from the bottom.
        picture = ui::qt::to_rgba(image.mirrored());
    }
    gl_->swapBuffers(this);
    return picture;
}

std::optional<ui::RgbaImage> ViewportWindow::paint_raster(const ui::FrameShapes& shapes,
                                                          bool screenshot) {
    const QRect area(QPoint(), size());
    if (store_->size() != size()) store_->resize(size());
    store_->beginPaint(area);
    QPaintDevice* device = store_->paintDevice();
    paint_on(*device, shapes);
    std::optional<ui::RgbaImage> picture;
    if (screenshot) {
        if (const auto* image = dynamic_cast<const QImage*>(device)) {
            picture = ui::qt::to_rgba(*image);
        } else {
            // A backing store that is no image: the same frame painted once more off screen.
            QImage copy(size() * devicePixelRatio(), QImage::Format_ARGB32_Premultiplied);
            copy.setDevicePixelRatio(devicePixelRatio());
            paint_on(copy, shapes);
            picture = ui::qt::to_rgba(copy);
        }
    }
    store_->endPaint();
    store_->flush(area);
    return picture;
}

void ViewportWindow::finish() {
    if (finished_) return;
    finished_ = true;
    deadline_timer_.stop();
    // Detached windows go with the main window.
    detached_.clear();
    if (on_finished_) on_finished_();
}

void ViewportWindow::fail(StartFailure failure) {
    corvana_runtime::log::error("zorvane_shell::window", "{}", failure);
    failure_ = std::move(failure);
    finish();
}

bool ViewportWindow::can_place() const {
    return platform_places_windows();
}

bool ViewportWindow::minimized() const {
    return windowStates().testFlag(Qt::WindowMinimized);
}

std::optional<PixelRect> ViewportWindow::outer_rect() const {
    if (!handle()) return std::nullopt;
    return to_pixels(frameGeometry(), devicePixelRatio());
}

std::optional<PixelRect> ViewportWindow::primary_monitor() const {
    const QScreen* primary = QGuiApplication::primaryScreen();
    if (!primary) return std::nullopt;
    return screen_pixels(primary);
}

std::optional<std::vector<PixelRect>> ViewportWindow::monitors() const {
    const auto screens = QGuiApplication::screens();
    if (screens.isEmpty()) return std::nullopt;
    std::vector<PixelRect> out;
    out.reserve(static_cast<std::size_t>(screens.size()));
    for (const QScreen* screen : screens) out.push_back(screen_pixels(screen));
    return out;
}

}  // namespace zorvane_shell::qt
