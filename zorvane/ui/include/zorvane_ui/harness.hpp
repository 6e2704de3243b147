#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/color.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/input.hpp"
#include "zorvane_ui/keys.hpp"
#include "zorvane_ui/viewport.hpp"

// A window without a screen, for tests and benchmarks of panes: it drives a `Context` frame by
// frame on a virtual clock, with scripted input, and shows what each frame made.
namespace zorvane_ui {

// A window of the harness as the window system would know it. Places and sizes are in the
// platform's logical units, on a virtual screen; windows have no decorations, so the outer
// rectangle is the inner one.
struct VirtualWindow {
    ViewportId id;
    ViewportId parent;  // whose frame showed it; the main window's is its own id
    std::string title;
    Rect inner_rect;
    Rect outer_rect;
    std::optional<Vec2> min_inner_size;
    bool focused = false;
    bool minimized = false;
    bool maximized = false;
    // The window system asked to close it; its next frame hears of it.
    bool close_requested = false;
    // The main window only: a frame closed it, or let a requested close happen.
    bool closed = false;

    friend bool operator==(const VirtualWindow&, const VirtualWindow&) = default;
};

// Headless windows around one context: the main window (the root viewport) and the detached
// windows its frames show, for tests and benchmarks of panes.
//
// A viewport shown with `Context::show_viewport_immediate` gets a virtual window the first frame
// that shows it (the builder's title and sizes; at the origin when it names no place), has its
// frame built at once inside the showing frame with its own scripted input, and goes after the
// first frame of the main window that no longer shows it, or that closed it. Window commands
// change the virtual windows; only they and `focus_window` move the keyboard focus, so a new
// window starts without it. Sizes do not follow the minimised or maximised state: there is no
// screen to fill. A `Screenshot` command is answered in the next frame of the window that asked,
// as `event::Screenshot` with what its frame painted on `default_clear` and the command's user
// data, one event per command.
//
// The text engine needs a GUI application: the first harness of a process starts one on the
// offscreen platform when the program has none. Not thread-safe, except that repaint requests
// may come from any thread.
class Harness {
  public:
    using Update = std::function<void(Context&)>;

    // Frames that `run` adds after the first are this far apart on the clock, as a screen
    // refreshing at 60 Hz would space them; animations and gliding scrolls thus come to an end.
    static constexpr double frame_interval = 1.0 / 60.0;
    static constexpr int default_max_frames = 64;
    // The size of a detached window whose builder names none, in logical units.
    static constexpr Vec2 default_window_size{640.0f, 480.0f};
    static constexpr Color32 default_clear{255, 255, 255, 255};

    // A main window of `size` logical units of the platform (interface points while the
    // context's zoom is 1) showing `pixels_per_point` physical pixels to a unit.
    explicit Harness(Vec2 size = {800.0f, 600.0f}, float pixels_per_point = 1.0f);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    Context& context();
    Vec2 size() const;       // of the main window
    void resize(Vec2 size);  // from the next frame on
    float pixels_per_point() const;

    // --- the virtual clock: the input time of the next frame, in seconds, from 0 ---
    double time() const;
    void advance(double seconds);

    // --- input for the next frame of `viewport` (the main window's by default), in order ---
    // Input for a viewport that has no window yet waits for the window's first frame.
    void push_event(Event event, ViewportId viewport = ViewportId::root());
    // The modifiers held from now on; every scripted pointer, key and wheel event carries them.
    void hold_modifiers(Modifiers modifiers);
    void move_pointer(Vec2 pos, ViewportId viewport = ViewportId::root());
    void press(Vec2 pos, PointerButton button = PointerButton::Primary,
               ViewportId viewport = ViewportId::root());
    void release(Vec2 pos, PointerButton button = PointerButton::Primary,
                 ViewportId viewport = ViewportId::root());
    // A move to `pos`, a press and a release there, all in the next frame.
    void click(Vec2 pos, PointerButton button = PointerButton::Primary,
               ViewportId viewport = ViewportId::root());
    void pointer_gone(ViewportId viewport = ViewportId::root());
    // Asks the last frame's tree of `viewport` to click a node, as assistive technology would;
    // the widget whose id is the node's sees the click in the next frame. The node is the first
    // with this element id, or failing that the first with this label.
    std::expected<void, AccessError> click_node(std::string_view element_id_or_label,
                                                ViewportId viewport = ViewportId::root());
    // A press and a release of `key`; the modifiers are `modifiers` and the held ones.
    void key_press(Key key, Modifiers modifiers = {}, ViewportId viewport = ViewportId::root());
    void key_down(Key key, Modifiers modifiers = {}, ViewportId viewport = ViewportId::root());
    void key_up(Key key, Modifiers modifiers = {}, ViewportId viewport = ViewportId::root());
    void type_text(std::string text, ViewportId viewport = ViewportId::root());
    // An input method's composition: pre-edit text (the composition starts with the first),
    // then the committed text, which ends it.
    void ime_preedit(std::string text, std::optional<CharRange> cursor = std::nullopt,
                     ViewportId viewport = ViewportId::root());
    void ime_commit(std::string text, ViewportId viewport = ViewportId::root());
    // A wheel turned by `lines` notches, or a touchpad swipe of `points`; positive y scrolls
    // towards the top.
    void scroll_lines(Vec2 lines, ViewportId viewport = ViewportId::root());
    void scroll_points(Vec2 points, ViewportId viewport = ViewportId::root());
    // The platform's clipboard keys. A paste carries `text` as the clipboard's content; pass
    // `clipboard()` for what the frames copied last.
    void copy(ViewportId viewport = ViewportId::root());
    void cut(ViewportId viewport = ViewportId::root());
    void paste(std::string text, ViewportId viewport = ViewportId::root());
    // Files dragged over a window, as paths (their types guessed by the name), and dropped on
    // it; move the pointer first for a drop at a place. An empty list of hovered files ends the
    // drag without a drop.
    void hover_files(std::vector<std::filesystem::path> paths,
                     ViewportId viewport = ViewportId::root());
    void drop_files(std::vector<std::filesystem::path> paths,
                    ViewportId viewport = ViewportId::root());

    // --- the window system ---
    // The user asks to close a window: its next frame sees `ViewportEvent::Close`. A frame of the
    // main window that sends no `CancelClose` then closes it; a detached window stays until no
    // frame shows it. False when `viewport` has no window.
    bool request_close(ViewportId viewport);
    // The user brings a window to the front: it gets the keyboard, and the windows that gain or
    // lose it get `event::WindowFocused`. False when `viewport` has no window.
    bool focus_window(ViewportId viewport);

    // --- frames ---
    // One frame of the main window at the clock's time, through `Context::run`, with the input
    // queued so far; the detached windows it shows build theirs inside it. A closed main window
    // runs no more frames: the last output stays.
    const FrameOutput& run_frame(const Update& update);
    // Frames until none of the windows asks for another at once (at most `max_frames`); the
    // clock moves by `frame_interval` before each after the first. Returns how many ran.
    int run(const Update& update, int max_frames = default_max_frames);
    // Whether a frame asked for (by the last frame, by a request outside frames, or by an answer
    // that waits for the next frame) is due at the clock's time.
    bool frame_due() const;

    // --- the windows ---
    // Those that exist now, the main window first, then by id.
    std::vector<VirtualWindow> viewports() const;
    std::optional<VirtualWindow> window(ViewportId viewport) const;

    // --- the last frame of a window (empty for a viewport without a window) ---
    const FrameOutput& output(ViewportId viewport = ViewportId::root()) const;
    // Its own part of the output (repaint delay, commands, input method).
    const ViewportOutput& viewport_output(ViewportId viewport = ViewportId::root()) const;
    std::shared_ptr<const AccessSnapshot> access(ViewportId viewport = ViewportId::root()) const;
    // The first node of the last frame's tree with this element id; null when there is none.
    const AccessNode* find_node(std::string_view element_id,
                                ViewportId viewport = ViewportId::root()) const;
    // The text of every text shape, in paint order.
    std::vector<std::string> painted_text(ViewportId viewport = ViewportId::root()) const;
    // Paints the last frame into the window's own offscreen picture, as a window paints its
    // frames (the renderer and the picture are kept from frame to frame).
    void paint(Color32 clear = default_clear);
    void paint(ViewportId viewport, Color32 clear = default_clear);
    // `paint`, then the picture, the window's size times `pixels_per_point()` pixels large,
    // whatever the zoom. Empty for a viewport without a window.
    RgbaImage picture(Color32 clear = default_clear);
    RgbaImage picture(ViewportId viewport, Color32 clear = default_clear);

    // --- what the last frame of a window handed to the system ---
    // The text it put on the clipboard last; none when it copied nothing.
    std::optional<std::string> copied_text(ViewportId viewport = ViewportId::root()) const;
    std::vector<OpenUrl> opened_urls(ViewportId viewport = ViewportId::root()) const;
    CursorIcon cursor_icon(ViewportId viewport = ViewportId::root()) const;
    // What any frame put on the clipboard last; empty until one copies.
    const std::string& clipboard() const;

    // --- repaint requests made outside frames (by another thread, a finished download) ---
    std::vector<RepaintRequest> repaint_requests() const;
    void clear_repaint_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane_ui
