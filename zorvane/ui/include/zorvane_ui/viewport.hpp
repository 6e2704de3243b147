#pragma once

#include <any>
#include <compare>
#include <cstdint>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/geometry.hpp"

namespace zorvane_ui {

// Names one native window of the interface. The root viewport is the main window; every other
// window (a detached chat window) gets an id of its own that stays the same from frame to frame.
struct ViewportId {
    std::uint64_t value = 0;

    static constexpr ViewportId root() { return ViewportId{0}; }

    friend bool operator==(const ViewportId&, const ViewportId&) = default;
    friend std::strong_ordering operator<=>(const ViewportId&, const ViewportId&) = default;
};

// The colours of the interface: light text on a dark ground, or dark text on a light one.
enum class Theme : std::uint8_t { Dark, Light };

// Something the window system told a viewport since its last frame.
enum class ViewportEvent : std::uint8_t {
    Close,  // the user asked to close the window; a `CancelClose` command in this frame keeps it
};

// What the window system reports of one native window, in interface points (the platform's
// logical units divided by the zoom factor). Unknown values stay empty.
struct ViewportInfo {
    std::optional<float> native_pixels_per_point;  // physical pixels per logical unit
    std::optional<Rect> inner_rect;                // the client area, in screen coordinates
    std::optional<Rect> outer_rect;                // the whole frame including decorations
    std::optional<bool> minimized;
    std::optional<bool> maximized;
    std::optional<bool> fullscreen;
    std::optional<bool> focused;
    // The theme the desktop asks programs to use; none where the window system tells none.
    std::optional<Theme> system_theme;
    std::vector<ViewportEvent> events;

    friend bool operator==(const ViewportInfo&, const ViewportInfo&) = default;
};

// What a command carries to the event that answers it, so that its sender can tell the answer
// for its own among others': a shared value of any copyable type, compared by identity.
struct UserData {
    std::shared_ptr<const std::any> value;

    template <class T>
    static UserData of(T data) {
        return {std::make_shared<const std::any>(std::move(data))};
    }
    // The data when it is a `T`; null when it is another type or there is none.
    template <class T>
    const T* get() const {
        return value ? std::any_cast<T>(value.get()) : nullptr;
    }
    bool empty() const { return value == nullptr; }

    friend bool operator==(const UserData&, const UserData&) = default;
};

// Commands a frame sends to the native window of a viewport; the integration carries them out
// after the frame. Positions and sizes are in interface points.
namespace viewport_command {
struct OuterPosition {
    Vec2 position;  // top-left corner of the outer frame
    friend bool operator==(const OuterPosition&, const OuterPosition&) = default;
};
struct InnerSize {
    Vec2 size;
    friend bool operator==(const InnerSize&, const InnerSize&) = default;
};
struct Minimized {
    bool minimized = true;
    friend bool operator==(const Minimized&, const Minimized&) = default;
};
struct Maximized {
    bool maximized = true;
    friend bool operator==(const Maximized&, const Maximized&) = default;
};
struct Focus {
    friend bool operator==(const Focus&, const Focus&) = default;
};
struct Close {
    friend bool operator==(const Close&, const Close&) = default;
};
// Keeps the window open after a `ViewportEvent::Close` of this frame.
struct CancelClose {
    friend bool operator==(const CancelClose&, const CancelClose&) = default;
};
// Asks for a picture of the window as painted at the end of this frame; it arrives as an
// `event::Screenshot` carrying `user_data` in a later frame, one event per request.
struct Screenshot {
    UserData user_data;
    friend bool operator==(const Screenshot&, const Screenshot&) = default;
};
struct Title {
    std::string title;
    friend bool operator==(const Title&, const Title&) = default;
};
// The smallest client area the user may shrink the window to.
struct MinInnerSize {
    Vec2 size;
    friend bool operator==(const MinInnerSize&, const MinInnerSize&) = default;
};
}  // namespace viewport_command

using ViewportCommand = std::variant<viewport_command::OuterPosition, viewport_command::InnerSize,
                                     viewport_command::Minimized, viewport_command::Maximized,
                                     viewport_command::Focus, viewport_command::Close,
                                     viewport_command::CancelClose, viewport_command::Screenshot,
                                     viewport_command::Title, viewport_command::MinInnerSize>;

// How a detached window is opened. A window takes every value when it is created; later frames
// change on the window only the values that differ from the previous frame's, so a window the
// user moved or resized stays where the user put it. Sizes and positions are in the window
// system's logical units, as a window's saved place is, so they do not change with the zoom.
struct ViewportBuilder {
    std::string title;
    // Ties the window to the application's desktop entry; where the window system knows one
    // per program only, every window has the main window's.
    std::string app_id;
    std::optional<Vec2> inner_size;      // none: a default size
    std::optional<Vec2> min_inner_size;  // none: no limit
    std::optional<Vec2> position;        // top-left corner of the outer frame; none: the system's
    bool maximized = false;

    ViewportBuilder& with_title(std::string value) {
        title = std::move(value);
        return *this;
    }
    ViewportBuilder& with_app_id(std::string value) {
        app_id = std::move(value);
        return *this;
    }
    ViewportBuilder& with_inner_size(Vec2 value) {
        inner_size = value;
        return *this;
    }
    ViewportBuilder& with_min_inner_size(Vec2 value) {
        min_inner_size = value;
        return *this;
    }
    ViewportBuilder& with_position(Vec2 value) {
        position = value;
        return *this;
    }
    ViewportBuilder& with_maximized(bool value) {
        maximized = value;
        return *this;
    }

    friend bool operator==(const ViewportBuilder&, const ViewportBuilder&) = default;
};

// The pointer's shape over a window, as the frame asks for it.
enum class CursorIcon : std::uint8_t {
    Default,
    None,  // hidden
    PointingHand,
    Text,
    Crosshair,
    Wait,
    Progress,
    Help,
    Move,
    Grab,
    Grabbing,
    NotAllowed,
    ResizeHorizontal,
    ResizeVertical,
    ResizeNwSe,  // top-left and bottom-right corners
    ResizeNeSw,  // top-right and bottom-left corners
    ResizeColumn,
    ResizeRow,
};

// A link for the system's opener.
struct OpenUrl {
    std::string url;
    bool new_tab = false;  // a hint for a browser; openers may ignore it

    friend bool operator==(const OpenUrl&, const OpenUrl&) = default;
};

// What a frame hands to the system besides its picture and its window commands.
namespace output_command {
struct CopyText {
    std::string text;
    friend bool operator==(const CopyText&, const CopyText&) = default;
};
}  // namespace output_command

using OutputCommand = std::variant<output_command::CopyText, OpenUrl>;

// What happened to a widget this frame, for assistive technology to announce.
enum class WidgetEventKind : std::uint8_t {
    Clicked,  // a keyboard activation too
    DoubleClicked,
    TripleClicked,
    FocusGained,
    ValueChanged,
};

// One such event with the widget as the accessibility tree describes it (role, label, value,
// enabled, selected and checked states), so that it can be announced without the tree.
struct WidgetEvent {
    WidgetEventKind kind = WidgetEventKind::Clicked;
    AccessNode widget;

    friend bool operator==(const WidgetEvent&, const WidgetEvent&) = default;
};

struct PlatformOutput {
    CursorIcon cursor_icon = CursorIcon::Default;  // the last one a frame asked for
    std::vector<OutputCommand> commands;           // in the order the frame gave them
    std::vector<WidgetEvent> events;               // in the order the widgets reported them

    // The text the frame put on the clipboard last, if any.
    const std::string* copied_text() const {
        for (auto it = commands.rbegin(); it != commands.rend(); ++it)
            if (const auto* copy = std::get_if<output_command::CopyText>(&*it)) return &copy->text;
        return nullptr;
    }
    // Takes `later`'s commands and events after these, and its pointer shape.
    void append(PlatformOutput&& later) {
        cursor_icon = later.cursor_icon;
        commands.insert(commands.end(), std::make_move_iterator(later.commands.begin()),
                        std::make_move_iterator(later.commands.end()));
        events.insert(events.end(), std::make_move_iterator(later.events.begin()),
                      std::make_move_iterator(later.events.end()));
    }

    friend bool operator==(const PlatformOutput&, const PlatformOutput&) = default;
};

}  // namespace zorvane_ui
