#include "zorvane_ui/combo_box.hpp"

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/harness.hpp"
#include "zorvane_ui/widgets.hpp"

namespace zorvane_ui {
namespace {

// A settings row with a drop-down of sounds.
struct Pane {
    std::vector<std::string> sounds{"Chime", "Bell", "None"};
    std::string sound = "Chime";
    Response combo;
    std::map<std::string, Rect> entries;  // shown this frame
    bool open = false;
    Rect list = Rect::nothing();

    void show(Context& ctx) {
        Ui ui(ctx, LayerId::background(), Id::make("settings"), ctx.screen_rect());
        entries.clear();
        const auto shown = ComboBox::from_id_salt("sound")
                               .selected_text(sound)
                               .width(150.0f)
                               .label("Message sound")
                               .show_ui(ui, [&](Ui& list) {
                                   for (const std::string& name : sounds)
                                       entries[name] =
                                           selectable_value(list, sound, name, name).rect;
                               });
        combo = shown.response;
        open = shown.popup.has_value();
        if (shown.popup) list = shown.popup->response.rect;
    }
};

struct Window {
    Harness h;
    Pane pane;
    std::function<void(Context&)> update = [this](Context& ctx) { pane.show(ctx); };

    Window() {
        (void)h.context().access_tree(ViewportId::root());
        h.run(update);
    }
    void click(Vec2 at) {
        h.click(at);
        h.run(update);
    }
    const AccessNode* node() const { return h.access()->find_label("Message sound"); }
};

TEST(ComboBox, AClickOpensTheListBelowAndAChoiceClosesItWithTheNewValue) {
    Window w;
    ASSERT_NE(w.node(), nullptr);
    EXPECT_EQ(w.node()->role, AccessRole::ComboBox);
    EXPECT_EQ(w.node()->value, "Chime");
    EXPECT_EQ(w.node()->states.expansion, Expansion::Collapsed);
    EXPECT_FALSE(w.pane.open);
    EXPECT_EQ(w.pane.combo.rect.width(), 150.0f);

    w.click(w.pane.combo.rect.center());
    ASSERT_TRUE(w.pane.open);
    EXPECT_EQ(w.node()->states.expansion, Expansion::Expanded);
    ASSERT_EQ(w.pane.entries.size(), 3u);
    EXPECT_GE(w.pane.list.min.y, w.pane.combo.rect.max.y);  // below the button
    EXPECT_GE(w.pane.list.width(), w.pane.combo.rect.width());
    for (const auto& [name, rect] : w.pane.entries) EXPECT_TRUE(w.pane.list.contains_rect(rect));
    const std::vector<std::string> painted = w.h.painted_text();
    EXPECT_NE(std::find(painted.begin(), painted.end(), "Bell"), painted.end());

    w.click(w.pane.entries.at("Bell").center());
    EXPECT_EQ(w.pane.sound, "Bell");
    EXPECT_FALSE(w.pane.open);
    EXPECT_EQ(w.node()->value, "Bell");
    EXPECT_EQ(w.node()->states.expansion, Expansion::Collapsed);
}

TEST(ComboBox, TheButtonOrAPressOutsideClosesTheListWithoutAChoice) {
    struct Case {
        std::string name;
        std::function<Vec2(const Pane&)> where;
    };
    const Case cases[] = {
        {"the button", [](const Pane& p) { return p.combo.rect.center(); }},
        {"outside",
         [](const Pane& p) {
             return p.combo.rect.max + Vec2{300.0f, 200.0f};
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Window w;
        w.click(w.pane.combo.rect.center());
        ASSERT_TRUE(w.pane.open);
        w.click(c.where(w.pane));
        EXPECT_FALSE(w.pane.open);
        EXPECT_EQ(w.pane.sound, "Chime");
    }
}

TEST(ComboBox, ATallListScrollsWithinItsHeight) {
    Harness h;
    std::string value = "0";
    Response button;
    std::optional<Rect> list;
    const auto update = [&](Context& ctx) {
        Ui ui(ctx, LayerId::background(), Id::make("settings"), ctx.screen_rect());
        const auto shown =
            ComboBox::from_id_salt("many").selected_text(value).height(100.0f).show_ui(
                ui, [&](Ui& content) {
                    for (int i = 0; i < 40; ++i)
                        selectable_value(content, value, std::to_string(i), std::to_string(i));
                });
        button = shown.response;
        list = shown.popup ? std::optional(shown.popup->response.rect) : std::nullopt;
    };
    h.run(update);
    h.click(button.rect.center());
    h.run(update);
    ASSERT_TRUE(list);
    EXPECT_GE(list->min.y, button.rect.max.y);
    EXPECT_GE(list->height(), 100.0f);
    EXPECT_LE(list->height(), 120.0f);  // the height and the frame's margins
}

}  // namespace
}  // namespace zorvane_ui
