#include "zorvane_ui/label_selection.hpp"

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/harness.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/widgets.hpp"

namespace zorvane_ui {
namespace {

// A column of labels laid out ahead, so the test knows where each character lies, and a button
// below them.
struct Pane {
    std::vector<std::string> texts{"alpha beta", "gamma delta", "epsilon"};
    std::vector<std::shared_ptr<const Galley>> galleys;
    std::vector<Rect> rects;
    Rect button_rect;
    std::optional<bool> selectable;  // the labels' own choice; the style's when none
    bool hide_middle = false;        // the second label is drawn out of sight

    void show(Context& ctx) {
        if (galleys.empty()) {
            TextFormat format;
            format.color = Color32{0, 0, 0, 255};
            for (const std::string& text : texts)
                galleys.push_back(ctx.fonts()->layout(LayoutJob::single_section(text, format)));
        }
        Ui ui(ctx, LayerId::background(), Id::make("pane"), ctx.screen_rect());
        rects.clear();
        for (std::size_t i = 0; i < galleys.size(); ++i) {
            Label label{WidgetText(galleys[i])};
            if (selectable) label.selectable(*selectable);
            const Rect clip = ui.clip_rect();
            if (hide_middle && i == 1) ui.set_clip_rect(Rect::nothing());
            rects.push_back(label.ui(ui).rect);
            ui.set_clip_rect(clip);
        }
        ui.add_space(40.0f);
        button_rect = button(ui, "Send").rect;
    }
    // A point on the left half of the character at `byte` of label `index`, so the nearest
    // cursor position is before it.
    Vec2 at(std::size_t index, std::size_t byte) const {
        const Galley& galley = *galleys[index];
        return rects[index].min + Vec2{galley.cursor_rect(byte).min.x - galley.rect.min.x + 1.0f,
                                       galley.rect.height() / 2.0f};
    }
};

struct Window {
    Harness h;
    Pane pane;
    std::function<void(Context&)> update = [this](Context& ctx) { pane.show(ctx); };

    Window() { h.run_frame(update); }  // the labels' places are known from now on
    void frame() { h.run_frame(update); }
    void drag(Vec2 from, Vec2 to) {
        h.press(from);
        frame();
        h.move_pointer((from + to) * 0.5f);
        frame();
        h.move_pointer(to);
        frame();
        h.release(to);
        frame();
    }
    void click(Vec2 at, int times = 1) {
        for (int i = 0; i < times; ++i) {
            h.click(at);
            frame();
        }
    }
    std::vector<std::string> copy() {
        h.push_event(event::Copy{});
        frame();
        std::vector<std::string> copied;
        for (const OutputCommand& command : h.output().platform.commands)
            if (const auto* copy = std::get_if<output_command::CopyText>(&command))
                copied.push_back(copy->text);
        return copied;
    }
};

TEST(LabelSelection, ADragSelectsAcrossLabelsInDrawingOrderAndCopiesThemLineByLine) {
    struct Case {
        std::string_view name;
        bool backwards;
    };
    for (const Case c : {Case{"down", false}, Case{"up", true}}) {
        SCOPED_TRACE(c.name);
        Window w;
        const Vec2 start = w.pane.at(0, 6);  // "alpha |beta"
        const Vec2 end = w.pane.at(2, 3);    // "eps|ilon"
        w.drag(c.backwards ? end : start, c.backwards ? start : end);
        EXPECT_TRUE(label_selection_active(w.h.context()));

        // The middle label is selected whole, its highlight painted before its text.
        const Color32 fill = style_of(w.h.context())->visuals.selection.bg_fill;
        std::optional<std::size_t> highlight, text;
        const auto& shapes = w.h.output().shapes.shapes;
        for (std::size_t i = 0; i < shapes.size(); ++i) {
            if (const auto* rect = shapes[i].shape.get_if<RectShape>();
                rect && rect->fill == fill && w.pane.rects[1].contains(rect->rect.center()))
                highlight = highlight.value_or(i);
            if (const auto* t = shapes[i].shape.get_if<TextShape>();
                t && t->galley == w.pane.galleys[1])
                text = i;
        }
        ASSERT_TRUE(highlight && text);
        EXPECT_LT(*highlight, *text);

        EXPECT_EQ(w.copy(), std::vector<std::string>{"beta\ngamma delta\neps"});
        EXPECT_EQ(w.copy().size(), 1u);  // the selection stays for another copy
    }
}

TEST(LabelSelection, TextOutOfSightBetweenTheEndsIsCopiedThoughNotPainted) {
    Window w;
    w.pane.hide_middle = true;
    w.frame();
    w.drag(w.pane.at(0, 0), w.pane.at(2, 6));
    EXPECT_EQ(w.copy(), std::vector<std::string>{"alpha beta\ngamma delta\nepsilo"});
    const std::vector<std::string> painted = w.h.painted_text();
    EXPECT_EQ(painted, (std::vector<std::string>{"alpha beta", "epsilon", "Send"}));
}

TEST(LabelSelection, TheCopyTranscriptRewritesTheCopiedTextOrKeepsIt) {
    // Rows the application registered while drawing, in the order it drew them.
    const std::vector<std::string> speakers{"Ann", "Bob", "Cleo"};
    const std::vector<std::string> texts{"alpha beta", "gamma delta", "epsilon"};
    // Prefixes every copied line with the speaker of the row it came from; a copy within one
    // row stays as it is.
    const CopyTranscript transcript = [&](std::string_view copied) -> std::optional<std::string> {
        if (copied.find('\n') == std::string_view::npos) return std::nullopt;
        std::string out;
        std::size_t row = 0;
        for (std::size_t from = 0; from <= copied.size();) {
            const std::size_t to = std::min(copied.find('\n', from), copied.size());
            const std::string_view line = copied.substr(from, to - from);
            while (row < texts.size() && texts[row].find(line) == std::string::npos) ++row;
            if (row == texts.size()) return std::nullopt;
            out += (out.empty() ? "" : "\n") + speakers[row] + ": " + std::string(line);
            from = to + 1;
        }
        return out;
    };
    struct Case {
        std::string_view name;
        std::size_t from_label, from_byte, to_label, to_byte;
        std::string copied;
    };
    const Case cases[] = {
        {"across rows", 0, 6, 1, 5, "Ann: beta\nBob: gamma"},
        {"within one row", 1, 0, 1, 5, "gamma"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        set_copy_transcript(w.h.context(), transcript);
        w.drag(w.pane.at(c.from_label, c.from_byte), w.pane.at(c.to_label, c.to_byte));
        EXPECT_EQ(w.copy(), std::vector<std::string>{c.copied});

        set_copy_transcript(w.h.context(), nullptr);
        EXPECT_EQ(w.copy().size(), 1u);
    }
}

TEST(LabelSelection, ADoubleClickSelectsAWordAndATripleClickTheLabel) {
    struct Case {
        int clicks;
        std::string copied;
    };
    for (const Case& c : {Case{2, "beta"}, Case{3, "alpha beta"}}) {
        SCOPED_TRACE(c.clicks);
        Window w;
        w.click(w.pane.at(0, 7), c.clicks);
        EXPECT_EQ(w.copy(), std::vector<std::string>{c.copied});
    }
}

TEST(LabelSelection, APressElsewhereClearsTheSelection) {
    struct Case {
        std::string_view name;
        std::function<Vec2(const Pane&)> where;
    };
    const Case cases[] = {
        {"empty space",
         [](const Pane& p) {
             return p.rects[2].max + Vec2{20.0f, 10.0f};
         }},
        {"a button", [](const Pane& p) { return p.button_rect.center(); }},
        {"the same label", [](const Pane& p) { return p.at(0, 2); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.drag(w.pane.at(0, 0), w.pane.at(1, 3));
        ASSERT_TRUE(label_selection_active(w.h.context()));
        w.click(c.where(w.pane));
        EXPECT_FALSE(label_selection_active(w.h.context()));
        EXPECT_TRUE(w.copy().empty());
    }
}

TEST(LabelSelection, LabelsFollowTheStyleUnlessToldOtherwise) {
    struct Case {
        bool style;
        std::optional<bool> label;
        bool selects;
    };
    const Case cases[] = {
        {true, std::nullopt, true},
        {false, std::nullopt, false},
        {false, true, true},
        {true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.style << " " << c.label.value_or(c.style));
        Window w;
        Style style = *style_of(w.h.context());
        style.interaction.selectable_labels = c.style;
        set_style(w.h.context(), style);
        w.pane.selectable = c.label;
        w.frame();
        w.drag(w.pane.at(0, 0), w.pane.at(0, 5));
        EXPECT_EQ(label_selection_active(w.h.context()), c.selects);
        EXPECT_EQ(w.copy(),
                  c.selects ? std::vector<std::string>{"alpha"} : std::vector<std::string>{});
    }
}

}  // namespace
}  // namespace zorvane_ui
