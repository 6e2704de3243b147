#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/scroll_area.hpp"
#include "zorvane_ui/text_cursor.hpp"
#include "zorvane_ui/text_edit.hpp"
#include "zorvane_ui/ui.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

// Forty one-word lines: row r starts at byte 8 r.
std::string forty_lines() {
    std::string text;
    for (int i = 0; i < 40; ++i) text += fmt::format("{}line {:02}", i > 0 ? "\n" : "", i);
    return text;
}

// A multi-line field in a scroll area that shows about ten of its rows.
struct ScrolledField {
    ScrolledField() {
        show();
        row_height = last.galley->rows.front().rect.height();
        view_height = 10.25f * row_height;
        ctx.request_focus(id);
        show();
        TextEditState state = TextEditState::load(ctx, id).value_or(TextEditState{});
        state.cursor_range = CursorRange::one(0);
        state.store(ctx, id);
    }

    TextEditOutput show(std::vector<Event> events = {}) {
        RawInput input;
        input.time = time;
        input.screen_rect = Rect{{0, 0}, {800, 1000}};
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        Ui ui(ctx, LayerId::background(), Id::make("root"), Rect{{0, 0}, {400, 1000}});
        area = ScrollArea::vertical()
                   .max_height(view_height)
                   .animated(false)
                   .show(ui, [&](Ui& content) {
                       last = TextEdit::multiline(text).id(id).desired_width(300.0f).show(content);
                   });
        left_over = ctx.events();
        ctx.end_frame();
        time += 0.05;
        return last;
    }
    CursorRange cursor() const { return last.cursor_range.value_or(CursorRange{}); }
    // The caret on screen, as the last frame placed it.
    Rect caret() const {
        return last.galley->cursor_rect(byte_index(text, cursor().primary))
            .translate(last.galley_pos);
    }
    bool caret_in_view() const {
        const Rect c = caret();
        return c.min.y >= area->inner_rect.min.y && c.max.y <= area->inner_rect.max.y;
    }

    Context ctx;
    std::string text = forty_lines();
    Id id = Id::make("field");
    double time = 1.0;
    float row_height = 0.0f;
    float view_height = 200.0f;
    TextEditOutput last;
    std::optional<ScrollAreaOutput<void>> area;
    std::vector<Event> left_over;
};

TEST(TextEditPaging, PageKeysMoveByTheVisibleRowsAndStopAtTheEnds) {
    ScrolledField field;
    ASSERT_GT(field.row_height, 0.0f);
    const Modifiers shift = Modifiers::only_shift();
    struct Step {
        Key key;
        Modifiers modifiers;
        CursorRange cursor;
    };
    const std::size_t end = char_count(field.text);
    const Step steps[] = {
        {Key::PageDown, {}, CursorRange::one(80)},  // ten rows: the start of "line 10"
        {Key::PageDown, {}, CursorRange::one(160)},
        {Key::PageUp, shift, CursorRange::two(160, 80)},  // selects back up
        {Key::PageDown, {}, CursorRange::one(160)},
        {Key::PageDown, {}, CursorRange::one(240)},
        {Key::PageDown, {}, CursorRange::one(end)},  // past the last row
        {Key::PageUp, {}, CursorRange::one(232)},    // ten rows up, in the column kept
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(field.cursor().primary);
        field.show({key(step.key, step.modifiers)});
        EXPECT_EQ(field.cursor(), step.cursor);
        EXPECT_TRUE(field.left_over.empty());
    }
    field.show({key(Key::Home, Modifiers::only_ctrl()), key(Key::PageUp)});
    EXPECT_EQ(field.cursor(), CursorRange::one(0)) << "above the first row";
}

TEST(TextEditPaging, TheCaretIsKeptInViewAfterAMoveOrAnEditOnly) {
    ScrolledField field;
    field.show({key(Key::End, Modifiers::only_ctrl())});
    field.show();
    EXPECT_GT(field.area->state.offset.y, 0.0f);
    EXPECT_TRUE(field.caret_in_view());

    // Scrolled away by the user: the field leaves the area alone while nothing happens in it.
    ScrollAreaState state = field.area->state;
    state.offset.y = 0.0f;
    state.store(field.ctx, field.area->id);
    field.show();
    field.show();
    EXPECT_EQ(field.area->state.offset.y, 0.0f);
    EXPECT_FALSE(field.caret_in_view());

    field.show({event::Text{"!"}});
    field.show();
    EXPECT_TRUE(field.text.ends_with("line 39!"));
    EXPECT_TRUE(field.caret_in_view());
}

TEST(TextEditClipboard, APasteWithoutTextStaysForThePane) {
    ScrolledField field;
    field.show({event::Paste{""}});
    EXPECT_EQ(field.left_over, (std::vector<Event>{event::Paste{""}}));
    field.show({event::Paste{"pasted "}});
    EXPECT_TRUE(field.left_over.empty());
    EXPECT_TRUE(field.text.starts_with("pasted line 00"));
}

}  // namespace
}  // namespace zorvane_ui
