// The modules working together: the style read everywhere, the accessibility nodes of the
// composite pieces, and the context's single reads of the frame's input.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/menu.hpp"
#include "zorvane_ui/panel.hpp"
#include "zorvane_ui/popup.hpp"
#include "zorvane_ui/scroll_area.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/tooltip.hpp"
#include "zorvane_ui/ui.hpp"
#include "zorvane_ui/widgets.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

using namespace std::chrono_literals;

// Frames of an 800 x 600 window that builds its accessibility tree.
struct Window {
    Context ctx;
    std::shared_ptr<AccessTree> tree = ctx.access_tree(ViewportId::root());
    double time = 1.0;
    Rect screen = r(0, 0, 800, 600);

    FrameOutput frame(const std::function<void(Ui&)>& build, std::vector<Event> events = {},
                      double step = 0.1) {
        RawInput input;
        input.time = time += step;
        input.screen_rect = screen;
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        Ui ui(ctx, LayerId::background(), Id::make("root"), screen);
        build(ui);
        return ctx.end_frame();
    }
};

bool has_fill(const FrameOutput& out, Color32 fill) {
    for (const RectShape& shape : shapes_of<RectShape>(out))
        if (shape.fill == fill) return true;
    return false;
}

TEST(SharedStyle, AChangedStyleReachesSpacingPanelsPopupsAndTheTooltipDelay) {
    Window window;
    Style style = Style::dark();
    style.spacing.item_spacing = {20.0f, 10.0f};
    style.spacing.window_margin = Margin::same(12.0f);
    style.visuals.panel_fill = {10, 20, 30, 255};
    style.visuals.window_fill = {40, 50, 60, 255};
    style.interaction.tooltip_delay = 0.25;
    window.ctx.set_style(style);
    ASSERT_EQ(*window.ctx.style(), style);

    const Id popup = Id::make("emoji picker");
    open_popup(window.ctx, popup);
    Vec2 spacing;
    Rect panel_content;
    bool tip = false;
    const auto build = [&](Ui&) {
        CentralPanel().show(window.ctx, [&](Ui& ui) {
            spacing = ui.spacing();
            panel_content = ui.max_rect();
            const Response anchor = ui.allocate_rect(r(100, 100, 200, 130), Sense::clickable());
            tip = on_hover_text(window.ctx, anchor, "Add a reaction");
            popup_below_widget(window.ctx, popup, anchor, [](Ui& inside) {
                inside.allocate_space({80, 40});
            });
        });
    };
    window.frame(build, {move({150, 115})});  // the popup learns its size
    const FrameOutput out = window.frame(build);

    EXPECT_EQ(spacing, (Vec2{20.0f, 10.0f}));
    EXPECT_EQ(panel_content.min, (Vec2{12.0f, 12.0f})) << "the panel's margin";
    EXPECT_TRUE(has_fill(out, style.visuals.panel_fill)) << "the panel's fill";
    EXPECT_TRUE(has_fill(out, style.visuals.window_fill)) << "the popup's fill";
    EXPECT_FALSE(tip);
    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, 250ms)
        << "the tooltip waits for the style's delay";
    window.frame(build, {}, 0.25);
    EXPECT_TRUE(tip);

    // The other theme has a style of its own.
    window.ctx.set_theme(Theme::Light);
    EXPECT_EQ(window.ctx.theme(), Theme::Light);
    EXPECT_TRUE(has_fill(window.frame(build), Style::light().visuals.panel_fill));
}

// A vertical list of 40 buttons, 200 points high, that glides nowhere: requests land at once.
struct List {
    std::vector<Response> rows;
    std::optional<ScrollAreaOutput<void>> out;

    void operator()(Ui& ui) {
        rows.clear();
        out = ScrollArea::vertical().max_height(200.0f).animated(false).show(ui, [&](Ui& inner) {
            for (int i = 0; i < 40; ++i) rows.push_back(button(inner, "Row " + std::to_string(i)));
        });
    }
};

TEST(AccessibleComposites, AScrollIntoViewRequestScrollsTheEnclosingArea) {
    Window window;
    List list;
    const auto build = [&](Ui& ui) { list(ui); };
    window.frame(build);
    window.frame(build);
    const Response target = list.rows[30];
    ASSERT_FALSE(list.out->inner_rect.contains(target.rect.center())) << "out of view at first";

    ASSERT_TRUE(window.tree->request({target.id.value(), AccessAction::ScrollIntoView, {}}));
    window.frame(build);  // the request is carried out at the end of this frame
    window.frame(build);
    const Rect shown = list.rows[30].rect;
    const Rect view = list.out->inner_rect;
    EXPECT_GE(shown.min.y, view.min.y);
    EXPECT_LE(shown.max.y, view.max.y + 0.5f);
    EXPECT_GT(list.out->state.offset.y, 0.0f);
}

const AccessNode* child_with_role(const AccessSnapshot& tree, AccessId parent, AccessRole role) {
    for (const AccessId id : tree.children(parent))
        if (const AccessNode* node = tree.find(id); node && node->role == role) return node;
    return nullptr;
}

TEST(AccessibleComposites, MenusTheirEntriesScrollAreasAndTooltipsHaveNodes) {
    Window window;
    Response file;
    Response hovered;
    const auto build = [&](Ui& ui) {
        file = ui.menu_button("File", [&](Ui& menu) {
                     menu_item(menu, "Copy");
                     menu_item(menu, "Paste", {.enabled = false});
                     submenu_button(menu, "Export", [](Ui& sub) { menu_item(sub, "As text"); });
                 }).button;
        // Beside the menu, which would cover it.
        Ui right = ui.child_ui(r(400, 0, 800, 600), Layout::top_down());
        ScrollArea::vertical().max_height(100.0f).show(right, [&](Ui& inner) {
            hovered = button(inner, "Mute");
            on_hover_text(ui.ctx(), hovered, "Mute this chat");
        });
    };
    window.frame(build);
    window.frame(build, {move(file.rect.center()), button(file.rect.center(), true),
                         button(file.rect.center(), false)});
    window.frame(build);  // the menu learns its size
    window.frame(build, {move(hovered.rect.center())});
    const auto snapshot = window.frame(build, {}, 1.0).access;
    ASSERT_NE(snapshot, nullptr);

    const AccessNode* button_node = snapshot->find(file.id.value());
    ASSERT_NE(button_node, nullptr);
    EXPECT_EQ(button_node->role, AccessRole::Button);
    EXPECT_EQ(button_node->states.expansion, Expansion::Expanded);

    const AccessNode* menu = child_with_role(*snapshot, snapshot->root_id(), AccessRole::Menu);
    ASSERT_NE(menu, nullptr);
    struct Entry {
        std::string label;
        bool click;
        bool disabled;
        Expansion expansion;
    };
    const std::vector<Entry> expected{
        {"Copy", true, false, Expansion::NotExpandable},
        {"Paste", false, true, Expansion::NotExpandable},
        {"Export", true, false, Expansion::Collapsed},
    };
    const auto entries = snapshot->children(menu->id);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const AccessNode* entry = snapshot->find(entries[i]);
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(entry->role, AccessRole::MenuItem);
        EXPECT_EQ(entry->label, expected[i].label);
        EXPECT_EQ(entry->actions.click, expected[i].click);
        EXPECT_EQ(entry->states.disabled, expected[i].disabled);
        EXPECT_EQ(entry->states.expansion, expected[i].expansion);
    }

    const AccessNode* area =
        child_with_role(*snapshot, snapshot->root_id(), AccessRole::ScrollArea);
    ASSERT_NE(area, nullptr);
    EXPECT_FALSE(area->bounds.is_empty());
    const AccessNode* mute = snapshot->find(hovered.id.value());
    ASSERT_NE(mute, nullptr);
    EXPECT_EQ(snapshot->parent(mute->id), area) << "the content lies under its area";
    const AccessNode* tip = snapshot->find_label("Mute this chat");
    ASSERT_NE(tip, nullptr);
    EXPECT_EQ(tip->role, AccessRole::Tooltip);
    EXPECT_FALSE(tip->bounds.is_empty());
}

TEST(ContextReads, TheSingleReadsEqualWhatTheWholeInputSays) {
    Context ctx;
    const auto check = [&](const char* when) {
        SCOPED_TRACE(when);
        const InputState input = ctx.input();
        EXPECT_EQ(ctx.time(), input.time);
        EXPECT_EQ(ctx.pointer(), input.pointer);
        EXPECT_EQ(ctx.pointer_latest_pos(), input.pointer.latest_pos());
        EXPECT_EQ(ctx.smooth_scroll_delta(), input.smooth_scroll_delta);
        EXPECT_EQ(ctx.modifiers(), input.modifiers);
        EXPECT_EQ(ctx.key_pressed(Key::Escape), input.key_pressed(Key::Escape));
    };
    check("before any frame");
    struct Frame {
        const char* name;
        std::vector<Event> events;
        Modifiers modifiers;
    };
    const std::vector<Frame> frames{
        {"a press under Shift", {move({5, 6}), button({5, 6}, true)}, Modifiers::only_shift()},
        {"a wheel and Escape",
         {event::MouseWheel{MouseWheelUnit::Point, {0.0f, -30.0f}, {}}, key(Key::Escape)},
         {}},
    };
    double time = 2.0;
    for (const Frame& frame : frames) {
        RawInput input;
        input.time = time += 0.5;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = frame.events;
        input.modifiers = frame.modifiers;
        ctx.begin_frame(std::move(input));
        check(frame.name);
        ctx.set_smooth_scroll_delta({1.0f, 2.0f});  // what an area left for the others
        (void)ctx.consume_key(Modifiers::none(), Key::Escape);
        check(frame.name);
        ctx.end_frame();
    }
}

}  // namespace
}  // namespace zorvane_ui
