#include "zorvane_ui/menu.hpp"

#include <functional>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"
#include "zorvane_ui/popup.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

using Button = zorvane_ui::PointerButton;

std::vector<Event> click(Vec2 pos, Button button = Button::Primary) {
    return {press(pos, button), release(pos, button)};
}
Event escape() {
    return key(Key::Escape);
}

const Id row_id = Id::make("chat row");

// What one frame of a chat row with a context menu showed:
//   Open | Sound > (Ding, Bell that keeps the menu) | Labels > (Work) | Close
struct Shown {
    bool menu = false;
    Rect menu_rect = Rect::nothing();
    Response open, sound, labels, close, ding, bell, work;
    bool sound_open = false;
    bool labels_open = false;
    Rect sound_rect = Rect::nothing();
};

struct Frames {
    Context ctx;
    double time = 0.0;
    Shown shown;

    void frame(std::vector<Event> events = {}) {
        RawInput input;
        input.time = time += 0.1;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        shown = build(ctx);
        ctx.end_frame();
    }

    static Shown build(Context& ctx) {
        Shown s;
        const Response row =
            ctx.interact(LayerId::background(), row_id, r(0, 0, 800, 600), Sense::clickable());
        const auto menu = context_menu(ctx, row, [&](Ui& ui) {
            s.open = menu_item(ui, "Open");
            const auto sound = submenu_button(ui, "Sound", [&](Ui& sub) {
                s.ding = menu_item(sub, "Ding");
                s.bell = menu_item(sub, "Bell", {.closes_menu = false});
            });
            s.sound = sound.button;
            s.sound_open = sound.popup.has_value();
            if (sound.popup) s.sound_rect = sound.popup->response.rect;
            const auto labels =
                submenu_button(ui, "Labels", [&](Ui& sub) { s.work = menu_item(sub, "Work"); });
            s.labels = labels.button;
            s.labels_open = labels.popup.has_value();
            s.close = menu_item(ui, "Close");
        });
        if (menu) {
            s.menu = true;
            s.menu_rect = menu->response.rect;
        }
        return s;
    }

    bool menu_open() { return is_popup_open(ctx, context_menu_id(row_id)); }

    // The menu opened at `at` by a secondary click, with its size known.
    void open_menu_at(Vec2 at) {
        frame();
        frame(click(at, Button::Secondary));
        frame();
    }
};

TEST(ContextMenu, OpensAtThePointerOnASecondaryClickAndStaysOnTheScreen) {
    Frames frames;
    frames.frame();
    frames.frame(click({300, 200}));
    EXPECT_FALSE(frames.shown.menu) << "a primary click opens nothing";
    frames.frame(click({300, 200}, Button::Secondary));
    EXPECT_TRUE(frames.shown.menu);
    EXPECT_EQ(frames.shown.menu_rect.min, (Vec2{300, 200}));
    frames.frame();
    EXPECT_EQ(frames.shown.menu_rect.min, (Vec2{300, 200}));
    // Every entry is as wide as the menu, whatever its label.
    EXPECT_EQ(frames.shown.open.rect.width(), frames.shown.labels.rect.width());
    EXPECT_EQ(frames.shown.close.rect.max.x, frames.shown.sound.rect.max.x);

    // Opened in the corner, it goes above and left of the pointer once its size is known.
    frames.frame(click({790, 590}, Button::Secondary));
    frames.frame();
    const Rect menu = frames.shown.menu_rect;
    EXPECT_TRUE(r(0, 0, 800, 600).contains_rect(menu)) << menu.min.x << ", " << menu.min.y;
    EXPECT_LE(menu.max.y, 590.0f);
    EXPECT_FALSE(menu.contains({790, 590}));
}

TEST(ContextMenu, ASubmenuOpensBesideItsEntryOnHoverAndAnotherEntryReplacesIt) {
    Frames frames;
    frames.open_menu_at({100, 100});
    const Shown before = frames.shown;
    EXPECT_FALSE(before.sound_open);

    frames.frame({move(before.sound.rect.center())});
    EXPECT_TRUE(frames.shown.sound_open);
    frames.frame();
    const Rect sound = frames.shown.sound_rect;
    EXPECT_GE(sound.min.x, before.sound.rect.max.x);
    EXPECT_EQ(sound.min.y, before.sound.rect.min.y);

    // On its way to the open submenu the pointer may cross another entry; resting there, that
    // entry takes over.
    frames.frame({move({before.labels.rect.max.x - 4, before.labels.rect.center().y})});
    EXPECT_TRUE(frames.shown.sound_open);
    EXPECT_FALSE(frames.shown.labels_open);
    frames.frame();
    frames.frame();
    EXPECT_FALSE(frames.shown.sound_open);
    EXPECT_TRUE(frames.shown.labels_open);

    frames.frame({move(before.sound.rect.center())});
    frames.frame();
    EXPECT_TRUE(frames.shown.sound_open);
    EXPECT_FALSE(frames.shown.labels_open);

    frames.frame({move(before.open.rect.center())});
    frames.frame();
    EXPECT_FALSE(frames.shown.sound_open);
    EXPECT_FALSE(frames.shown.labels_open);
    EXPECT_TRUE(frames.shown.menu);
}

TEST(ContextMenu, ChoosingAnEntryClosesTheWholeChainUnlessItKeepsTheMenu) {
    Frames frames;
    frames.open_menu_at({100, 100});
    frames.frame({move(frames.shown.sound.rect.center())});
    frames.frame();

    const Vec2 bell = frames.shown.bell.rect.center();
    frames.frame(click(bell));
    EXPECT_TRUE(frames.shown.bell.clicked);
    frames.frame();
    EXPECT_TRUE(frames.shown.sound_open);

    const Vec2 ding = frames.shown.ding.rect.center();
    frames.frame(click(ding));
    EXPECT_TRUE(frames.shown.ding.clicked);
    EXPECT_FALSE(frames.menu_open());
    EXPECT_FALSE(any_popup_open(frames.ctx));
    frames.frame();
    EXPECT_FALSE(frames.shown.menu);
}

TEST(ContextMenu, EscapeClosesTheInnermostMenuFirstAndAPressOutsideClosesAll) {
    Frames frames;
    frames.open_menu_at({100, 100});
    const Vec2 on_sound = frames.shown.sound.rect.center();
    frames.frame({move(on_sound)});
    frames.frame();
    ASSERT_TRUE(frames.shown.sound_open);

    frames.frame({escape()});
    frames.frame();
    EXPECT_FALSE(frames.shown.sound_open) << "the pointer resting on its entry does not reopen it";
    EXPECT_TRUE(frames.shown.menu);
    frames.frame({move(frames.shown.open.rect.center())});
    frames.frame({move(on_sound)});
    EXPECT_TRUE(frames.shown.sound_open) << "back on its entry, it opens again";
    frames.frame({escape()});
    frames.frame({escape()});
    EXPECT_FALSE(frames.menu_open());

    // A press inside the submenu keeps both; one outside both closes both.
    frames.open_menu_at({100, 100});
    frames.frame({move(on_sound + Vec2{1, 0})});
    frames.frame();
    const Vec2 in_submenu = frames.shown.sound_rect.min + Vec2{2, 2};
    frames.frame(click(in_submenu));
    frames.frame();
    EXPECT_TRUE(frames.shown.sound_open);
    frames.frame(click({700, 500}));
    EXPECT_FALSE(frames.menu_open());
    EXPECT_FALSE(any_popup_open(frames.ctx));
}

TEST(MenuButton, TogglesItsMenuBelowItAndOneMenuIsOpenAtATime) {
    Context ctx;
    double time = 0.0;
    struct {
        Response button, quit, copy;
        bool open = false;
        Rect rect = Rect::nothing();
        bool context_open = false;
    } s;
    const auto frame = [&](std::vector<Event> events = {}) {
        RawInput input;
        input.time = time += 0.1;
        input.screen_rect = r(0, 0, 800, 600);
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        const Response row =
            ctx.interact(LayerId::background(), row_id, r(0, 100, 800, 600), Sense::clickable());
        s.context_open =
            context_menu(ctx, row, [&](Ui& ui) { s.copy = menu_item(ui, "Copy"); }).has_value();
        Ui bar(ctx, LayerId::background(), Id::make("bar"), r(0, 0, 800, 30),
               Layout::left_to_right());
        const auto file = menu_button(bar, "File", [&](Ui& ui) { s.quit = menu_item(ui, "Quit"); });
        s.button = file.button;
        s.open = file.popup.has_value();
        if (file.popup) s.rect = file.popup->response.rect;
        ctx.end_frame();
    };
    frame();
    const Vec2 on_button = s.button.rect.center();
    frame(click(on_button));
    EXPECT_TRUE(s.open);
    frame();
    EXPECT_EQ(s.rect.min, (Vec2{s.button.rect.min.x, s.button.rect.max.y}));
    frame(click(on_button));
    EXPECT_FALSE(s.open) << "a second click closes it";
    frame(click(on_button));
    frame();
    ASSERT_TRUE(s.open);
    frame(click(s.quit.rect.center()));
    EXPECT_TRUE(s.quit.clicked);
    EXPECT_FALSE(any_popup_open(ctx));

    // A context menu opening elsewhere takes the place of the open menu.
    frame(click(on_button));
    frame(click({400, 300}, Button::Secondary));
    frame();
    EXPECT_TRUE(s.context_open);
    EXPECT_FALSE(s.open);
}

}  // namespace
}  // namespace zorvane_ui
