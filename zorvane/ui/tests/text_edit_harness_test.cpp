// The editor driven as a pane's test drives it: through the harness's scripted input.

#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/harness.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/text_edit.hpp"

namespace zorvane_ui {
namespace {

struct Composer {
    Harness h;
    std::string text;
    TextEditOutput out;
    std::function<void(Context&)> update = [this](Context& ctx) {
        CentralPanel().show(ctx, [&](Ui& ui) {
            out = TextEdit::multiline(text)
                      .id(Id::make("composer"))
                      .element_id("composer-text")
                      .show(ui);
        });
    };

    Composer() {
        h.run_frame(update);
        h.click(out.response.rect.center());
        frame();
        frame();  // the focus the click asked for is shown from this frame on
    }
    void frame() { h.run_frame(update); }
};

TEST(TextEditInTheHarness, TypingComposingSelectingAndUndoing) {
    Composer c;
    ASSERT_TRUE(c.out.response.has_focus);

    struct Step {
        std::string_view name;
        std::function<void(Harness&)> input;
        std::string_view text;
    };
    const Step steps[] = {
        {"type", [](Harness& h) { h.type_text("hello"); }, "hello"},
        {"compose", [](Harness& h) { h.ime_preedit(" n\u01d0", std::nullopt); }, "hello"},
        {"commit", [](Harness& h) { h.ime_commit(" \u4f60\u597d"); }, "hello \u4f60\u597d"},
        {"select all and replace",
         [](Harness& h) {
             h.key_press(Key::A, Modifiers::command());
             h.type_text("bye");
         },
         "bye"},
        {"undo", [](Harness& h) { h.key_press(Key::Z, Modifiers::command()); },
         "hello \u4f60\u597d"},
        {"redo", [](Harness& h) { h.key_press(Key::Z, Modifiers{.ctrl = true, .shift = true}); },
         "bye"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.name);
        step.input(c.h);
        c.frame();
        EXPECT_EQ(c.text, step.text);
        const AccessNode* node = c.h.find_node("composer-text");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->value, step.text);
        EXPECT_TRUE(node->states.focused);
    }
}

}  // namespace
}  // namespace zorvane_ui
