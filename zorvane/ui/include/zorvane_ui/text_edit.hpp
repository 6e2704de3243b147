#pragma once

#include <cstddef>
#include <functional>
#include <limits>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/id.hpp"
#include "zorvane_ui/keys.hpp"
#include "zorvane_ui/response.hpp"
#include "zorvane_ui/text.hpp"
#include "zorvane_ui/text_cursor.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/undo.hpp"

namespace zorvane_ui {

// What a text edit keeps from frame to frame, in the context's memory under its id.
struct TextEditState {
    // None until the field is first focused or clicked.
    std::optional<CursorRange> cursor_range;
    TextUndo undo;
    // How far the text is scrolled within the field (a single line scrolls sideways to keep the
    // cursor in view).
    Vec2 scroll_offset;
    // The column kept while the cursor moves up and down, in the laid-out text's coordinates.
    std::optional<float> desired_x;
    // Text an input method is composing, shown at the cursor but not yet part of the text.
    std::string ime_preedit;
    std::optional<CharRange> ime_cursor;  // within the pre-edit text
    // The input time of the last edit or cursor move: the cursor blinks from there.
    double last_interaction = 0.0;

    // The state stored for `id`, if any.
    static std::optional<TextEditState> load(Context& ctx, Id id);
    void store(Context& ctx, Id id) const;
    static void remove(Context& ctx, Id id);
};

// What a text edit did this frame.
struct TextEditOutput {
    Response response;                        // `changed` when the text changed
    std::shared_ptr<const Galley> galley;     // the text as shown
    Vec2 galley_pos;                          // where the galley's top-left corner is painted
    Rect text_clip_rect;                      // where the text may show
    std::optional<CursorRange> cursor_range;  // while the field has focus
    TextEditState state;
    // What Copy or Cut put on the clipboard this frame (empty: nothing).
    std::string copied_text;
};

// Which keys a focused text edit takes for itself; keys it does not take stay in the frame's
// events for others.
struct EventFilter {
    bool tab = false;               // inserts a tab (multi-line) and keeps the focus
    bool horizontal_arrows = true;  // Left, Right, Home and End
    bool vertical_arrows = true;    // Up, Down, PageUp and PageDown (multi-line only)
    bool escape = true;             // gives up the focus (the press stays for others)

    friend bool operator==(const EventFilter&, const EventFilter&) = default;
};

// Lays out the text of a text edit: the text as it is to be shown and the width to wrap at
// (infinite for a single line).
using Layouter =
    std::function<std::shared_ptr<const Galley>(Ui& ui, std::string_view text, float wrap_width)>;

// A field editing a text in place: a builder, used once per frame.
//
//     auto out = TextEdit::singleline(draft).id(Id::make("search")).hint_text("Search").show(ui);
//
// Keyboard focus comes from the context (a click, Tab, or a request); the focused field reads
// the frame's text, key, input-method and clipboard events and consumes those it handles.
class TextEdit {
  public:
    static TextEdit singleline(std::string& text);
    static TextEdit multiline(std::string& text);

    TextEdit& id(Id id);
    TextEdit& hint_text(std::string hint);  // in the text's format, the style's weak colour
    TextEdit& hint_text(LayoutJob hint);
    TextEdit& font(TextFormat format);
    TextEdit& text_color(Color32 color);
    TextEdit& horizontal_align(HAlign align);
    TextEdit& desired_width(float width);      // the available width when not set
    TextEdit& desired_rows(std::size_t rows);  // the least height, in rows
    TextEdit& char_limit(std::size_t limit);   // in characters
    TextEdit& password(bool password);         // shows bullets; no copying
    TextEdit& interactive(bool interactive);   // false: shown only, never focused
    TextEdit& read_only(bool read_only);       // focus, select and copy, but no edits
    TextEdit& lock_focus(bool lock);           // Tab stays in the field
    // The key that inserts a line break in a multi-line field (plain Enter by default); none:
    // no key does. A single line never takes Enter.
    TextEdit& return_key(std::optional<KeyboardShortcut> key);
    TextEdit& layouter(Layouter layouter);
    TextEdit& event_filter(EventFilter filter);
    TextEdit& frame(bool frame);  // a background and outline around the text
    TextEdit& margin(Vec2 margin);
    TextEdit& background_color(Color32 color);
    // The style's selection and text cursor colours unless set.
    TextEdit& selection_color(Color32 color);
    TextEdit& cursor_color(Color32 color);
    // Told to assistive technology: the field's name (the hint's text by default) and the
    // application's name for it.
    TextEdit& access_label(std::string label);
    TextEdit& element_id(std::string element_id);

    TextEditOutput show(Ui& ui);

  private:
    TextEdit(std::string& text, bool multiline);

    std::string* text_;
    bool multiline_;
    std::optional<Id> id_;
    std::string hint_;
    std::optional<LayoutJob> hint_job_;
    TextFormat format_;
    HAlign align_ = HAlign::Left;
    std::optional<float> desired_width_;
    std::size_t desired_rows_ = 1;
    std::size_t char_limit_ = std::numeric_limits<std::size_t>::max();
    bool password_ = false;
    bool interactive_ = true;
    bool read_only_ = false;
    std::optional<KeyboardShortcut> return_key_ = KeyboardShortcut{{}, Key::Enter};
    Layouter layouter_;
    EventFilter filter_;
    bool frame_ = true;
    Vec2 margin_{4.0f, 2.0f};
    Color32 background_ = transparent;
    std::optional<Color32> selection_;  // none: the style's
    std::optional<Color32> cursor_color_;
    std::string access_label_;
    std::string element_id_;
};

}  // namespace zorvane_ui
