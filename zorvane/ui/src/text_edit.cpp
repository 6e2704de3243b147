#include "zorvane_ui/text_edit.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "widget_support.hpp"
#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/memory.hpp"
#include "zorvane_ui/scroll_area.hpp"
#include "zorvane_ui/style.hpp"

namespace zorvane_ui {
namespace {

constexpr std::string_view bullet = "\u2022";  // three bytes, one per hidden character
constexpr double blink_period = 1.0;           // seconds: shown for the first half
constexpr float cursor_width = 1.5f;

// Between the edited text and the text the galley shows: bullets for a password, and the input
// method's pre-edit text inserted at the cursor.
struct Shown {
    std::string_view text;
    bool password = false;
    std::optional<std::size_t> preedit_at;  // the character the pre-edit text stands before
    std::string_view preedit;

    std::size_t base_byte(std::size_t index) const {
        return password ? std::min(index, char_count(text)) * bullet.size()
                        : byte_index(text, index);
    }
    // Where the cursor before character `index` is in the shown text; past the pre-edit text
    // when it stands there.
    std::size_t byte_of(std::size_t index) const {
        std::size_t byte = base_byte(index);
        if (preedit_at && index >= *preedit_at) byte += preedit.size();
        return byte;
    }
    // The character before which a cursor at `byte` of the shown text stands; a place inside
    // the pre-edit text counts as the place where it stands.
    std::size_t index_of(std::size_t byte) const {
        if (preedit_at) {
            const std::size_t at = base_byte(*preedit_at);
            if (byte >= at + preedit.size())
                byte -= preedit.size();
            else if (byte > at)
                byte = at;
        }
        if (password) return std::min(byte / bullet.size(), char_count(text));
        return char_index(text, byte);
    }
    std::string build() const {
        std::string out;
        if (password) {
            const std::size_t chars = char_count(text);
            out.reserve(chars * bullet.size() + preedit.size());
            for (std::size_t i = 0; i < chars; ++i) out += bullet;
        } else {
            out.assign(text);
        }
        if (preedit_at) out.insert(base_byte(*preedit_at), preedit);
        return out;
    }
};

// Line breaks a single line cannot hold become spaces; carriage returns go.
std::string clean_insertion(std::string_view insertion, bool multiline) {
    std::string out;
    out.reserve(insertion.size());
    for (std::size_t i = 0; i < insertion.size(); ++i) {
        const char c = insertion[i];
        if (c == '\r') {
            const bool pair = i + 1 < insertion.size() && insertion[i + 1] == '\n';
            if (!pair) out += multiline ? '\n' : ' ';
            continue;
        }
        out += (c == '\n' && !multiline) ? ' ' : c;
    }
    return out;
}

// Keys that type a character: their presses belong to the field (the character arrives as a
// text event), so that single-key shortcuts elsewhere do not fire while typing.
bool types_text(Key key) {
    return key == Key::Space || (key >= Key::Colon && key <= Key::Z);
}

Rect cursor_bar(const Rect& cursor) {
    return {{cursor.min.x, cursor.min.y}, {cursor.min.x + cursor_width, cursor.max.y}};
}

// A paste without text is of something else on the clipboard (a picture, files): it stays in
// the events for the pane, which may take it as an attachment.
bool takes_paste(const event::Paste& paste) {
    return !paste.text.empty();
}

// How far PageUp and PageDown move: the height of the text that shows, which is less than the
// field's when an enclosing scroll area shows only part of it.
float page_height(const Ui& ui, const Rect& text_rect) {
    const Rect visible = text_rect.intersect(ui.clip_rect());
    return visible.height() > 0.0f ? visible.height() : text_rect.height();
}

// After the cursor moved or the text changed, an enclosing scroll area brings the caret into
// view (with the field's margin around it, so that a row at the edge shows whole).
void keep_caret_in_view(Ui& ui, const Rect& caret, Vec2 margin) {
    const Rect bar = cursor_bar(caret);
    scroll_to_rect(ui, Rect{bar.min - margin, bar.max + margin});
}

}  // namespace

// ---- state ----

std::optional<TextEditState> TextEditState::load(Context& ctx, Id id) {
    return ctx.with_memory([&](IdMemory& memory) { return memory.get<TextEditState>(id); });
}

void TextEditState::store(Context& ctx, Id id) const {
    ctx.with_memory([&](IdMemory& memory) { memory.insert(id, *this); });
}

void TextEditState::remove(Context& ctx, Id id) {
    ctx.with_memory([&](IdMemory& memory) { memory.remove<TextEditState>(id); });
}

// ---- builder ----

TextEdit::TextEdit(std::string& text, bool multiline) : text_(&text), multiline_(multiline) {
    if (!multiline) filter_.vertical_arrows = false;
}

TextEdit TextEdit::singleline(std::string& text) {
    return TextEdit(text, false);
}

TextEdit TextEdit::multiline(std::string& text) {
    return TextEdit(text, true);
}

TextEdit& TextEdit::id(Id id) {
    id_ = id;
    return *this;
}
TextEdit& TextEdit::hint_text(std::string hint) {
    hint_ = std::move(hint);
    hint_job_.reset();
    return *this;
}
TextEdit& TextEdit::hint_text(LayoutJob hint) {
    hint_ = hint.text;
    hint_job_ = std::move(hint);
    return *this;
}
TextEdit& TextEdit::font(TextFormat format) {
    format_ = std::move(format);
    return *this;
}
TextEdit& TextEdit::text_color(Color32 color) {
    format_.color = color;
    return *this;
}
TextEdit& TextEdit::horizontal_align(HAlign align) {
    align_ = align;
    return *this;
}
TextEdit& TextEdit::desired_width(float width) {
    desired_width_ = width;
    return *this;
}
TextEdit& TextEdit::desired_rows(std::size_t rows) {
    desired_rows_ = std::max<std::size_t>(rows, 1);
    return *this;
}
TextEdit& TextEdit::char_limit(std::size_t limit) {
    char_limit_ = limit;
    return *this;
}
TextEdit& TextEdit::password(bool password) {
    password_ = password;
    return *this;
}
TextEdit& TextEdit::interactive(bool interactive) {
    interactive_ = interactive;
    return *this;
}
TextEdit& TextEdit::read_only(bool read_only) {
    read_only_ = read_only;
    return *this;
}
TextEdit& TextEdit::lock_focus(bool lock) {
    filter_.tab = lock;
    return *this;
}
TextEdit& TextEdit::return_key(std::optional<KeyboardShortcut> key) {
    return_key_ = key;
    return *this;
}
TextEdit& TextEdit::layouter(Layouter layouter) {
    layouter_ = std::move(layouter);
    return *this;
}
TextEdit& TextEdit::event_filter(EventFilter filter) {
    filter_ = filter;
    return *this;
}
TextEdit& TextEdit::frame(bool frame) {
    frame_ = frame;
    return *this;
}
TextEdit& TextEdit::margin(Vec2 margin) {
    margin_ = margin;
    return *this;
}
TextEdit& TextEdit::background_color(Color32 color) {
    background_ = color;
    return *this;
}
TextEdit& TextEdit::selection_color(Color32 color) {
    selection_ = color;
    return *this;
}
TextEdit& TextEdit::cursor_color(Color32 color) {
    cursor_color_ = color;
    return *this;
}
TextEdit& TextEdit::access_label(std::string label) {
    access_label_ = std::move(label);
    return *this;
}
TextEdit& TextEdit::element_id(std::string element_id) {
    element_id_ = std::move(element_id);
    return *this;
}

// ---- one frame ----

namespace {

// The edits and moves of one frame on the text and the field's state; `LayOut` makes the galley
// of a shown text.
template <class LayOut>
struct Editing {
    std::string& text;
    TextEditState& state;
    const LayOut& lay_out;
    bool multiline = false;
    bool password = false;
    bool read_only = false;
    std::size_t char_limit = 0;
    double time = 0.0;
    bool changed = false;
    std::shared_ptr<const Galley> galley;  // of the text as it is; null once an edit made it stale
    bool moved = false;  // the cursor was set this frame

    CursorRange& cursor() { return *state.cursor_range; }
    Shown shown() const { return Shown{text, password, std::nullopt, {}}; }
    const Galley& current_galley() {
        if (!galley) galley = lay_out(shown());
        return *galley;
    }

    void set_cursor(CursorRange range) {
        moved = true;
        cursor() = range;
        state.desired_x.reset();
        state.last_interaction = time;
    }

    void replace(CharRange range, std::string_view insertion, EditKind kind) {
        state.undo.will_edit(text, cursor(), kind, time);
        set_cursor(CursorRange::one(replace_chars(text, range, insertion)));
        state.undo.edited(cursor(), time);
        changed = true;
        galley.reset();
    }

    void insert(std::string_view insertion, EditKind kind) {
        if (read_only) return;
        const std::string cleaned = clean_insertion(insertion, multiline);
        const CharRange selected = cursor().sorted();
        const std::string_view fitting =
            clip_to_limit(cleaned, char_count(text), selected.end - selected.start, char_limit);
        if (fitting.empty() && selected.start == selected.end) return;
        replace(selected, fitting, kind);
    }

    void erase(CharRange range, EditKind kind) {
        if (read_only || range.start >= range.end) return;
        replace(range, {}, kind);
    }

    void delete_back(bool word) {
        if (!cursor().is_empty()) return erase(cursor().sorted(), EditKind::Deleting);
        const std::size_t at = cursor().primary;
        const std::size_t from =
            word ? (password ? 0 : previous_word_start(text, at)) : previous_grapheme(text, at);
        erase({from, at}, EditKind::Deleting);
    }

    void delete_forward(bool word) {
        if (!cursor().is_empty()) return erase(cursor().sorted(), EditKind::Deleting);
        const std::size_t at = cursor().primary;
        const std::size_t to = word ? (password ? char_count(text) : next_word_end(text, at))
                                    : next_grapheme(text, at);
        erase({at, to}, EditKind::Deleting);
    }

    void move(CursorMove kind, bool extend) {
        // A password hides where its words are.
        if (password && kind == CursorMove::WordLeft) kind = CursorMove::TextStart;
        if (password && kind == CursorMove::WordRight) kind = CursorMove::TextEnd;
        set_cursor(move_cursor(text, cursor(), kind, extend));
    }

    void move_to(std::size_t index, bool extend) {
        set_cursor(extend ? CursorRange::two(cursor().secondary, index) : CursorRange::one(index));
    }

    // Home and End: the ends of the laid-out row.
    void row_edge(bool end, bool extend) {
        const Galley& g = current_galley();
        const Shown s = shown();
        const std::size_t row_index = g.row_of(s.byte_of(cursor().primary));
        if (row_index >= g.rows.size())
            return move(end ? CursorMove::LineEnd : CursorMove::LineStart, extend);
        const Row& row = g.rows[row_index];
        std::size_t index = s.index_of(end ? row.byte_end : row.byte_begin);
        // The end of a wrapped row is where the next row starts; stop before its last cluster so
        // the cursor stays on this row.
        if (end && !row.ends_with_newline && row_index + 1 < g.rows.size())
            index = previous_grapheme(text, index);
        move_to(index, extend);
    }

    // Up and Down: the next row, keeping the column the cursor started from.
    void row_step(int direction, bool extend) {
        const Galley& g = current_galley();
        const Shown s = shown();
        const std::size_t byte = s.byte_of(cursor().primary);
        const std::size_t row_index = g.row_of(byte);
        const float x = state.desired_x.value_or(g.cursor_rect(byte).min.x);
        std::size_t index = 0;
        if (direction < 0 && row_index == 0) {
            index = 0;
        } else if (direction > 0 && row_index + 1 >= g.rows.size()) {
            index = char_count(text);
        } else {
            const Row& row = g.rows[direction < 0 ? row_index - 1 : row_index + 1];
            index = s.index_of(g.byte_at({x, row.rect.center().y}));
        }
        move_to(index, extend);
        state.desired_x = x;
    }

    // PageUp and PageDown: `height` up or down, keeping the column like Up and Down; past the
    // first or last row the cursor goes to the start or the end of the text.
    void page_step(int direction, float height, bool extend) {
        const Galley& g = current_galley();
        const Shown s = shown();
        const Rect at = g.cursor_rect(s.byte_of(cursor().primary));
        const float x = state.desired_x.value_or(at.min.x);
        const float y = at.center().y + static_cast<float>(direction) * height;
        std::size_t index = 0;
        if (y >= g.rect.max.y)
            index = char_count(text);
        else if (y >= g.rect.min.y)
            index = s.index_of(g.byte_at({x, y}));
        move_to(index, extend);
        state.desired_x = x;
    }

    void undo(bool redo) {
        if (read_only) return;
        auto step = redo ? state.undo.redo(text, cursor()) : state.undo.undo(text, cursor());
        if (!step) return;
        text = std::move(step->text);
        const std::size_t chars = char_count(text);
        set_cursor(
            {std::min(step->cursor.primary, chars), std::min(step->cursor.secondary, chars)});
        changed = true;
        galley.reset();
    }

    std::string selected_text() {
        if (password || cursor().is_empty()) return {};
        return std::string(char_slice(text, cursor().sorted()));
    }
};

}  // namespace

TextEditOutput TextEdit::show(Ui& ui) {
    Context& ctx = ui.ctx();
    const Id id = id_ ? *id_ : ui.next_auto_id();
    std::string& text = *text_;
    const InputState input = ctx.input();

    // The state is moved out of memory for the frame and stored back at its end.
    TextEditState state = ctx.with_memory([&](IdMemory& memory) {
        TextEditState* stored = memory.get_mut<TextEditState>(id);
        return stored ? std::move(*stored) : TextEditState{};
    });
    if (state.cursor_range) {
        const std::size_t chars = char_count(text);
        state.cursor_range->primary = std::min(state.cursor_range->primary, chars);
        state.cursor_range->secondary = std::min(state.cursor_range->secondary, chars);
    }

    // ---- size and place ----
    const float width = std::max(desired_width_.value_or(ui.available_size().x), 2.0f * margin_.x);
    const float inner_width = std::max(width - 2.0f * margin_.x, 0.0f);
    const float wrap = multiline_ ? inner_width : std::numeric_limits<float>::infinity();
    const auto lay_out = [&](const Shown& shown) -> std::shared_ptr<const Galley> {
        if (layouter_ && !password_) {
            if (!shown.preedit_at) return layouter_(ui, shown.text, wrap);
            return layouter_(ui, shown.build(), wrap);
        }
        LayoutJob job = LayoutJob::single_section(shown.build(), format_);
        job.wrap_width = wrap;
        if (multiline_) job.halign = align_;
        return ctx.fonts()->layout(std::move(job));
    };
    const auto shown_now = [&] {
        Shown shown{text, password_, std::nullopt, state.ime_preedit};
        if (!state.ime_preedit.empty() && state.cursor_range)
            shown.preedit_at = state.cursor_range->sorted().start;
        return shown;
    };

    std::shared_ptr<const Galley> galley = lay_out(shown_now());
    const float row_height =
        galley->rows.empty() ? format_.size : galley->rows.front().rect.height();
    const float rows_height = static_cast<float>(multiline_ ? desired_rows_ : 1) * row_height;
    const Vec2 size{width, std::max(galley->size().y, rows_height) + 2.0f * margin_.y};

    const Rect place = ui.allocate_space(size);
    Rect rect = place;
    {
        const Layout& l = ui.layout();
        if (l.is_horizontal()) {
            const float y = aligned(l.cross_align, place.min.y, place.height() - size.y);
            rect = Rect::from_min_size({place.min.x, y}, size);
        } else {
            const float x = aligned(l.cross_align, place.min.x, place.width() - size.x);
            rect = Rect::from_min_size({x, place.min.y}, size);
        }
    }
    Response response =
        ui.interact(rect, id, interactive_ ? Sense::click_and_drag() : Sense::hover());
    if (interactive_ && response.enabled && (response.hovered || response.dragged))
        ui.ctx().set_cursor_icon(CursorIcon::Text);
    const Rect inner{rect.min + margin_, rect.max - margin_};

    const auto galley_pos_of = [&](const Galley& g) {
        float x = inner.min.x - state.scroll_offset.x;
        if (!multiline_ && g.size().x < inner.width()) {
            const float free = inner.width() - g.size().x;
            x = inner.min.x + (align_ == HAlign::Center  ? free / 2.0f
                               : align_ == HAlign::Right ? free
                                                         : 0.0f);
        }
        return Vec2{x, inner.min.y - state.scroll_offset.y};
    };

    Editing<decltype(lay_out)> editing{
        text,        state,      lay_out, multiline_, password_, read_only_ || !interactive_,
        char_limit_, input.time, false,   nullptr};
    // A galley with a composition in it shows more than the text.
    if (state.ime_preedit.empty()) editing.galley = galley;

    // ---- the pointer ----
    const PointerState& pointer = input.pointer;
    const auto index_at = [&](Vec2 pos) {
        const Galley& g = editing.current_galley();
        return editing.shown().index_of(g.byte_at(pos - galley_pos_of(g)));
    };
    if (interactive_) {
        const bool owned = response.pressed || response.clicked;
        if (owned && pointer.button_pressed(PointerButton::Primary) && pointer.press_origin()) {
            ctx.request_focus(id);
            if (!state.cursor_range) state.cursor_range = CursorRange::one(char_count(text));
            editing.move_to(index_at(*pointer.press_origin()), input.modifiers.shift);
        } else if (response.pressed && pointer.primary_down() && pointer.latest_pos() &&
                   pointer.delta() != Vec2{} && state.cursor_range) {
            editing.move_to(index_at(*pointer.latest_pos()), true);
        }
        if ((response.double_clicked || response.triple_clicked) && pointer.latest_pos() &&
            state.cursor_range) {
            const std::size_t at = index_at(*pointer.latest_pos());
            const CharRange whole{0, char_count(text)};
            const CharRange picked = password_                 ? whole
                                     : response.triple_clicked ? line_at(text, at)
                                                               : word_at(text, at);
            editing.set_cursor(CursorRange::two(picked.start, picked.end));
        }
    }

    // ---- the keyboard and the clipboard ----
    const bool focused = interactive_ && response.has_focus;
    std::string copied;
    if (focused) {
        if (!state.cursor_range) state.cursor_range = CursorRange::one(char_count(text));
        std::vector<std::size_t> handled;
        for (std::size_t i = 0; i < input.events.size(); ++i) {
            const Event& event = input.events[i];
            bool take = false;
            if (const auto* key = std::get_if<event::Key>(&event)) {
                if (!key->pressed) continue;
                const Modifiers m = key->modifiers;
                const bool plain = !m.ctrl && !m.alt && !m.meta;
                const bool only_ctrl = m.ctrl && !m.alt && !m.meta;
                switch (key->key) {
                    case Key::ArrowLeft:
                    case Key::ArrowRight:
                        if (!filter_.horizontal_arrows || m.alt || m.meta) break;
                        editing.move(key->key == Key::ArrowLeft
                                         ? (m.ctrl ? CursorMove::WordLeft : CursorMove::CharLeft)
                                         : (m.ctrl ? CursorMove::WordRight : CursorMove::CharRight),
                                     m.shift);
                        take = true;
                        break;
                    case Key::Home:
                    case Key::End:
                        if (!filter_.horizontal_arrows || m.alt || m.meta) break;
                        if (m.ctrl)
                            editing.move(
                                key->key == Key::Home ? CursorMove::TextStart : CursorMove::TextEnd,
                                m.shift);
                        else
                            editing.row_edge(key->key == Key::End, m.shift);
                        take = true;
                        break;
                    case Key::ArrowUp:
                    case Key::ArrowDown:
                        if (!multiline_ || !filter_.vertical_arrows || !plain) break;
                        editing.row_step(key->key == Key::ArrowUp ? -1 : 1, m.shift);
                        take = true;
                        break;
                    case Key::PageUp:
                    case Key::PageDown:
                        if (!multiline_ || !filter_.vertical_arrows || !plain) break;
                        editing.page_step(key->key == Key::PageUp ? -1 : 1,
                                          page_height(ui, inner), m.shift);
                        take = true;
                        break;
                    case Key::Backspace:
                        if (m.alt || m.meta) break;
                        editing.delete_back(m.ctrl);
                        take = true;
                        break;
                    case Key::Delete:
                        if (m.alt || m.meta) break;
                        editing.delete_forward(m.ctrl);
                        take = true;
                        break;
                    case Key::Enter:
                        if (!multiline_ || !return_key_ || !return_key_->matches(m, Key::Enter))
                            break;
                        editing.insert("\n", EditKind::Typing);
                        take = true;
                        break;
                    case Key::Tab:
                        if (!filter_.tab || m.ctrl || m.alt || m.meta) break;
                        if (multiline_ && !m.shift) editing.insert("\t", EditKind::Typing);
                        take = true;
                        break;
                    case Key::Escape:
                        // The press stays in the events: a dialog may close on it as well.
                        if (filter_.escape && !m.any()) ctx.surrender_focus(id);
                        break;
                    case Key::A:
                        if (only_ctrl && !m.shift) {
                            editing.set_cursor(CursorRange::two(0, char_count(text)));
                            take = true;
                        }
                        break;
                    case Key::Z:
                        if (only_ctrl) {
                            editing.undo(m.shift);
                            take = true;
                        }
                        break;
                    case Key::Y:
                        if (only_ctrl && !m.shift) {
                            editing.undo(true);
                            take = true;
                        }
                        break;
                    default:
                        break;
                }
                if (!take && plain && types_text(key->key)) take = true;
            } else if (const auto* typed = std::get_if<event::Text>(&event)) {
                editing.insert(typed->text, EditKind::Typing);
                take = true;
            } else if (const auto* ime = std::get_if<event::Ime>(&event)) {
                take = true;
                switch (ime->kind) {
                    case event::Ime::Kind::Enabled:
                        break;
                    case event::Ime::Kind::Preedit:
                        if (editing.read_only) break;
                        // The composition takes the place of the selection.
                        if (state.ime_preedit.empty() && !ime->text.empty())
                            editing.erase(editing.cursor().sorted(), EditKind::Other);
                        state.ime_preedit = ime->text;
                        state.ime_cursor = ime->cursor;
                        state.last_interaction = input.time;
                        break;
                    case event::Ime::Kind::Commit:
                        state.ime_preedit.clear();
                        state.ime_cursor.reset();
                        editing.insert(ime->text, EditKind::Typing);
                        break;
                    case event::Ime::Kind::Disabled:
                        state.ime_preedit.clear();
                        state.ime_cursor.reset();
                        break;
                }
            } else if (std::holds_alternative<event::Copy>(event)) {
                copied = editing.selected_text();
                take = true;
            } else if (std::holds_alternative<event::Cut>(event)) {
                copied = editing.selected_text();
                if (!copied.empty()) editing.erase(editing.cursor().sorted(), EditKind::Other);
                take = true;
            } else if (const auto* paste = std::get_if<event::Paste>(&event)) {
                take = takes_paste(*paste);
                if (take) editing.insert(paste->text, EditKind::Other);
            }
            if (take) handled.push_back(i);
        }
        if (!handled.empty()) {
            std::size_t index = 0;
            std::size_t next = 0;
            ctx.consume_events([&](const Event&) {
                const bool remove = next < handled.size() && handled[next] == index;
                if (remove) ++next;
                ++index;
                return remove;
            });
        }
    } else if (!state.ime_preedit.empty()) {
        state.ime_preedit.clear();  // a composition does not outlive the focus
        state.ime_cursor.reset();
    }

    // ---- assistive technology setting the value ----
    if (interactive_ && !read_only_) {
        for (const AccessRequest& request : ctx.access_requests()) {
            const auto* value = std::get_if<std::string>(&request.value);
            if (request.target != id.value() || request.action != AccessAction::SetValue || !value)
                continue;
            if (!state.cursor_range) state.cursor_range = CursorRange::one(char_count(text));
            editing.replace({0, char_count(text)}, clean_insertion(*value, multiline_),
                            EditKind::Other);
        }
    }
    if (editing.changed) response.mark_changed();

    // ---- lay out what is shown now ----
    const Shown shown = shown_now();
    galley = lay_out(shown);
    // The field was placed by the text before this frame's edits: show the new size at once.
    const float new_height = std::max(galley->size().y, rows_height) + 2.0f * margin_.y;
    if (std::abs(new_height - rect.height()) > 0.5f) ctx.request_repaint();

    // The caret: in the pre-edit text while one is composed.
    std::size_t caret_byte = 0;
    bool caret_shown = state.cursor_range.has_value();
    if (state.cursor_range) {
        caret_byte = shown.byte_of(state.cursor_range->primary);
        if (shown.preedit_at) {
            caret_shown = state.ime_cursor.has_value();
            const std::size_t at = shown.base_byte(*shown.preedit_at);
            caret_byte =
                at + byte_index(shown.preedit, state.ime_cursor ? state.ime_cursor->end : 0);
        }
    }

    // A single line scrolls sideways to keep the caret in view.
    if (!multiline_) {
        const float overflow = galley->size().x + cursor_width - inner.width();
        if (overflow <= 0.0f) {
            state.scroll_offset.x = 0.0f;
        } else {
            if (focused && state.cursor_range) {
                const float x = galley->cursor_rect(caret_byte).min.x;
                if (x < state.scroll_offset.x) state.scroll_offset.x = x;
                if (x + cursor_width > state.scroll_offset.x + inner.width())
                    state.scroll_offset.x = x + cursor_width - inner.width();
            }
            state.scroll_offset.x = std::clamp(state.scroll_offset.x, 0.0f, overflow);
        }
    }
    const Vec2 galley_pos = galley_pos_of(*galley);
    const Rect text_clip = Rect{
        {inner.min.x - cursor_width, inner.min.y},
        {inner.max.x + cursor_width,
         inner.max.y}}.intersect(ui.clip_rect());

    // ---- paint ----
    const std::shared_ptr<const Style> style = ctx.style();
    const Visuals& visuals = style->visuals;
    if (frame_) {
        const CornerRadius radius = visuals.widgets.inactive.corner_radius;
        const Color32 outline = focused ? visuals.selection.stroke.color
                                        : visuals.widgets.noninteractive.bg_stroke.color;
        ui.painter().rect_filled(rect, radius, background_);
        ui.painter().rect_stroke(rect, radius, Stroke{1.0f, outline});
    }
    Painter painter = ui.painter().with_clip_rect(text_clip);
    if (focused && state.cursor_range && !state.cursor_range->is_empty()) {
        const CharRange selected = state.cursor_range->sorted();
        const std::size_t from = shown.byte_of(selected.start);
        const std::size_t to = shown.byte_of(selected.end);
        for (const Row& row : galley->rows) {
            const bool covers_text = from < row.byte_end && to > row.byte_begin;
            const bool covers_newline =
                row.ends_with_newline && from <= row.byte_end && to > row.byte_end;
            if (!covers_text && !covers_newline) continue;
            float left = from <= row.byte_begin ? row.rect.min.x : galley->cursor_rect(from).min.x;
            float right = to >= row.byte_end ? row.rect.max.x : galley->cursor_rect(to).min.x;
            if (left > right) std::swap(left, right);
            // A selected line feed shows as a little room after the row.
            if (covers_newline) right += row.rect.height() / 3.0f;
            const Rect band{{left, row.rect.min.y}, {right, row.rect.max.y}};
            painter.rect_filled(band.translate(galley_pos), {},
                                selection_.value_or(visuals.selection.bg_fill));
        }
    }
    const bool show_hint = text.empty() && state.ime_preedit.empty() && !hint_.empty();
    if (show_hint) {
        LayoutJob hint;
        if (hint_job_) {
            hint = *hint_job_;
        } else {
            TextFormat dim = format_;
            dim.color = visuals.weak_text_color();
            hint = LayoutJob::single_section(hint_, dim);
        }
        hint.wrap_width = wrap;
        if (multiline_) hint.halign = align_;
        const auto hint_galley = ctx.fonts()->layout(std::move(hint));
        painter.text(galley_pos_of(*hint_galley), hint_galley);
    } else {
        painter.text(galley_pos, galley);
    }
    if (shown.preedit_at) {
        // The composition is underlined where it stands, row by row.
        const std::size_t from = shown.base_byte(*shown.preedit_at);
        const std::size_t to = from + shown.preedit.size();
        for (const Row& row : galley->rows) {
            if (row.byte_end < from || row.byte_begin >= to) continue;
            const float left =
                from <= row.byte_begin ? row.rect.min.x : galley->cursor_rect(from).min.x;
            const float right = to >= row.byte_end ? row.rect.max.x : galley->cursor_rect(to).min.x;
            const float y = row.rect.max.y - 1.0f;
            painter.line(Vec2{left, y} + galley_pos, Vec2{right, y} + galley_pos,
                         Stroke{1.0f, format_.color});
        }
    }
    const Rect caret = galley->cursor_rect(caret_byte).translate(galley_pos);
    if (focused && caret_shown && editing.moved) keep_caret_in_view(ui, caret, margin_);
    if (focused && caret_shown) {
        ctx.set_ime_output({rect, caret});
        if (input.focused) {
            const double phase =
                std::fmod(std::max(input.time - state.last_interaction, 0.0), blink_period);
            const bool on = phase < blink_period / 2.0;
            if (on)
                painter.rect_filled(cursor_bar(caret), {},
                                    cursor_color_.value_or(visuals.text_cursor.color));
            const double wait = (on ? blink_period / 2.0 : blink_period) - phase;
            ctx.request_repaint_after(
                std::chrono::duration_cast<Duration>(std::chrono::duration<double>(wait)));
        }
    } else if (focused) {
        ctx.set_ime_output({rect, caret});
    }

    // ---- assistive technology ----
    AccessNode node;
    node.id = id.value();
    node.role = AccessRole::TextInput;
    node.label = access_label_.empty() ? hint_ : access_label_;
    if (!password_) node.value = text;
    node.bounds = rect;
    node.element_id = element_id_;
    node.states.focusable = interactive_;
    node.states.focused = focused;
    node.states.disabled = !interactive_;
    node.states.read_only = read_only_;
    node.states.multiline = multiline_;
    node.states.password = password_;
    node.actions.focus = interactive_;
    node.actions.set_value = interactive_ && !read_only_;
    node.actions.scroll_into_view = true;
    widget_support::describe(ctx, response, std::move(node));

    TextEditOutput out;
    out.response = response;
    out.galley = std::move(galley);
    out.galley_pos = galley_pos;
    out.text_clip_rect = text_clip;
    if (focused) out.cursor_range = state.cursor_range;
    if (!copied.empty()) ctx.copy_text(copied);
    out.copied_text = std::move(copied);
    out.state = state;
    ctx.with_memory([&](IdMemory& memory) { memory.insert(id, std::move(state)); });
    return out;
}

}  // namespace zorvane_ui
