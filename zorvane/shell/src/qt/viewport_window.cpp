#include "viewport_window.hpp"

#include <algorithm>
#include <cmath>
#include <cstring>

#include <QCloseEvent>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QImage>
#include <QOpenGLFunctions>
#include <QOpenGLPaintDevice>
#include <QPainter>
#include <QScreen>
#include <QWheelEvent>

#include "corvana_runtime/log.hpp"
#include "corvana_runtime/time.hpp"
#include "gui_application.hpp"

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

QColor to_qcolor(ui::Color32 color) {
    return QColor(color.r, color.g, color.b, color.a);
}

// Straight RGBA bytes of `image`, rows top to bottom.
ui::RgbaImage to_rgba(const QImage& image) {
    const QImage straight = image.convertToFormat(QImage::Format_RGBA8888);
    ui::RgbaImage out{static_cast<std::uint32_t>(straight.width()),
                      static_cast<std::uint32_t>(straight.height()),
                      {}};
    out.pixels.resize(std::size_t{out.width} * out.height * 4);
    for (int row = 0; row < straight.height(); ++row)
        std::memcpy(out.pixels.data() + std::size_t(row) * out.width * 4,
                    straight.constScanLine(row), std::size_t{out.width} * 4);
    return out;
}

}  // namespace

// --- WakeBridge ---

int WakeBridge::event_type() {
    static const int type = QEvent::registerEventType();
    return type;
}

void WakeBridge::request(const ui::RepaintRequest& request) {
    // Every viewport is drawn inside the main window's frame for now, so every request is one
    // for that window.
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

ViewportWindow::ViewportWindow(ui::Context context, ui::ViewportId viewport, bool opengl)
    : context_(std::move(context)), viewport_(viewport), opengl_(opengl) {
    setSurfaceType(opengl ? QSurface::OpenGLSurface : QSurface::RasterSurface);
    if (!opengl) store_ = std::make_unique<QBackingStore>(this);
    deadline_timer_.setSingleShot(true);
    deadline_timer_.setTimerType(Qt::PreciseTimer);
    QObject::connect(&deadline_timer_, &QTimer::timeout, this, [this] {
        deadline_.reset();
        schedule_frame_now();
    });
    bridge_->attach(this);
}

ViewportWindow::~ViewportWindow() {
    // No request may reach a window that is going away.
    bridge_->detach();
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
    if (frame_posted_ || finished_) return;
    frame_posted_ = true;
    QCoreApplication::postEvent(this, new QEvent(static_cast<QEvent::Type>(frame_event_type())));
}

void ViewportWindow::schedule_frame_at(Clock::time_point deadline) {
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
    switch (event->type()) {
        case QEvent::Close:
            // The frame decides: the application sees the request and may keep the window open.
            event->ignore();
            close_requested_ = true;
            pending_viewport_events_.push_back(ui::ViewportEvent::Close);
            schedule_frame_now();
            return true;
        case QEvent::Expose:
        case QEvent::Resize:
        case QEvent::Move:
        case QEvent::WindowStateChange:
        case QEvent::FocusIn:
        case QEvent::FocusOut:
        case QEvent::UpdateRequest:
            schedule_frame_now();
            break;
        default:
            break;
    }
    return QWindow::event(event);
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

ui::RawInput ViewportWindow::gather_input() {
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
    info.events = std::exchange(pending_viewport_events_, {});

    ui::RawInput input;
    input.viewport_id = viewport_;
    input.time = input_time();
    input.screen_rect = ui::Rect{
        {0.0f, 0.0f}, ui::Vec2{static_cast<float>(width()), static_cast<float>(height())} / zoom};
    input.events = std::exchange(pending_events_, {});
    input.modifiers = to_modifiers(QGuiApplication::keyboardModifiers());
    input.viewports.emplace(viewport_, std::move(info));
    return input;
}

void ViewportWindow::run_frame() {
    if (finished_ || !app_) return;

    // A close asked for while this frame runs is for the next frame to see.
    const bool close_pending = std::exchange(close_requested_, false);
    ui::RawInput input = gather_input();
    app_->raw_input_hook(context_, input);
    context_.begin_frame(std::move(input));
    app_->logic(context_, Frame{.native_window = this, .uses_opengl = opengl_});
    app_->ui(context_);
    const ui::FrameOutput output = context_.end_frame();

    const auto now = Clock::now();
    if (now - last_save_ >= app_->auto_save_interval()) {
        last_save_ = now;
        app_->save();
    }

    bool close = false;
    bool cancel_close = false;
    bool screenshot = false;
    for (const auto& [viewport, out] : output.viewport_output) {
        if (viewport == viewport_) {
            for (const auto& command : out.commands)
                apply(command, close, cancel_close, screenshot);
        } else if (!out.commands.empty()) {
            corvana_runtime::log::debug("zorvane_shell::window",
                                        "no native window for viewport {}; commands dropped",
                                        viewport.value);
        }
        schedule_after(out.repaint_delay);
    }

    auto picture = paint(screenshot);
    if (failure_) return;
    if (picture) {
        pending_events_.emplace_back(ui::event::Screenshot{viewport_, std::move(*picture)});
        schedule_frame_now();
    }
    if (close || (close_pending && !cancel_close)) finish();
}

void ViewportWindow::apply(const ui::ViewportCommand& command, bool& close, bool& cancel_close,
                           bool& screenshot) {
    const float zoom = context_.zoom_factor();
    std::visit(
        [&](const auto& c) {
            using C = std::decay_t<decltype(c)>;
            namespace cmd = ui::viewport_command;
            if constexpr (std::is_same_v<C, cmd::OuterPosition>) {
                if (can_place())
                    setFramePosition(QPoint(static_cast<int>(std::lround(c.position.x * zoom)),
                                            static_cast<int>(std::lround(c.position.y * zoom))));
            } else if constexpr (std::is_same_v<C, cmd::InnerSize>) {
                resize(QSize(static_cast<int>(std::lround(c.size.x * zoom)),
                             static_cast<int>(std::lround(c.size.y * zoom))));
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
                close = true;
            } else if constexpr (std::is_same_v<C, cmd::CancelClose>) {
                cancel_close = true;
            } else if constexpr (std::is_same_v<C, cmd::Screenshot>) {
                screenshot = true;
            }
        },
        command);
}

std::optional<ui::RgbaImage> ViewportWindow::paint(bool screenshot) {
    if (!isExposed()) {
        if (!screenshot) return std::nullopt;
        // Nothing is on screen; the picture is what would be.
        QImage image(size() * devicePixelRatio(), QImage::Format_RGBA8888_Premultiplied);
        image.fill(to_qcolor(app_->clear_color()));
        return to_rgba(image);
    }
    return opengl_ ? paint_opengl(screenshot) : paint_raster(screenshot);
}

std::optional<ui::RgbaImage> ViewportWindow::paint_opengl(bool screenshot) {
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
        QPainter painter(&device);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(QRect(QPoint(), size()), to_qcolor(app_->clear_color()));
    }
    std::optional<ui::RgbaImage> picture;
    if (screenshot) {
        QImage image(pixels, QImage::Format_RGBA8888_Premultiplied);
        QOpenGLFunctions* gl = gl_->functions();
        gl->glPixelStorei(GL_PACK_ALIGNMENT, 4);
        gl->glReadPixels(0, 0, pixels.width(), pixels.height(), GL_RGBA, GL_UNSIGNED_BYTE,
                         image.bits());
        // OpenGL counts rows from the bottom.
        picture = to_rgba(image.mirrored());
    }
    gl_->swapBuffers(this);
    return picture;
}

std::optional<ui::RgbaImage> ViewportWindow::paint_raster(bool screenshot) {
    const QRect area(QPoint(), size());
    if (store_->size() != size()) store_->resize(size());
    store_->beginPaint(area);
    QPaintDevice* device = store_->paintDevice();
    {
        QPainter painter(device);
        painter.setCompositionMode(QPainter::CompositionMode_Source);
        painter.fillRect(area, to_qcolor(app_->clear_color()));
    }
    std::optional<ui::RgbaImage> picture;
    if (screenshot) {
        if (const auto* image = dynamic_cast<const QImage*>(device)) {
            picture = to_rgba(*image);
        } else {
            QImage copy(size() * devicePixelRatio(), QImage::Format_RGBA8888_Premultiplied);
            copy.fill(to_qcolor(app_->clear_color()));
            picture = to_rgba(copy);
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
