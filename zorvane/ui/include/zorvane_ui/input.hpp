#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "zorvane_ui/color.hpp"
#include "zorvane_ui/geometry.hpp"
#include "zorvane_ui/keys.hpp"
#include "zorvane_ui/viewport.hpp"

namespace zorvane_ui {

enum class MouseWheelUnit : std::uint8_t {
    Point,  // precise input, as from a touchpad
    Line,   // one notch of an ordinary mouse wheel per unit
    Page,   // one screen height per unit
};

enum class PointerButton : std::uint8_t {
    Primary,    // usually the left button
    Secondary,  // usually the right button
    Middle,
    Extra1,  // usually "back"
    Extra2,  // usually "forward"
};

inline constexpr std::size_t pointer_button_count = 5;

// A span of text counted in characters (Unicode scalar values), from `start` up to `end`.
struct CharRange {
    std::size_t start = 0;
    std::size_t end = 0;

    friend bool operator==(const CharRange&, const CharRange&) = default;
};

// A file dragged over a window; `path` is empty for dragged data that is no file.
struct HoveredFile {
    std::filesystem::path path;
    std::string mime;  // the guessed type, empty when unknown

    friend bool operator==(const HoveredFile&, const HoveredFile&) = default;
};

// Something dropped on a window: a file by its path, or data (from another program's drag)
// by its bytes.
struct DroppedFile {
    std::filesystem::path path;  // empty for data
    std::string name;            // the file name, or the name the data came with; may be empty
    std::string mime;            // the guessed or declared type, empty when unknown
    std::vector<std::uint8_t> bytes;

    friend bool operator==(const DroppedFile&, const DroppedFile&) = default;
};

// Input events, in interface points. The integration delivers them in the order they happened.
namespace event {
// A key went down (again, with `repeat`, while held) or came up.
struct Key {
    zorvane_ui::Key key = zorvane_ui::Key::A;
    bool pressed = true;
    bool repeat = false;
    Modifiers modifiers;
    friend bool operator==(const Key&, const Key&) = default;
};
// Text typed, ready to be inserted; never control characters.
struct Text {
    std::string text;
    friend bool operator==(const Text&, const Text&) = default;
};
// An input method composing text. A composition goes Enabled, Preedit (any number of times),
// then Commit and/or Disabled; text committed without a composition arrives as `Text`.
struct Ime {
    enum class Kind : std::uint8_t { Enabled, Preedit, Commit, Disabled };
    Kind kind = Kind::Preedit;
    std::string text;                 // the pre-edit text (empty: none) or the committed text
    std::optional<CharRange> cursor;  // within the pre-edit text; none: not shown
    friend bool operator==(const Ime&, const Ime&) = default;
};
struct PointerMoved {
    Vec2 pos;
    friend bool operator==(const PointerMoved&, const PointerMoved&) = default;
};
struct PointerButton {
    Vec2 pos;
    zorvane_ui::PointerButton button = zorvane_ui::PointerButton::Primary;
    bool pressed = true;
    Modifiers modifiers;
    friend bool operator==(const PointerButton&, const PointerButton&) = default;
};
// The pointer left the window.
struct PointerGone {
    friend bool operator==(const PointerGone&, const PointerGone&) = default;
};
// A turn of the mouse wheel or a touchpad swipe. A positive y moves the content down (scrolls
// towards the top), a positive x moves it right.
struct MouseWheel {
    MouseWheelUnit unit = MouseWheelUnit::Line;
    Vec2 delta;
    Modifiers modifiers;
    friend bool operator==(const MouseWheel&, const MouseWheel&) = default;
};
// A pinch on a touchpad or a touch screen: above 1 enlarges, below 1 shrinks.
struct Zoom {
    float factor = 1.0f;
    friend bool operator==(const Zoom&, const Zoom&) = default;
};
// The native window gained or lost the keyboard.
struct WindowFocused {
    bool focused = true;
    friend bool operator==(const WindowFocused&, const WindowFocused&) = default;
};
// Files are dragged over the window; an empty list: the drag left or ended.
struct FilesHovered {
    std::vector<HoveredFile> files;
    friend bool operator==(const FilesHovered&, const FilesHovered&) = default;
};
struct FilesDropped {
    std::vector<DroppedFile> files;
    friend bool operator==(const FilesDropped&, const FilesDropped&) = default;
};
// The platform's copy, cut and paste keys; they arrive instead of their key presses.
struct Copy {
    friend bool operator==(const Copy&, const Copy&) = default;
};
struct Cut {
    friend bool operator==(const Cut&, const Cut&) = default;
};
struct Paste {
    std::string text;  // the clipboard's text, empty when it holds none
    std::optional<RgbaImage> image{};  // the clipboard's picture, when it holds one
    friend bool operator==(const Paste&, const Paste&) = default;
};
// The picture asked for with `viewport_command::Screenshot`.
struct Screenshot {
    ViewportId viewport;
    RgbaImage image;
    UserData user_data;  // the request's
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
}  // namespace event

using Event = std::variant<event::Key, event::Text, event::Ime, event::PointerMoved,
                           event::PointerButton, event::PointerGone, event::MouseWheel, event::Zoom,
                           event::WindowFocused, event::FilesHovered, event::FilesDropped,
                           event::Copy, event::Cut, event::Paste, event::Screenshot>;

// Everything the integration gathers for one frame of one viewport.
struct RawInput {
    ViewportId viewport_id = ViewportId::root();   // whose frame this is
    std::map<ViewportId, ViewportInfo> viewports;  // what is known of each native window
    double time = 0.0;                             // input time in seconds, monotonic
    std::optional<Rect> screen_rect;               // the area the interface may use, in points
    std::vector<Event> events;                     // in arrival order
    Modifiers modifiers;                           // held at the start of the frame
};

// Settings of input handling that the application may tune.
struct InputOptions {
    float line_scroll_speed = 40.0f;  // interface points per wheel line
    Modifiers horizontal_scroll_modifier = Modifiers::only_shift();
    Modifiers vertical_scroll_modifier = Modifiers::only_alt();
    // A wheel turned with exactly these held zooms instead of scrolling: each point of wheel
    // movement multiplies the frame's zoom delta by e^wheel_zoom_rate (upwards enlarges).
    Modifiers zoom_modifier = Modifiers::command();
    float wheel_zoom_rate = 1.0f / 200.0f;

    friend bool operator==(const InputOptions&, const InputOptions&) = default;
};

// The pointer as the toolkit follows it from frame to frame. Clicks are timed by the frames'
// input times, so a test drives them with explicit times.
class PointerState {
  public:
    // A release is a click when the pointer stayed this close to where the press began...
    static constexpr float max_click_distance = 6.0f;
    // ...and the button was held no longer than this (seconds).
    static constexpr double max_click_duration = 0.8;
    // Clicks this close in time and place count as one double or triple click.
    static constexpr double multi_click_interval = 0.4;

    // Takes in the events of a frame at input time `time`.
    void begin_frame(double time, std::span<const Event> events);

    // Where the pointer is; none while it is outside the window.
    std::optional<Vec2> latest_pos() const { return latest_pos_; }
    // Movement during this frame.
    Vec2 delta() const { return delta_; }
    // Where the press of the buttons held now (or released this frame) began.
    std::optional<Vec2> press_origin() const { return press_origin_; }
    std::optional<double> press_start_time() const { return press_start_time_; }
    // How far the pointer has moved since the press began; zero without a press.
    Vec2 drag_delta() const;
    // The input time of the latest pointer event; none before the first.
    std::optional<double> interaction_time() const { return interaction_time_; }

    bool button_down(PointerButton button) const { return has(down_, button); }
    bool button_pressed(PointerButton button) const { return has(pressed_, button); }
    bool button_released(PointerButton button) const { return has(released_, button); }
    bool button_clicked(PointerButton button) const { return has(clicked_, button); }
    bool button_double_clicked(PointerButton button) const { return has(double_clicked_, button); }
    bool button_triple_clicked(PointerButton button) const { return has(triple_clicked_, button); }
    bool any_down() const { return down_ != 0; }
    bool any_pressed() const { return pressed_ != 0; }
    bool any_released() const { return released_ != 0; }
    bool primary_down() const { return button_down(PointerButton::Primary); }
    bool primary_clicked() const { return button_clicked(PointerButton::Primary); }

    // A held press can still end as a click: it has not moved or lasted too much.
    bool could_be_click() const;
    // A held press has moved or lasted too much to be a click: it drags.
    bool is_decidedly_dragging() const { return any_down() && !could_be_click(); }

    friend bool operator==(const PointerState&, const PointerState&) = default;

  private:
    static std::uint8_t bit(PointerButton button) {
        return static_cast<std::uint8_t>(1u << static_cast<unsigned>(button));
    }
    static bool has(std::uint8_t set, PointerButton button) { return (set & bit(button)) != 0; }

    void move_to(Vec2 pos);
    void press(const event::PointerButton& press);
    void release(const event::PointerButton& release);

    std::optional<Vec2> latest_pos_;
    Vec2 delta_;
    std::optional<Vec2> press_origin_;
    std::optional<double> press_start_time_;
    std::optional<double> interaction_time_;
    double time_ = 0.0;  // of the frame being taken in
    bool moved_too_far_ = false;
    std::uint8_t down_ = 0;
    std::uint8_t pressed_ = 0;
    std::uint8_t released_ = 0;
    std::uint8_t clicked_ = 0;
    std::uint8_t double_clicked_ = 0;
    std::uint8_t triple_clicked_ = 0;
    // The latest click, for counting double and triple clicks.
    std::optional<double> last_click_time_;
    Vec2 last_click_pos_;
    PointerButton last_click_button_ = PointerButton::Primary;
    std::uint8_t click_count_ = 0;
};

// The input of the frame being built, as the toolkit has digested it.
struct InputState {
    ViewportId viewport_id = ViewportId::root();
    ViewportInfo viewport;
    double time = 0.0;
    float stable_dt = 1.0f / 60.0f;  // seconds since the viewport's previous frame, capped
    std::optional<Rect> screen_rect;
    std::vector<Event> events;  // this frame's, in order, less those a pane has consumed
    Modifiers modifiers;
    float zoom_factor = 1.0f;
    float pixels_per_point = 1.0f;  // physical pixels per interface point, zoom included
    Vec2 raw_scroll_delta;          // this frame's wheel input in points, unsmoothed
    Vec2 smooth_scroll_delta;       // what scroll areas consume this frame

    PointerState pointer;
    KeySet keys_down;
    // The product of this frame's pinches and zooming wheel turns; 1 for none.
    float zoom_delta = 1.0f;
    bool focused = true;                     // whether the native window has the keyboard
    std::vector<HoveredFile> hovered_files;  // dragged over the window now
    std::vector<DroppedFile> dropped_files;  // dropped this frame

    bool key_down(Key key) const { return keys_down.contains(key); }
    // Whether the events hold a press (or a repeat) of `key`, with any modifiers.
    bool key_pressed(Key key) const;
    bool key_released(Key key) const;
    // How many presses (repeats included) of `key` the events hold.
    std::size_t count_presses(Key key) const;
};

}  // namespace zorvane_ui
