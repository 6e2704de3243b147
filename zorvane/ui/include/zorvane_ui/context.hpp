#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/animation.hpp"
#include "zorvane_ui/focus.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/images.hpp"
#include "zorvane_ui/input.hpp"
#include "zorvane_ui/keys.hpp"
#include "zorvane_ui/layer_id.hpp"
#include "zorvane_ui/memory.hpp"
#include "zorvane_ui/painter.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/textures.hpp"
#include "zorvane_ui/viewport.hpp"

namespace zorvane_ui {

class Fonts;
struct Style;
enum class ThemePreference : std::uint8_t;

using Duration = std::chrono::nanoseconds;

// A request for a frame of `viewport` once `delay` has passed (zero: at once).
struct RepaintRequest {
    ViewportId viewport;
    Duration delay{0};

    friend bool operator==(const RepaintRequest&, const RepaintRequest&) = default;
};

// Where text is being edited, for the platform's input method, in interface points relative to
// the window's client area.
struct ImeOutput {
    Rect rect;         // the text field
    Rect cursor_rect;  // the caret

    friend bool operator==(const ImeOutput&, const ImeOutput&) = default;
};

// What one frame leaves for the integration, per viewport.
struct ViewportOutput {
    // When the viewport wants its next frame; `Duration::max()` when only input should bring one.
    Duration repaint_delay = Duration::max();
    std::vector<ViewportCommand> commands;
    // Present in frames where a text field has the keyboard focus: the window then wants text
    // input (an on-screen keyboard, the input method's candidate window beside the caret).
    std::optional<ImeOutput> ime;

    friend bool operator==(const ViewportOutput&, const ViewportOutput&) = default;
};

struct FrameOutput {
    ViewportId viewport_id;  // whose frame ended
    // The viewport whose frame ended is always present; others only when the frame asked
    // something of them.
    std::map<ViewportId, ViewportOutput> viewport_output;
    // The frame's shapes in paint order, the output hooks already run.
    FrameShapes shapes;
    // How many passes built the frame (see `Context::run`), and why earlier ones were discarded.
    int passes = 1;
    std::vector<std::string> discard_reasons;
    // The accessibility tree the frame published; null when the viewport builds none.
    std::shared_ptr<const AccessSnapshot> access;
    // The pointer shape for the viewport's window, the clipboard text and the links to open.
    PlatformOutput platform;
};

class Context;

// A detached window shown by a frame, as the integration gets it to build and paint.
struct ImmediateViewport {
    ViewportId id;
    ViewportId parent;  // whose frame showed it
    const ViewportBuilder& builder;
    const std::function<void(Context&)>& ui;  // builds the window's frame
};

class WeakContext;

// The toolkit's shared state. Copies refer to the same state, which lives as long as any copy;
// every member may be called from any thread (the state is internally locked), though frames
// are built on the thread of the window's event loop.
//
// Frames may nest: a detached window's frame is built inside the main window's. The current
// viewport is the innermost one whose frame is being built, or the root viewport between frames.
class Context {
  public:
    Context();

    // --- frames ---
    void begin_frame(RawInput input);
    FrameOutput end_frame();

    // --- frame passes ---
    // One frame of `input.viewport_id`: begin, the begin-pass hooks, `update`, the end-pass
    // hooks, end. A pass that asks to be discarded is built again, with the same input but
    // without its events (the first pass handled them); at most `max_passes` passes run.
    static constexpr int max_passes = 3;
    FrameOutput run(RawInput input, const std::function<void(Context&)>& update);
    // Asks for the frame being built to be thrown away and built again, saying why.
    void request_discard(std::string reason);
    bool will_discard() const;
    int pass_index() const;  // of the frame being built: 0 for the first pass
    // Called at the begin and the end of every pass, in the order they were added.
    void on_begin_pass(std::function<void(Context&)> hook);
    void on_end_pass(std::function<void(Context&)> hook);
    ViewportId viewport_id() const;  // the current viewport

    // --- input of the current viewport's frame (defaults outside any frame) ---
    InputState input() const;
    std::vector<Event> events() const;
    ViewportInfo viewport_info() const;
    void set_smooth_scroll_delta(Vec2 delta);
    // Single reads of the same input without copying its events: one shared lock each.
    double time() const;
    PointerState pointer() const;
    std::optional<Vec2> pointer_latest_pos() const;  // none while the pointer is outside
    Vec2 smooth_scroll_delta() const;
    Modifiers modifiers() const;
    bool key_pressed(Key key) const;  // a press (or repeat) of `key` among the events left
    // How many frames of the current viewport ended before this one: 0 during its first (a
    // discarded pass counts as a frame).
    std::uint64_t frame_number() const;

    // --- taking handled events out of the current viewport's frame ---
    // Removes the first press (or repeat) of `key` whose held modifiers fit `modifiers` as a
    // logical binding (Shift and Alt not named may be held too); true when one was removed.
    bool consume_key(Modifiers modifiers, Key key);
    // Removes the first press (or repeat) of the shortcut's key with exactly its modifiers.
    bool consume_shortcut(const KeyboardShortcut& shortcut);
    // Calls `predicate` once for every event, in order, and removes those it returns true for;
    // returns how many it removed. It runs under the context's lock: it must not call back into
    // the context.
    template <class Predicate>
    std::size_t consume_events(Predicate&& predicate) {
        using Stored = std::remove_reference_t<Predicate>;
        return consume_events_with(
            const_cast<void*>(static_cast<const void*>(std::addressof(predicate))),
            [](void* stored, const Event& event) {
                return static_cast<bool>((*static_cast<Stored*>(stored))(event));
            });
    }

    // --- painting and interaction in the current viewport's frame ---
    // A painter on the frame's shapes. It is valid until `end_frame` and must be used only on
    // the thread building the frame: it paints without the context's lock, since the list
    // belongs to that frame alone and nothing else touches it until the frame ends.
    Painter layer_painter(LayerId layer, const Rect& clip = Rect::everything());
    // Hooks on the current viewport's finished frames (see `ShapeList::set_output_hook`). They
    // run in `end_frame` after the context's lock is released, so they may call back into it.
    OutputHookId set_output_hook(OutputHook hook);
    void remove_output_hook(OutputHookId id);
    // Registers `rect` (reacting within `clip`) for this frame and answers from the previous
    // frame's rectangles: among those under the pointer, the topmost layer wins, and within a
    // layer the last registered one that takes presses.
    Response interact(LayerId layer, Id id, const Rect& rect, Sense sense,
                      const Rect& clip = Rect::everything());
    // Where widget `id` is: the rectangle it registered last this frame, else the one it
    // registered last in the previous frame; none when it registered neither.
    std::optional<WidgetRect> widget_rect(Id id) const;
    // The rectangles registered so far this frame and during the previous one, in order.
    std::vector<WidgetRect> widget_rects() const;
    std::vector<WidgetRect> previous_widget_rects() const;
    // The topmost layer the previous frame had under `pos`.
    std::optional<LayerId> layer_at(Vec2 pos) const;

    // --- areas: layers stacked within their order ---
    // The area of `layer` is shown this frame: it joins the area order (on top of its order
    // when new). Areas not shown in a frame drop out of the order at its end.
    void show_area(LayerId layer);
    void move_to_top(LayerId layer);
    // Paints `child` right above `parent` (both of one order) for as long as both are shown.
    void set_sublayer(LayerId parent, LayerId child);
    // The layers of this frame's areas in paint order, bottom first.
    std::vector<LayerId> area_order() const;

    // --- the space panels have not taken yet: the screen rectangle at the start of a frame ---
    Rect screen_rect() const;
    Rect available_rect() const;
    void set_available_rect(const Rect& rect);

    // --- keyboard focus of the current viewport (see `FocusState`, which keeps raw values) ---
    std::optional<Id> focused() const;
    bool has_focus(Id id) const;
    bool gained_focus(Id id) const;
    bool lost_focus(Id id) const;
    bool focus_moved_by_keyboard() const;
    void request_focus(Id id, FocusCause cause = FocusCause::Request);
    void surrender_focus(Id id);
    void register_focusable(Id id);
    void add_tab_stop(Id id);

    // --- memory of widgets across frames (see `IdMemory`) ---
    // Runs `f` with the context's memory under its lock and returns what it returns; `f` must
    // not call back into the context.
    template <class F>
    std::invoke_result_t<F&, IdMemory&> with_memory(F&& f) {
        using Result = std::invoke_result_t<F&, IdMemory&>;
        if constexpr (std::is_void_v<Result>) {
            with_memory_impl(std::addressof(f), [](void* stored, IdMemory& memory) {
                (*static_cast<std::remove_reference_t<F>*>(stored))(memory);
            });
        } else {
            std::optional<Result> result;
            auto run = [&](IdMemory& memory) { result.emplace(f(memory)); };
            with_memory_impl(&run, [](void* stored, IdMemory& memory) {
                (*static_cast<decltype(run)*>(stored))(memory);
            });
            return std::move(*result);
        }
    }

    // --- animation under an id, on the current viewport's input time ---
    // While an animation runs the current viewport is asked to paint again at once.
    Animated animate_bool(Id id, bool value, double duration, Easing easing = Easing::CubicOut);
    Animated animate_value(Id id, float target, double duration,
                           Easing easing = Easing::CubicOut);

    // --- text ---
    // The shared font set and layout cache, made on first use. Laying out text takes no lock of
    // the context.
    std::shared_ptr<Fonts> fonts() const;

    // --- textures and pictures by address ---
    TextureManager textures() const;  // a handle to the context's one manager
    // The picture loader, made on first use; a picture that finishes decoding asks every window
    // for a frame.
    std::shared_ptr<ImageLoader> images() const;

    InputOptions options() const;
    void set_options(const InputOptions& options);

    // The interface zoom: how many logical units of the platform one interface point takes.
    float zoom_factor() const;
    void set_zoom_factor(float zoom);
    // Physical pixels per interface point of the current viewport, zoom included.
    float pixels_per_point() const;

    // --- accessibility ---
    // The tree of `viewport`, made on first use and kept for the context's life: the window's
    // bridge shows its snapshots and queues assistive technology's requests on it. A viewport
    // builds a tree in its frames (rooted at `access_root(viewport)`) only once it has been
    // asked for.
    std::shared_ptr<AccessTree> access_tree(ViewportId viewport) const;
    static AccessId access_root(ViewportId viewport) {
        return Id::make("window", viewport.value).value();
    }
    // Whether the frames of `viewport` build its tree; `access_tree` turns this on when it makes
    // the tree. While off, frames build and publish none (`FrameOutput::access` stays null), so
    // a window without assistive technology listening pays nothing for it.
    void set_access_active(ViewportId viewport, bool active);
    // The name of the tree's root node: the window's title.
    void set_access_label(ViewportId viewport, std::string label);
    // The tree the current viewport's frame is building, for widgets to add their nodes to; null
    // when it builds none. Valid until `end_frame`, on the thread building the frame only.
    AccessTree* building_access_tree() const;
    // What assistive technology asked of the current viewport's nodes before this frame, in
    // order. `interact` carries out clicks and focus requests on the widget whose id is the
    // node's; the other actions are for the widgets to read.
    std::vector<AccessRequest> access_requests() const;
    // Whether such a request targets `id`, without copying the requests.
    bool access_requested(Id id, AccessAction action) const;

    // --- the style (kept in the context's memory, see style.hpp) ---
    // The style in use: a shared, immutable record, so a caller may keep it for the frame.
    std::shared_ptr<const Style> style() const;
    void set_style(Style style);  // of the theme in use
    // The theme in use, as the preference resolves it (see `ThemePreference`).
    Theme theme() const;
    // Prefers `theme` from now on.
    void set_theme(Theme theme);
    ThemePreference theme_preference() const;
    void set_theme_preference(ThemePreference preference);
    // The theme a preference for the system's falls back to while no window has told one.
    void set_fallback_theme(Theme theme);
    // The theme the desktop asks for, as the current viewport's window told it last (else any
    // other window's latest word); none until a window tells one.
    std::optional<Theme> system_theme() const;

    // --- the platform's input method ---
    // Tells the current viewport's window where text is being edited this frame.
    void set_ime_output(const ImeOutput& ime);

    // --- commands to native windows ---
    void send_viewport_cmd(ViewportCommand command);  // to the current viewport
    void send_viewport_cmd_to(ViewportId viewport, ViewportCommand command);

    // --- what the frame hands to the system, on the thread building it ---
    // The pointer shape over the current viewport's window; the last call in a frame wins, and a
    // frame that sets none shows the default arrow.
    void set_cursor_icon(CursorIcon icon);
    // Puts `text` on the system clipboard once the frame has ended.
    void copy_text(std::string text);
    // Hands a link to the system's opener once the frame has ended.
    void open_url(OpenUrl url);
    // Reports what happened to a widget this frame (see `WidgetEvent`).
    void output_event(WidgetEvent event);

    // --- detached windows ---
    // Shows `viewport` as a native window of its own for this frame: the integration creates the
    // window the first frame that shows it, builds its frame at once (nested in the current one)
    // with `ui`, paints it, and destroys the window after the first frame of the main window that
    // no longer shows it. Without an integration that makes windows (see `embed_viewports`) `ui`
    // builds its contents inside the current frame instead. Showing the root viewport, or a
    // viewport inside its own frame, does nothing.
    void show_viewport_immediate(ViewportId viewport, const ViewportBuilder& builder,
                                 const std::function<void(Context&)>& ui);
    // True when detached windows are drawn inside the current window rather than as windows.
    bool embed_viewports() const;
    // The integration's maker of detached windows; an empty function removes it. Called on the
    // thread building the frame, without the context's lock.
    void set_viewport_runner(std::function<void(Context&, const ImmediateViewport&)> runner);

    // --- repaint requests, from any thread ---
    void request_repaint();  // the current viewport, at once
    void request_repaint_of(ViewportId viewport);
    void request_repaint_after(Duration delay);  // the current viewport; an earlier request wins
    void request_repaint_after_for(Duration delay, ViewportId viewport);

    // The integration's wake-up: told of every repaint request made while no frame is being
    // built, on the requesting thread, so it can wake its event loop. Requests made while a frame
    // is being built are returned by `end_frame` instead, so a frame never schedules itself twice.
    // The callback must not call back into the context's frame functions.
    void set_request_repaint_callback(std::function<void(const RepaintRequest&)> callback);

    WeakContext downgrade() const;

    friend bool operator==(const Context& a, const Context& b) { return a.inner_ == b.inner_; }

    struct Inner;

  private:
    std::size_t consume_events_with(void* predicate, bool (*call)(void*, const Event&));
    void with_memory_impl(void* f, void (*call)(void*, IdMemory&));
    void run_pass_hooks(bool begin);
    template <class Step>
    Animated animate(Step step);
    std::vector<ViewportId> known_viewports() const;
    template <class Change>
    void change_focus(Change change);

    explicit Context(std::shared_ptr<Inner> inner) : inner_(std::move(inner)) {}
    friend class WeakContext;

    std::shared_ptr<Inner> inner_;
};

// A reference that does not keep the context alive.
class WeakContext {
  public:
    WeakContext() = default;
    std::optional<Context> upgrade() const;
    bool expired() const { return inner_.expired(); }

  private:
    friend class Context;
    explicit WeakContext(std::weak_ptr<Context::Inner> inner) : inner_(std::move(inner)) {}
    std::weak_ptr<Context::Inner> inner_;
};

}  // namespace zorvane_ui
