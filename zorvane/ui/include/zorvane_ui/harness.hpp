#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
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

// A window without a screen, for tests and benchmarks of panes: it drives a `Context` frame by
// frame on a virtual clock, with scripted input, and shows what each frame made.
namespace zorvane_ui {

// One headless window (the root viewport) around its own context.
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

    // A window of `size` logical units of the platform (interface points while the context's
    // zoom is 1) showing `pixels_per_point` physical pixels to a unit.
    explicit Harness(Vec2 size = {800.0f, 600.0f}, float pixels_per_point = 1.0f);
    ~Harness();
    Harness(const Harness&) = delete;
    Harness& operator=(const Harness&) = delete;

    Context& context();
    Vec2 size() const;
    void resize(Vec2 size);  // from the next frame on
    float pixels_per_point() const;

    // --- the virtual clock: the input time of the next frame, in seconds, from 0 ---
    double time() const;
    void advance(double seconds);

    // --- input for the next frame, in the order it is given ---
    void push_event(Event event);
    // The modifiers held from now on; every scripted pointer, key and wheel event carries them.
    void hold_modifiers(Modifiers modifiers);
    void move_pointer(Vec2 pos);
    void press(Vec2 pos, PointerButton button = PointerButton::Primary);
    void release(Vec2 pos, PointerButton button = PointerButton::Primary);
    // A move to `pos`, a press and a release there, all in the next frame.
    void click(Vec2 pos, PointerButton button = PointerButton::Primary);
    void pointer_gone();
    // Asks the last frame's tree to click a node, as assistive technology would; the widget
    // whose id is the node's sees the click in the next frame. The node is the first with this
    // element id, or failing that the first with this label.
    std::expected<void, AccessError> click_node(std::string_view element_id_or_label);
    // A press and a release of `key`; the modifiers are `modifiers` and the held ones.
    void key_press(Key key, Modifiers modifiers = {});
    void key_down(Key key, Modifiers modifiers = {});
    void key_up(Key key, Modifiers modifiers = {});
    void type_text(std::string text);
    // An input method's composition: pre-edit text (the composition starts with the first),
    // then the committed text, which ends it.
    void ime_preedit(std::string text, std::optional<CharRange> cursor = std::nullopt);
    void ime_commit(std::string text);
    // A wheel turned by `lines` notches, or a touchpad swipe of `points`; positive y scrolls
    // towards the top.
    void scroll_lines(Vec2 lines);
    void scroll_points(Vec2 points);

    // --- frames ---
    // One frame at the clock's time, through `Context::run`, with the input queued so far.
    const FrameOutput& run_frame(const Update& update);
    // Frames until one no longer asks for another at once (at most `max_frames`); the clock
    // moves by `frame_interval` before each after the first. Returns how many ran.
    int run(const Update& update, int max_frames = default_max_frames);
    // Whether a frame asked for (by the last frame, or by a request outside frames) is due at
    // the clock's time.
    bool frame_due() const;

    // --- the last frame ---
    const FrameOutput& output() const;
    // The root viewport's part of it (repaint delay, commands, input method).
    const ViewportOutput& viewport_output() const;
    std::shared_ptr<const AccessSnapshot> access() const;
    // The first node of the last frame's tree with this element id; null when there is none.
    const AccessNode* find_node(std::string_view element_id) const;
    // The text of every text shape, in paint order.
    std::vector<std::string> painted_text() const;
    // Paints the last frame into the window's own offscreen picture, as a window paints its
    // frames (the renderer and the picture are kept from frame to frame).
    void paint(Color32 clear = Color32{255, 255, 255, 255});
    // `paint`, then the picture, `size() * pixels_per_point()` pixels large, whatever the zoom.
    RgbaImage picture(Color32 clear = Color32{255, 255, 255, 255});

    // --- repaint requests made outside frames (by another thread, a finished download) ---
    std::vector<RepaintRequest> repaint_requests() const;
    void clear_repaint_requests();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

}  // namespace zorvane_ui
