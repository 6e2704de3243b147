#include "zorvane_ui/label_selection.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <variant>

#include "zorvane_ui/input.hpp"
#include "zorvane_ui/memory.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/text_cursor.hpp"

namespace zorvane_ui {
namespace {

// One end of a selection: a cursor position (a byte offset) in the text of a label.
struct End {
    Id label;
    std::size_t byte = 0;
};

// A selectable text as drawn in a frame, for finding the one under the pointer in the next.
struct Drawn {
    Id label;
    Rect rect;    // the part of the text that can be seen, on the screen
    Vec2 origin;  // where the galley's (0, 0) lies on the screen
    std::shared_ptr<const Galley> galley;
};

// The selection of one window, and what its current frame has met of it so far.
struct SelectionState {
    std::optional<End> anchor;  // where the selection began
    std::optional<End> focus;   // where the pointer took it; set whenever `anchor` is
    bool dragging = false;

    // --- the frame being built ---
    bool met_first = false;   // the end drawn first has been drawn
    bool met_second = false;  // so has the other
    bool end_drawn = false;   // either end was drawn at all
    bool copy_asked = false;  // the frame has a copy command
    bool copied_any = false;
    std::string copied;
    std::optional<Vec2> press;  // a primary press began here this frame
    bool press_taken = false;   // by a selectable text
    std::vector<Drawn> drawn;   // this frame's, in drawing order
    std::vector<Drawn> drawn_before;

    bool has_selection() const {
        return anchor && focus && (anchor->label != focus->label || anchor->byte != focus->byte);
    }
    void clear() {
        anchor.reset();
        focus.reset();
        dragging = false;
    }
};

// Present once the context runs this module's pass hooks. The hooks hold a weak reference to
// `alive`: should the memory be cleared, they fall silent and the next text installs new ones.
struct Hooks {
    std::shared_ptr<const bool> alive = std::make_shared<const bool>(true);
};

constexpr Id base_key = Id::make("zorvane_ui::label_selection");
constexpr Id hooks_key = base_key.with("hooks");
constexpr Id transcript_key = base_key.with("transcript");

Id state_key(ViewportId viewport) {
    return base_key.with(viewport.value);
}

SelectionState& state_of(IdMemory& memory, ViewportId viewport) {
    return memory.get_or_insert_with<SelectionState>(
        state_key(viewport), [] { return SelectionState{}; }, Lifetime::Persistent);
}

std::size_t byte_at(const Drawn& drawn, Vec2 pos) {
    return drawn.galley->byte_at(pos - drawn.origin);
}

// Start of a frame: forget what the last frame met, follow a drag to the pointer through the
// last frame's texts, note a press and a copy command.
void begin_pass(Context& ctx) {
    const InputState input = ctx.input();
    const bool copy = std::ranges::any_of(
        input.events, [](const Event& e) { return std::holds_alternative<event::Copy>(e); });
    const PointerState& pointer = input.pointer;
    ctx.with_memory([&](IdMemory& memory) {
        SelectionState& s = state_of(memory, input.viewport_id);
        s.drawn_before.swap(s.drawn);
        s.drawn.clear();
        s.met_first = s.met_second = s.end_drawn = false;
        s.copy_asked = copy && s.has_selection();
        s.copied_any = false;
        s.copied.clear();
        s.press_taken = false;
        s.press = std::nullopt;
        if (pointer.button_pressed(PointerButton::Primary)) s.press = pointer.press_origin();
        if (!s.dragging || !s.focus) return;
        if (const std::optional<Vec2> pos = pointer.latest_pos()) {
            const auto under = std::ranges::find_if(
                s.drawn_before, [&](const Drawn& d) { return d.rect.contains(*pos); });
            const auto held = std::ranges::find_if(
                s.drawn_before, [&](const Drawn& d) { return d.label == s.focus->label; });
            // Off every text, the end stays in the text it was in, at the nearest place.
            if (under != s.drawn_before.end())
                s.focus = End{under->label, byte_at(*under, *pos)};
            else if (held != s.drawn_before.end())
                s.focus->byte = byte_at(*held, *pos);
        }
        if (!pointer.primary_down()) s.dragging = false;
    });
}

// End of a frame: a press that no text took clears the selection, as does a frame that drew
// neither of its ends; a copy goes out through the transcript.
void end_pass(Context& ctx) {
    const ViewportId viewport = ctx.viewport_id();
    std::optional<std::string> copied;
    CopyTranscript transcript;
    ctx.with_memory([&](IdMemory& memory) {
        SelectionState& s = state_of(memory, viewport);
        if (s.copy_asked && s.copied_any) {
            copied = std::exchange(s.copied, {});
            if (const CopyTranscript* set = memory.peek<CopyTranscript>(transcript_key))
                transcript = *set;
        }
        if ((s.press && !s.press_taken) || (s.anchor && !s.end_drawn && !s.dragging)) s.clear();
    });
    if (!copied) return;
    // Outside the lock: the application's transcript may take locks of its own.
    if (transcript) {
        if (std::optional<std::string> rewritten = transcript(*copied))
            copied = std::move(rewritten);
    }
    ctx.copy_text(std::move(*copied));
}

// Whether the context still has to be given this module's hooks; notes that it will be.
std::optional<std::weak_ptr<const bool>> hooks_to_install(IdMemory& memory) {
    if (memory.contains<Hooks>(hooks_key)) return std::nullopt;
    return memory.insert(hooks_key, Hooks{}, Lifetime::Persistent).alive;
}

void install_hooks(Context& ctx, const std::weak_ptr<const bool>& alive) {
    ctx.on_begin_pass([alive](Context& c) {
        if (!alive.expired()) begin_pass(c);
    });
    ctx.on_end_pass([alive](Context& c) {
        if (!alive.expired()) end_pass(c);
    });
}

struct ByteRange {
    std::size_t begin = 0;
    std::size_t end = 0;
    bool is_empty() const { return begin >= end; }
};

// The part of the text of `label` (`size` bytes) that is selected, as met in drawing order.
ByteRange selected_part(SelectionState& s, Id label, std::size_t size) {
    if (!s.anchor || !s.focus) return {};
    const bool is_anchor = s.anchor->label == label;
    const bool is_focus = s.focus->label == label;
    if (is_anchor || is_focus) s.end_drawn = true;
    if (is_anchor && is_focus) {
        return {std::min({s.anchor->byte, s.focus->byte, size}),
                std::min(std::max(s.anchor->byte, s.focus->byte), size)};
    }
    if (is_anchor || is_focus) {
        const std::size_t at = std::min(is_anchor ? s.anchor->byte : s.focus->byte, size);
        if (!s.met_first) {
            s.met_first = true;
            return {at, size};
        }
        s.met_second = true;
        return {0, at};
    }
    if (s.met_first && !s.met_second) return {0, size};
    return {};
}

// The selection's rectangles behind the glyphs of `range`, a run of neighbouring glyphs in a row
// making one rectangle; a selected line feed shows as a narrow box at its row's end.
void paint_selection(Painter& painter, const Galley& galley, Vec2 origin, ByteRange range,
                     Color32 fill) {
    for (std::size_t r = 0; r < galley.rows.size(); ++r) {
        const Row& row = galley.rows[r];
        if (row.byte_end < range.begin || row.byte_begin >= range.end) continue;
        Rect run = Rect::nothing();
        const auto flush = [&] {
            if (run.min.x < run.max.x) painter.rect_filled(run.translate(origin), {}, fill);
            run = Rect::nothing();
        };
        for (const Glyph& glyph : galley.row_glyphs(r)) {
            if (glyph.byte_offset < range.begin || glyph.byte_offset >= range.end) {
                flush();
                continue;
            }
            const Rect box{{glyph.pos.x, row.rect.min.y},
                           {glyph.pos.x + glyph.advance, row.rect.max.y}};
            const bool touches = run.min.x <= run.max.x && box.min.x <= run.max.x + 0.5f &&
                                 box.max.x >= run.min.x - 0.5f;
            if (!touches) flush();
            run = run.min.x <= run.max.x ? run.union_with(box) : box;
        }
        flush();
        if (row.ends_with_newline && row.byte_end >= range.begin && row.byte_end < range.end) {
            const float width = row.rect.height() * 0.3f;
            const float x = row.rtl ? row.rect.min.x - width : row.rect.max.x;
            painter.rect_filled(
                Rect{{x, row.rect.min.y}, {x + width, row.rect.max.y}}.translate(origin), {}, fill);
        }
    }
}

}  // namespace

void set_copy_transcript(Context& ctx, CopyTranscript transcript) {
    ctx.with_memory([&](IdMemory& memory) {
        if (transcript)
            memory.insert(transcript_key, std::move(transcript), Lifetime::Persistent);
        else
            memory.remove<CopyTranscript>(transcript_key);
    });
}

void selectable_text(Ui& ui, const Response& response, Vec2 pos,
                     const std::shared_ptr<const Galley>& galley, std::optional<Color32> color) {
    if (!galley) return;
    Context& ctx = ui.ctx();
    const Vec2 origin = pos - galley->rect.min;
    const bool visible =
        ui.painter().is_visible() && galley->rect.translate(origin).intersects(ui.clip_rect());
    if (!response.enabled) {
        if (visible) ui.painter().text(origin, galley, color);
        return;
    }
    const std::string_view text = galley->job.text;
    const ViewportId viewport = ctx.viewport_id();
    std::optional<std::weak_ptr<const bool>> install;
    const ByteRange selected = ctx.with_memory([&](IdMemory& memory) {
        install = hooks_to_install(memory);
        SelectionState& s = state_of(memory, viewport);
        const Id id = response.id;
        Drawn drawn{id, galley->rect.translate(origin).intersect(ui.clip_rect()), origin, galley};
        if (s.press && !s.press_taken && (response.pressed || response.clicked)) {
            s.press_taken = true;
            const End at{id, byte_at(drawn, *s.press)};
            s.anchor = s.focus = at;
            s.dragging = response.pressed;
        }
        if ((response.double_clicked || response.triple_clicked) && response.interact_pointer_pos) {
            CharRange chars{0, char_count(text)};
            if (response.double_clicked)
                chars =
                    word_at(text, char_index(text, byte_at(drawn, *response.interact_pointer_pos)));
            s.anchor = End{id, byte_index(text, chars.start)};
            s.focus = End{id, byte_index(text, chars.end)};
            s.dragging = false;
        }
        const ByteRange part = selected_part(s, id, text.size());
        if (s.copy_asked && !part.is_empty()) {
            if (s.copied_any) s.copied += '\n';
            s.copied += text.substr(part.begin, part.end - part.begin);
            s.copied_any = true;
        }
        s.drawn.push_back(std::move(drawn));
        return part;
    });
    if (install) install_hooks(ctx, *install);

    if (!visible) return;
    if (!selected.is_empty())
        paint_selection(ui.painter(), *galley, origin, selected,
                        style_of(ctx)->visuals.selection.bg_fill);
    ui.painter().text(origin, galley, color);
}

bool label_selection_active(Context& ctx) {
    const ViewportId viewport = ctx.viewport_id();
    return ctx.with_memory([&](IdMemory& memory) {
        const SelectionState* s = memory.peek<SelectionState>(state_key(viewport));
        return s && (s->dragging || s->has_selection());
    });
}

void clear_label_selection(Context& ctx) {
    const ViewportId viewport = ctx.viewport_id();
    ctx.with_memory([&](IdMemory& memory) {
        if (SelectionState* s = memory.get_mut<SelectionState>(state_key(viewport))) s->clear();
    });
}

}  // namespace zorvane_ui
