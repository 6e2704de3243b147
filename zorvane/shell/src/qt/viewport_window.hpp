#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include <QBackingStore>
#include <QEvent>
#include <QOpenGLContext>
#include <QTimer>
#include <QUrl>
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

// Hands a link to the system's opener; false when the opener refused it.
using UrlOpener = std::function<bool(const QUrl&)>;

// The link as the system's opener may get it: only a well-formed http or https link with a host,
// or a mailto link. Anything else (files, other programs' schemes) is never opened.
std::optional<QUrl> openable_url(std::string_view text);

// One native window of the toolkit. It runs a frame only when there is a reason: input, a
// window-system change, a due repaint deadline or a repaint request from any thread. It paints
// each frame's shapes, shows its accessibility tree to assistive technology (building one only
// while some listens), tells the input method where text is being edited and hands the frame's
// platform output (pointer shape, clipboard, links) to the system.
//
// The window of the root viewport also makes the detached windows its frames show: each is a
// window of this class that runs no frames of its own; its frame is built inside the root's frame
// that shows it, and its input and repaint requests ask the root window for a frame.
class ViewportWindow final : public QWindow, public NativeWindow {
  public:
    // `root` is the window that made this detached one; null for the root viewport's window.
    ViewportWindow(zorvane_ui::Context context, zorvane_ui::ViewportId viewport, bool opengl,
                   ViewportWindow* root = nullptr);
    ~ViewportWindow() override;

    // Replaces the system's opener, for this window and the detached windows it makes later.
    void set_url_opener(UrlOpener opener) { opener_ = std::move(opener); }
    // The detached window of `viewport` that the last frame showed; null when there is none.
    ViewportWindow* detached(zorvane_ui::ViewportId viewport) const;
    std::size_t detached_count() const { return detached_.size(); }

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
    zorvane_ui::Vec2 points_of(QPointF position) const;

    void schedule_frame_at(Clock::time_point deadline);
    void schedule_after(zorvane_ui::Duration delay);
    void run_frame();
    float pixels_per_point() const;
    zorvane_ui::RawInput gather_input();
    // What the window system reports now, without the viewport events.
    zorvane_ui::ViewportInfo info_now() const;
    // Turns the toolkit's accessibility tree on or off as assistive technology comes and goes.
    void follow_access();

    // The frame's commands that need the frame's own bookkeeping; the others are carried out.
    struct Applied {
        bool close = false;
        bool cancel_close = false;
        std::vector<zorvane_ui::UserData> screenshots;  // the user data of each request
    };
    void apply(const zorvane_ui::ViewportCommand& command, Applied& applied);
    // Publishes the frame's tree, carries out its commands (sending other viewports theirs),
    // follows its text input and hands its platform output to the system.
    Applied take_output(const zorvane_ui::FrameOutput& output);
    void route(zorvane_ui::ViewportId viewport,
               const std::vector<zorvane_ui::ViewportCommand>& commands);
    // Commands sent to this detached window from another viewport's frame.
    void apply_from_outside(const std::vector<zorvane_ui::ViewportCommand>& commands);
    void apply_platform(const zorvane_ui::PlatformOutput& platform);
    void open_link(const zorvane_ui::OpenUrl& link) const;

    // --- detached windows ---
    // The root window's answer to a frame showing a detached window: makes the window when it
    // is new, then builds and paints its frame.
    void show_detached(const zorvane_ui::ImmediateViewport& shown);
    std::unique_ptr<ViewportWindow> open_detached(zorvane_ui::ViewportId viewport,
                                                  const zorvane_ui::ViewportBuilder& builder);
    // The root window destroys the detached windows its last frame did not show or that were
    // closed.
    void close_unshown();
    // What the other windows of the root report, for a frame's input.
    void add_detached_infos(zorvane_ui::RawInput& input) const;
    // A detached window's frame, built inside the root's frame.
    void run_nested(const std::function<void(zorvane_ui::Context&)>& ui);
    // Carries the builder's values that changed since `before` over to the window.
    void follow_builder(const zorvane_ui::ViewportBuilder& before,
                        const zorvane_ui::ViewportBuilder& now);
    // Paints the frame, answering `requests` and the screenshots wanted from outside with its
    // picture, one event each.
    void paint_and_answer(std::vector<zorvane_ui::UserData> requests,
                          const zorvane_ui::FrameShapes& shapes);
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
    bool access_active_ = false;     // whether the context builds the tree
    std::unique_ptr<zorvane_ui::qt::AccessibilityBridge> access_bridge_;
    std::optional<StartFailure> failure_;

    ViewportWindow* root_ = nullptr;  // set for a detached window
    struct Detached {
        std::unique_ptr<ViewportWindow> window;
        zorvane_ui::ViewportBuilder builder;  // as of the last frame that showed it
        bool shown = false;                   // by the frame being built
    };
    std::map<zorvane_ui::ViewportId, Detached> detached_;
    bool closing_ = false;            // a detached window a command closed
    // Screenshots asked for outside the window's own frame, by their user data.
    std::vector<zorvane_ui::UserData> screenshots_wanted_;
    zorvane_ui::CursorIcon cursor_ = zorvane_ui::CursorIcon::Default;
    UrlOpener opener_;
};

}  // namespace zorvane_shell::qt
