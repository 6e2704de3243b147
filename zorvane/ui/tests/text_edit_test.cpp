#include "zorvane_ui/text_edit.hpp"

#include <algorithm>
#include <cstddef>
#include <functional>
#include <limits>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text_cursor.hpp"
#include "zorvane_ui/ui.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

constexpr Modifiers none{};
constexpr Modifiers shift = Modifiers::only_shift();
constexpr Modifiers ctrl = Modifiers::only_ctrl();
constexpr Modifiers ctrl_shift{.ctrl = true, .shift = true};

// One text field in a window of its own, driven frame by frame at explicit input times.
struct Field {
    explicit Field(std::string initial = {}, bool multiline = true)
        : text(std::move(initial)), multiline(multiline) {}

    TextEditOutput show(std::vector<Event> events = {}) {
        RawInput input;
        input.time = time;
        input.screen_rect = Rect{{0, 0}, {800, 600}};
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        Ui ui(ctx, LayerId::background(), Id::make("root"), Rect{{0, 0}, {400, 300}});
        TextEdit edit = multiline ? TextEdit::multiline(text) : TextEdit::singleline(text);
        edit.id(id).desired_width(300.0f);
        if (configure) configure(edit);
        last = edit.show(ui);
        left_over = ctx.events();
        frame = ctx.end_frame();
        time += 0.05;
        return last;
    }
    // Gives the field the focus with the cursor at `cursor`.
    void focus(CursorRange cursor) {
        show();
        ctx.request_focus(id);
        show();
        TextEditState state = TextEditState::load(ctx, id).value_or(TextEditState{});
        state.cursor_range = cursor;
        state.store(ctx, id);
    }
    // Where the cursor before character `index` shows, in window points.
    Vec2 point_at(std::size_t index) const {
        const std::size_t byte = byte_index(text, index);
        return last.galley->cursor_rect(byte).center() + last.galley_pos;
    }

    Context ctx;
    std::string text;
    bool multiline = true;
    Id id = Id::make("field");
    double time = 1.0;
    std::function<void(TextEdit&)> configure;
    TextEditOutput last;
    std::vector<Event> left_over;
    FrameOutput frame;
};

TEST(TextEditing, KeysAndTextEditTheTextAndMoveTheCursor) {
    constexpr std::size_t unlimited = std::numeric_limits<std::size_t>::max();
    struct Case {
        std::string_view name;
        std::string text;
        CursorRange cursor;
        std::vector<Event> events;
        std::string expected;
        CursorRange expected_cursor;
        std::size_t limit = unlimited;
        bool multiline = true;
    };
    const std::string thumbs = "\U0001F44D\U0001F3FD";  // one cluster of two characters
    const std::string flag = "\U0001F1EB\U0001F1F7";    // likewise
    const Case cases[] = {
        {"typing inserts at the cursor",
         "hllo",
         CursorRange::one(1),
         {type("e")},
         "hello",
         CursorRange::one(2)},
        {"backspace takes an emoji with its skin tone",
         "ok" + thumbs,
         CursorRange::one(4),
         {key(Key::Backspace)},
         "ok",
         CursorRange::one(2)},
        {"backspace takes a letter with its accent",
         "cafe\u0301",
         CursorRange::one(5),
         {key(Key::Backspace)},
         "caf",
         CursorRange::one(3)},
        {"backspace at the start changes nothing",
         "ab",
         CursorRange::one(0),
         {key(Key::Backspace)},
         "ab",
         CursorRange::one(0)},
        {"delete takes the cluster after the cursor",
         "a" + flag + "b",
         CursorRange::one(1),
         {key(Key::Delete)},
         "ab",
         CursorRange::one(1)},
        {"arrows step over a whole flag",
         "a" + flag + "b",
         CursorRange::one(1),
         {key(Key::ArrowRight)},
         "a" + flag + "b",
         CursorRange::one(3)},
        {"ctrl+right goes to the end of each word",
         "alpha beta gamma",
         CursorRange::one(0),
         {key(Key::ArrowRight, ctrl), key(Key::ArrowRight, ctrl)},
         "alpha beta gamma",
         CursorRange::one(10)},
        {"ctrl+left goes to the start of the word",
         "alpha beta gamma",
         CursorRange::one(16),
         {key(Key::ArrowLeft, ctrl)},
         "alpha beta gamma",
         CursorRange::one(11)},
        {"shift extends the selection",
         "hello world",
         CursorRange::one(0),
         {key(Key::ArrowRight, ctrl_shift), key(Key::ArrowRight, shift)},
         "hello world",
         CursorRange::two(0, 6)},
        {"typing replaces the selection",
         "hello world",
         CursorRange::two(0, 5),
         {type("bye")},
         "bye world",
         CursorRange::one(3)},
        {"a plain arrow collapses the selection at its end",
         "hello",
         CursorRange::two(1, 3),
         {key(Key::ArrowLeft)},
         "hello",
         CursorRange::one(1)},
        {"ctrl+backspace deletes the word before",
         "hello world",
         CursorRange::one(11),
         {key(Key::Backspace, ctrl)},
         "hello ",
         CursorRange::one(6)},
        {"ctrl+delete deletes to the end of the next word",
         "hello world",
         CursorRange::one(5),
         {key(Key::Delete, ctrl)},
         "hello",
         CursorRange::one(5)},
        {"ctrl+a then typing replaces everything",
         "hello",
         CursorRange::one(2),
         {key(Key::A, ctrl), type("x")},
         "x",
         CursorRange::one(1)},
        {"home and end go to the ends of the row",
         "ab\ncd",
         CursorRange::one(4),
         {key(Key::Home), key(Key::End, shift)},
         "ab\ncd",
         CursorRange::two(3, 5)},
        {"down keeps the column",
         "ab\nab",
         CursorRange::one(1),
         {key(Key::ArrowDown)},
         "ab\nab",
         CursorRange::one(4)},
        {"up from the first row goes to the start",
         "ab\nab",
         CursorRange::one(1),
         {key(Key::ArrowUp)},
         "ab\nab",
         CursorRange::one(0)},
        {"enter inserts a line break",
         "ab",
         CursorRange::one(1),
         {key(Key::Enter)},
         "a\nb",
         CursorRange::one(2)},
        {"the limit cuts what is typed",
         "abc",
         CursorRange::one(3),
         {type("defgh")},
         "abcde",
         CursorRange::one(5),
         5},
        {"the limit never splits a cluster",
         "abc",
         CursorRange::one(3),
         {event::Paste{thumbs + "x"}},
         "abc",
         CursorRange::one(3),
         4},
        {"replacing within the limit is allowed",
         "abcde",
         CursorRange::two(0, 5),
         {type("vwxyz")},
         "vwxyz",
         CursorRange::one(5),
         5},
        {"a single line turns pasted line breaks into spaces",
         "a",
         CursorRange::one(1),
         {event::Paste{"b\r\nc"}},
         "ab c",
         CursorRange::one(4),
         unlimited,
         false},
        {"a single line leaves enter alone",
         "ab",
         CursorRange::one(1),
         {key(Key::Enter)},
         "ab",
         CursorRange::one(1),
         unlimited,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Field field(c.text, c.multiline);
        field.configure = [&](TextEdit& edit) { edit.char_limit(c.limit); };
        field.focus(c.cursor);
        const TextEditOutput out = field.show(c.events);
        EXPECT_EQ(field.text, c.expected);
        EXPECT_EQ(out.cursor_range, c.expected_cursor);
        EXPECT_EQ(out.response.changed, c.text != c.expected);
    }
}

TEST(TextEditing, HandledEventsAreConsumedAndOthersStay) {
    Field field("ab", false);
    field.focus(CursorRange::one(2));
    field.show({type("c"), key(Key::Enter), key(Key::ArrowLeft), key(Key::F5)});
    EXPECT_EQ(field.text, "abc");
    EXPECT_EQ(field.left_over, (std::vector<Event>{key(Key::Enter), key(Key::F5)}));

    // Without the focus the field reads nothing.
    Field idle("ab");
    idle.show();
    idle.show({type("c")});
    EXPECT_EQ(idle.text, "ab");
    EXPECT_EQ(idle.left_over, (std::vector<Event>{type("c")}));
}

TEST(TextEditing, TypingJoinsIntoOneUndoStepUntilAPauseOrACursorJump) {
    Field field;
    field.focus(CursorRange::one(0));
    field.show({type("a")});
    field.show({type("b")});  // 50 ms later: the same step
    field.time += 2.0;        // a pause
    field.show({type("c")});
    field.show({key(Key::ArrowLeft)});  // a jump: what follows is a new step
    field.show({type("x")});
    ASSERT_EQ(field.text, "abxc");

    field.show({key(Key::Z, ctrl)});
    EXPECT_EQ(field.text, "abc");
    EXPECT_EQ(field.last.cursor_range, CursorRange::one(2));
    field.show({key(Key::Z, ctrl)});
    EXPECT_EQ(field.text, "ab");
    field.show({key(Key::Z, ctrl)});
    EXPECT_EQ(field.text, "");
    field.show({key(Key::Z, ctrl)});  // nothing older
    EXPECT_EQ(field.text, "");

    field.show({key(Key::Z, ctrl_shift)});
    EXPECT_EQ(field.text, "ab");
    field.show({key(Key::Y, ctrl)});
    EXPECT_EQ(field.text, "abc");

    // A new edit after undoing drops what could have been redone.
    ASSERT_TRUE(field.last.state.undo.can_redo());
    field.show({type("!")});
    EXPECT_FALSE(field.last.state.undo.can_redo());
    field.show({key(Key::Y, ctrl)});
    EXPECT_EQ(field.text, "ab!c");
}

TEST(TextUndo, KeepsALimitedHistory) {
    TextUndo undo;
    std::string text;
    for (std::size_t i = 0; i < TextUndo::max_steps + 10; ++i) {
        undo.will_edit(text, CursorRange::one(i), EditKind::Other, static_cast<double>(i));
        text += 'x';
        undo.edited(CursorRange::one(i + 1), static_cast<double>(i));
    }
    EXPECT_EQ(undo.undo_count(), TextUndo::max_steps);
    std::optional<TextUndo::Step> oldest;
    while (auto step = undo.undo(text, CursorRange::one(0))) oldest = step;
    ASSERT_TRUE(oldest);
    EXPECT_EQ(oldest->text, std::string(10, 'x'));  // the first ten steps were let go
}

TEST(TextEditPointer, AClickFocusesAndPlacesTheCursorADragSelectsADoubleClickTakesAWord) {
    Field field("hello world");
    field.show();
    EXPECT_EQ(field.frame.platform.cursor_icon, CursorIcon::Default);
    const Vec2 after_he = field.point_at(2);
    field.show({event::PointerMoved{after_he}, button(after_he, true)});
    EXPECT_EQ(field.frame.platform.cursor_icon, CursorIcon::Text);
    field.show({button(after_he, false)});
    TextEditOutput out = field.show();
    EXPECT_TRUE(out.response.has_focus);
    EXPECT_EQ(out.cursor_range, CursorRange::one(2));

    const Vec2 after_hell = field.point_at(4);
    field.show({event::PointerMoved{after_he}, button(after_he, true)});
    field.show({event::PointerMoved{after_hell}});
    out = field.show({button(after_hell, false)});
    EXPECT_EQ(out.cursor_range, CursorRange::two(2, 4));

    const Vec2 in_world = field.point_at(8);
    field.time += 1.0;  // well apart from the earlier clicks
    field.show({event::PointerMoved{in_world}, button(in_world, true)});
    field.show({button(in_world, false)});
    field.show({button(in_world, true)});
    out = field.show({button(in_world, false)});
    EXPECT_EQ(out.cursor_range, CursorRange::two(6, 11));
}

TEST(TextEditIme, APreeditShowsUnderlinedInPlaceAndOnlyACommitChangesTheText) {
    Field field("ab");
    field.focus(CursorRange::one(1));
    TextEditOutput out = field.show({event::Ime{event::Ime::Kind::Enabled, {}, std::nullopt},
                                     event::Ime{event::Ime::Kind::Preedit, "ni", CharRange{2, 2}}});
    EXPECT_EQ(field.text, "ab");
    EXPECT_FALSE(out.response.changed);
    EXPECT_EQ(out.galley->job.text, "anib");
    EXPECT_TRUE(field.left_over.empty());
    // The window is told where the caret is: after the composed text.
    const auto& ime = field.frame.viewport_output[ViewportId::root()].ime;
    ASSERT_TRUE(ime.has_value());
    EXPECT_EQ(ime->cursor_rect, out.galley->cursor_rect(3).translate(out.galley_pos));
    bool underlined = false;
    for (const ClippedShape& shape : field.frame.shapes.shapes)
        underlined = underlined || shape.shape.get_if<LineSegmentShape>() != nullptr;
    EXPECT_TRUE(underlined);

    out = field.show({event::Ime{event::Ime::Kind::Commit, "\u4f60", std::nullopt}});
    EXPECT_EQ(field.text, "a\u4f60b");
    EXPECT_TRUE(out.response.changed);
    EXPECT_EQ(out.galley->job.text, "a\u4f60b");
    EXPECT_EQ(out.cursor_range, CursorRange::one(2));
}

TEST(TextEditClipboard, CopyCutAndPasteGoThroughTheFramesEvents) {
    Field field("hello world");
    field.focus(CursorRange::two(6, 11));
    TextEditOutput out = field.show({event::Copy{}});
    EXPECT_EQ(out.copied_text, "world");
    ASSERT_NE(field.frame.platform.copied_text(), nullptr);
    EXPECT_EQ(*field.frame.platform.copied_text(), "world");
    EXPECT_EQ(field.text, "hello world");
    EXPECT_TRUE(field.left_over.empty());

    out = field.show({event::Cut{}});
    EXPECT_EQ(out.copied_text, "world");
    EXPECT_EQ(field.text, "hello ");

    out = field.show({event::Paste{"there"}});
    EXPECT_EQ(out.copied_text, "");
    EXPECT_EQ(field.frame.platform.copied_text(), nullptr);
    EXPECT_EQ(field.text, "hello there");
    EXPECT_EQ(out.cursor_range, CursorRange::one(11));
}

TEST(TextEditPassword, HidesTheTextFromTheScreenTheClipboardAndAssistiveTechnology) {
    for (const bool password : {false, true}) {
        SCOPED_TRACE(password);
        Field field("secret", false);
        field.configure = [&](TextEdit& edit) {
            edit.password(password).element_id("app-lock-password").hint_text("Password");
        };
        field.ctx.access_tree(ViewportId::root());
        field.focus(CursorRange::two(0, 6));
        const TextEditOutput out = field.show({event::Copy{}});

        ASSERT_NE(field.frame.access, nullptr);
        const AccessNode* node = field.frame.access->find_element("app-lock-password");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->role, AccessRole::TextInput);
        EXPECT_EQ(node->label, "Password");
        EXPECT_TRUE(node->states.focused);
        EXPECT_FALSE(node->states.multiline);
        EXPECT_EQ(node->states.password, password);
        EXPECT_EQ(node->value, password ? "" : "secret");
        EXPECT_EQ(out.copied_text, password ? "" : "secret");
        EXPECT_EQ(out.galley->job.text,
                  password ? "\u2022\u2022\u2022\u2022\u2022\u2022" : "secret");
    }
}

TEST(TextEditFocus, EscapeGivesUpTheFocusAndLockFocusKeepsTab) {
    Field field("ab");
    field.configure = [](TextEdit& edit) { edit.lock_focus(true); };
    field.focus(CursorRange::one(2));
    field.show({key(Key::Tab)});
    EXPECT_EQ(field.text, "ab\t");
    EXPECT_TRUE(field.show().response.has_focus);

    field.show({key(Key::Escape)});
    EXPECT_EQ(field.left_over, std::vector<Event>{key(Key::Escape)});
    EXPECT_FALSE(field.show().response.has_focus);
}

TEST(TextCursor, BoundariesFollowClustersWordsAndLines) {
    const std::string text = "go \U0001F44D\U0001F3FD now\nnext";  // the emoji is 3..5
    struct Case {
        std::size_t index;
        std::size_t snapped_forward;
        std::size_t snapped_back;
        CharRange word;
        CharRange line;
    };
    const Case cases[] = {
        {0, 0, 0, {0, 2}, {0, 9}},
        {2, 2, 2, {0, 2}, {0, 9}},  // the end of a word still belongs to it
        {4, 5, 3, {3, 5}, {0, 9}},  // inside the emoji: snapped out of it; the cluster is a word
        {7, 7, 7, {6, 9}, {0, 9}},
        {12, 12, 12, {10, 14}, {10, 14}},
        {99, 14, 14, {10, 14}, {10, 14}},  // past the end: the last word
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        EXPECT_EQ(snap_to_grapheme(text, c.index, true), c.snapped_forward);
        EXPECT_EQ(snap_to_grapheme(text, c.index, false), c.snapped_back);
        EXPECT_EQ(word_at(text, std::min<std::size_t>(c.index, 14)), c.word);
        EXPECT_EQ(line_at(text, c.index), c.line);
    }
    EXPECT_EQ(char_count(text), 14u);
    EXPECT_EQ(char_slice(text, {3, 5}), "\U0001F44D\U0001F3FD");
}

TEST(TextEditLayout, AMultiLineFieldIsAtLeastItsDesiredRowsAndGrowsWithItsText) {
    Field field;
    field.configure = [](TextEdit& edit) { edit.desired_rows(3).margin({4, 2}); };
    const TextEditOutput empty = field.show();
    const float row = empty.galley->rows.front().rect.height();
    EXPECT_FLOAT_EQ(empty.response.rect.height(), 3 * row + 4);
    EXPECT_FLOAT_EQ(empty.response.rect.width(), 300);

    field.text = "1\n2\n3\n4\n5";
    EXPECT_FLOAT_EQ(field.show().response.rect.height(), 5 * row + 4);
}

TEST(TextEditLayout, TheCallersLayouterShapesTheTextAndTheHintShowsWhileEmpty) {
    constexpr Color32 mention{200, 40, 40, 255};
    Field field;
    float wrap_seen = 0.0f;
    field.configure = [&](TextEdit& edit) {
        edit.hint_text("Type a message")
            .margin({4, 2})
            .layouter([&](Ui& ui, std::string_view text, float wrap_width) {
                wrap_seen = wrap_width;
                TextFormat format;
                format.color = mention;
                LayoutJob job = LayoutJob::single_section(std::string(text), format);
                job.wrap_width = wrap_width;
                return ui.ctx().fonts()->layout(std::move(job));
            });
    };
    const auto painted_texts = [&] {
        std::vector<std::string> texts;
        for (const ClippedShape& shape : field.frame.shapes.shapes)
            if (const auto* t = shape.shape.get_if<TextShape>())
                texts.push_back(t->galley->job.text);
        return texts;
    };

    field.show();
    EXPECT_EQ(painted_texts(), std::vector<std::string>{"Type a message"});

    field.text = "hi @ana";
    const TextEditOutput out = field.show();
    EXPECT_EQ(painted_texts(), std::vector<std::string>{"hi @ana"});
    EXPECT_FLOAT_EQ(wrap_seen, 292);
    ASSERT_FALSE(out.galley->job.sections.empty());
    EXPECT_EQ(out.galley->job.sections.front().format.color, mention);
}

TEST(TextEditCursor, BlinksOnTheInputTimeAndAsksForTheNextBlink) {
    constexpr Color32 caret{1, 2, 3, 255};
    Field field;
    field.configure = [](TextEdit& edit) { edit.cursor_color(caret); };
    field.focus(CursorRange::one(0));
    const auto caret_painted = [&] {
        for (const ClippedShape& shape : field.frame.shapes.shapes)
            if (const auto* rect = shape.shape.get_if<RectShape>(); rect && rect->fill == caret)
                return true;
        return false;
    };
    const auto repaint_asked = [&] {
        return field.frame.viewport_output[ViewportId::root()].repaint_delay != Duration::max();
    };

    field.time = 10.0;
    field.show({type("a")});  // typing shows the caret at once
    EXPECT_TRUE(caret_painted());
    EXPECT_TRUE(repaint_asked());
    field.time = 10.6;
    field.show();
    EXPECT_FALSE(caret_painted());
    EXPECT_TRUE(repaint_asked());
    field.time = 11.1;
    field.show();
    EXPECT_TRUE(caret_painted());
}

TEST(TextEditing, HomeEndAndDownFollowWrappedRows) {
    Field field("alpha beta gamma delta");
    field.configure = [](TextEdit& edit) { edit.desired_width(70.0f); };
    field.focus(CursorRange::one(0));
    TextEditOutput out = field.show({key(Key::End)});
    ASSERT_GE(out.galley->rows.size(), 2u);
    const auto row_of_cursor = [&] {
        return field.last.galley->row_of(byte_index(field.text, field.last.cursor_range->primary));
    };
    EXPECT_GT(out.cursor_range->primary, 0u);
    EXPECT_EQ(row_of_cursor(), 0u) << "End stays on the row it was pressed in";

    field.show({key(Key::ArrowDown)});
    EXPECT_EQ(row_of_cursor(), 1u);
    out = field.show({key(Key::Home)});
    EXPECT_EQ(out.cursor_range->primary, out.galley->rows[1].byte_begin);  // ASCII: bytes are chars
}

TEST(TextEditFocus, AReadOnlyFieldSelectsAndCopiesAndAShownOneTakesNoFocus) {
    Field read_only("fixed");
    read_only.configure = [](TextEdit& edit) { edit.read_only(true); };
    read_only.focus(CursorRange::one(5));
    read_only.show({type("x"), key(Key::Backspace), event::Paste{"y"}});
    EXPECT_EQ(read_only.text, "fixed");
    const TextEditOutput out = read_only.show({key(Key::Home, shift), event::Copy{}});
    EXPECT_EQ(out.copied_text, "fixed");

    Field shown("label");
    shown.configure = [](TextEdit& edit) { edit.interactive(false); };
    shown.ctx.access_tree(ViewportId::root());
    shown.show();
    const Vec2 inside = shown.point_at(2);
    shown.show({event::PointerMoved{inside}, button(inside, true)});
    shown.show({button(inside, false)});
    EXPECT_FALSE(shown.show().response.has_focus);
    const AccessNode* node = shown.frame.access->find(shown.id.value());
    ASSERT_NE(node, nullptr);
    EXPECT_TRUE(node->states.disabled);
    EXPECT_EQ(node->value, "label");
}

TEST(TextEditState, SurvivesFramesAndCanBeTakenAwayAndPutBack) {
    Field field("hello");
    field.focus(CursorRange::one(3));
    field.show({type("!")});
    std::optional<TextEditState> saved = TextEditState::load(field.ctx, field.id);
    ASSERT_TRUE(saved);
    EXPECT_EQ(saved->cursor_range, CursorRange::one(4));
    EXPECT_TRUE(saved->undo.can_undo());

    TextEditState::remove(field.ctx, field.id);
    EXPECT_EQ(field.show().cursor_range, CursorRange::one(6)) << "a fresh state starts at the end";

    saved->store(field.ctx, field.id);
    field.show({key(Key::Z, ctrl)});
    EXPECT_EQ(field.text, "hello");
}

}  // namespace
}  // namespace zorvane_ui
