#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <QAccessible>
#include <QBackingStore>
#include <QEvent>
#include <QOpenGLContext>
#include <QTimer>
#include <QWindow>

#include "zorvane_shell/frame.hpp"
#include "zorvane_shell/start_failure.hpp"
#include "zorvane_shell/window_app.hpp"
#include "zorvane_ui/context.hpp"

class QDropEvent;
class QInputMethodQueryEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMouseEvent;
class QTouchEvent;

namespace zorvane_ui::qt {
class AccessibilityBridge;
class ManagedTextures;
class ShapeRenderer;
}  // namespace zorvane_ui::qt

namespace zorvane_shell::qt {

using Clock = std::chrono::steady_clock;

// Carries repaint requests from any thread to a window on the event-loop thread. Requests are
// merged: however many arrive before the window looks, it sees the earliest deadline once.
class WakeBridge {
  public:
    void request(const zorvane_ui::RepaintRequest& request);
    void attach(QObject* target);
    void detach();
    // The earliest deadline asked for since the last call.
    std::optional<Clock::time_point> take();

    static int event_type();

  private:
    std::mutex mutex_;
    QObject* target_ = nullptr;
    std::optional<Clock::time_point> earliest_;
    bool posted_ = false;
};

// One native window of the toolkit. It runs a frame only when there is a reason: input, a
// window-system change, a due repaint deadline or a repaint request from any thread. It paints
// each frame's shapes, shows its accessibility tree to assistive technology (building one only
// while some listens) and tells the input method where text is being edited.
class ViewportWindow final : public QWindow,
                             public NativeWindow,
                             private QAccessible::ActivationObserver {
  public:
    ViewportWindow(zorvane_ui::Context context, zorvane_ui::ViewportId viewport, bool opengl);
    ~ViewportWindow() override;

    // Makes the OpenGL context for the created window; a failure is a start failure.
    std::optional<StartFailure> init_opengl(const QSurfaceFormat& format);

    void set_app(WindowApp* app) { app_ = app; }
    void set_on_finished(std::function<void()> on_finished) {
        on_finished_ = std::move(on_finished);
    }
    const std::shared_ptr<WakeBridge>& bridge() const { return bridge_; }
    const std::optional<StartFailure>& failure() const { return failure_; }

    void schedule_frame_now();

    // NativeWindow
    bool can_place() const override;
    bool minimized() const override;
    std::optional<PixelRect> outer_rect() const override;
    std::optional<PixelRect> primary_monitor() const override;
    std::optional<std::vector<PixelRect>> monitors() const override;

  protected:
    bool event(QEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;

  private:
    // Turns what the window system sends into the toolkit's input events; false for an event
    // that is none of the window's input.
    bool take_input(QEvent* event);
    void take_key(const QKeyEvent& event);
    void take_pointer(const QMouseEvent& event);
    void take_input_method(const QInputMethodEvent& event);
    void take_touch(QTouchEvent& event);
    void take_drag(QDropEvent& event);
    void end_composition();
    void answer_input_method(QInputMethodQueryEvent& query) const;
    // Tells the input method of the text input the frame asked for, or that it ended.
    void follow_ime(const std::optional<zorvane_ui::ImeOutput>& ime);
    void accessibilityActiveChanged(bool active) override;
    zorvane_ui::Vec2 points_of(QPointF position) const;

    void schedule_frame_at(Clock::time_point deadline);
    void schedule_after(zorvane_ui::Duration delay);
    void run_frame();
    float pixels_per_point() const;
    zorvane_ui::RawInput gather_input();
    void apply(const zorvane_ui::ViewportCommand& command, bool& close, bool& cancel_close,
               bool& screenshot);
    // Paints the frame; returns the picture of it when `screenshot` is set.
    std::optional<zorvane_ui::RgbaImage> paint(const zorvane_ui::FrameShapes& shapes,
                                               bool screenshot);
    std::optional<zorvane_ui::RgbaImage> paint_opengl(const zorvane_ui::FrameShapes& shapes,
                                                      bool screenshot);
    std::optional<zorvane_ui::RgbaImage> paint_raster(const zorvane_ui::FrameShapes& shapes,
                                                      bool screenshot);
    // The clear colour, then the shapes, on a device of the window's size.
    void paint_on(QPaintDevice& device, const zorvane_ui::FrameShapes& shapes);
    void finish();
    void fail(StartFailure failure);

    zorvane_ui::Context context_;
    zorvane_ui::ViewportId viewport_;
    bool opengl_;
    std::unique_ptr<QOpenGLContext> gl_;
    std::unique_ptr<QBackingStore> store_;
    std::unique_ptr<zorvane_ui::qt::ShapeRenderer> renderer_;
    std::unique_ptr<zorvane_ui::qt::ManagedTextures> textures_;
    WindowApp* app_ = nullptr;
    std::function<void()> on_finished_;
    std::shared_ptr<WakeBridge> bridge_ = std::make_shared<WakeBridge>();

    QTimer deadline_timer_;
    std::optional<Clock::time_point> deadline_;
    bool frame_posted_ = false;
    bool close_requested_ = false;
    bool finished_ = false;
    Clock::time_point last_save_ = Clock::now();

    std::vector<zorvane_ui::Event> pending_events_;
    bool composing_ = false;  // an input method shows a pre-edit text
    struct TouchPoint {
        int id = 0;
        QPointF position;
    };
    std::vector<TouchPoint> touch_points_;  // as of the latest touch event, for pinches
    std::vector<zorvane_ui::ViewportEvent> pending_viewport_events_;
    std::optional<zorvane_ui::ImeOutput> ime_;  // of the last frame
    float ime_zoom_ = 1.0f;                     // when `ime_` was told

    std::shared_ptr<zorvane_ui::AccessTree> access_tree_;
    bool access_listening_ = false;  // as Qt last said
    bool access_active_ = false;     // whether the context builds the tree
    std::unique_ptr<zorvane_ui::qt::AccessibilityBridge> access_bridge_;
    std::optional<StartFailure> failure_;
};

}  // namespace zorvane_shell::qt
