#include "zorvane_ui/harness.hpp"

#include <chrono>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

using namespace std::chrono_literals;

constexpr LayerId layer{Order::Middle, 1};

// A button of the pane under test, named to assistive technology.
struct Button {
    Id id = Id::make("send");
    Rect rect{{10, 10}, {90, 40}};
    int clicks = 0;

    void show(Context& ctx) {
        if (ctx.interact(layer, id, rect, Sense::clickable()).clicked) ++clicks;
        AccessNode node;
        node.id = id.value();
        node.role = AccessRole::Button;
        node.label = "Send";
        node.element_id = "send-button";
        node.bounds = rect;
        node.actions = {.focus = true, .click = true};
        ASSERT_TRUE(ctx.access_tree(ViewportId::root())->add(std::move(node)));
    }
};

TEST(Harness, AClickReachesTheWidgetAtItsPlaceOrThroughItsNode) {
    struct Case {
        std::string_view name;
        std::function<void(Harness&)> click;
    };
    const Case cases[] = {
        {"at a point",
         [](Harness& h) {
             h.click({50, 25});
         }},
        {"by element id", [](Harness& h) { ASSERT_TRUE(h.click_node("send-button")); }},
        {"by label", [](Harness& h) { ASSERT_TRUE(h.click_node("Send")); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        Button button;
        const auto update = [&](Context& ctx) { button.show(ctx); };
        h.run_frame(update);  // the widget's rectangle and node exist from now on
        const AccessNode* node = h.find_node("send-button");
        ASSERT_NE(node, nullptr);
        EXPECT_EQ(node->label, "Send");
        EXPECT_EQ(h.access()->parent(node->id)->id, Context::access_root(ViewportId::root()));

        c.click(h);
        h.run_frame(update);
        EXPECT_EQ(button.clicks, 1);
        h.run_frame(update);
        EXPECT_EQ(button.clicks, 1);  // carried out once
    }

    Harness h;
    EXPECT_EQ(h.click_node("send-button").error().kind,
              AccessError::Kind::UnknownNode);  // no frame yet
    Button button;
    h.run_frame([&](Context& ctx) { button.show(ctx); });
    EXPECT_EQ(h.click_node("nothing-like-it").error().kind, AccessError::Kind::UnknownNode);
    EXPECT_EQ(h.find_node("Send"), nullptr);  // labels are not element ids
}

TEST(Harness, ScriptedKeysTextAndCompositionArriveAsEventsInOrder) {
    Harness h;
    h.key_press(Key::A, Modifiers::command());
    h.hold_modifiers(Modifiers::only_shift());
    h.key_down(Key::Enter);
    h.type_text("héllo");
    h.ime_preedit("ni", CharRange{2, 2});
    h.ime_preedit("nih");
    h.ime_commit("你好");

    std::vector<Event> seen;
    Modifiers held;
    const ImeOutput field{{{10, 500}, {790, 540}}, {{42, 510}, {43, 530}}};
    h.run_frame([&](Context& ctx) {
        seen = ctx.events();
        held = ctx.input().modifiers;
        ctx.set_ime_output(field);  // a focused text field answers the composition
    });
    using Ime = event::Ime;
    const std::vector<Event> expected = {
        event::Key{Key::A, true, false, Modifiers::command()},
        event::Key{Key::A, false, false, Modifiers::command()},
        event::Key{Key::Enter, true, false, Modifiers::only_shift()},
        event::Text{"héllo"},
        Ime{Ime::Kind::Enabled, "", std::nullopt},
        Ime{Ime::Kind::Preedit, "ni", CharRange{2, 2}},
        Ime{Ime::Kind::Preedit, "nih", std::nullopt},
        Ime{Ime::Kind::Commit, "你好", std::nullopt},
        Ime{Ime::Kind::Disabled, "", std::nullopt},
    };
    EXPECT_EQ(seen, expected);
    EXPECT_EQ(held, Modifiers::only_shift());
    EXPECT_EQ(h.viewport_output().ime, field);

    h.run_frame([&](Context& ctx) { seen = ctx.events(); });
    EXPECT_TRUE(seen.empty());  // input is for one frame
    EXPECT_EQ(h.viewport_output().ime, std::nullopt);
}

TEST(Harness, AWheelTurnGlidesOverFramesWhileASwipeArrivesAtOnce) {
    struct Case {
        std::string_view name;
        std::function<void(Harness&)> scroll;
        float total;
        bool glides;
    };
    const float line = InputOptions{}.line_scroll_speed;
    const Case cases[] = {
        {"two wheel notches",
         [](Harness& h) {
             h.scroll_lines({0, -2});
         },
         -2 * line, true},
        {"a touchpad swipe",
         [](Harness& h) {
             h.scroll_points({0, 30});
         },
         30.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        std::vector<float> deltas;
        const auto update = [&](Context& ctx) {
            deltas.push_back(ctx.input().smooth_scroll_delta.y);
        };
        h.run_frame(update);
        deltas.clear();
        c.scroll(h);
        const int frames = h.run(update);
        EXPECT_LT(frames, Harness::default_max_frames);  // the glide comes to an end
        ASSERT_FALSE(deltas.empty());
        float sum = 0.0f;
        for (float d : deltas) sum += d;
        EXPECT_NEAR(sum, c.total, 0.5f);
        EXPECT_EQ(deltas.size() > 1, c.glides);
        EXPECT_EQ(std::abs(deltas.front() - c.total) < 0.5f, !c.glides);
    }
}

TEST(Harness, ShowsThePaintedTextAndAPictureOfTheFrame) {
    Harness h({200, 100}, 2.0f);
    const Color32 red{220, 30, 30, 255};
    std::shared_ptr<const Galley> galley;
    h.run_frame([&](Context& ctx) {
        Painter painter = ctx.layer_painter(layer);
        painter.rect_filled({{10, 10}, {30, 30}}, {}, red);
        TextFormat format;
        format.size = 24.0f;
        format.color = Color32{0, 0, 0, 255};
        galley = ctx.fonts()->layout(LayoutJob::single_section("Hello", format));
        painter.text({50, 20}, galley);
        painter.text({50, 60}, ctx.fonts()->layout(LayoutJob::single_section("again", format)));
    });
    EXPECT_EQ(h.painted_text(), (std::vector<std::string>{"Hello", "again"}));

    const RgbaImage picture = h.picture();
    ASSERT_EQ(picture.width, 400u);
    ASSERT_EQ(picture.height, 200u);
    const auto pixel = [&](std::uint32_t x, std::uint32_t y) {
        const std::size_t at = (std::size_t{y} * picture.width + x) * 4;
        return Color32{picture.pixels[at], picture.pixels[at + 1], picture.pixels[at + 2],
                       picture.pixels[at + 3]};
    };
    EXPECT_EQ(pixel(40, 40), red);  // (20, 20) in points
    EXPECT_EQ(pixel(4, 4), (Color32{255, 255, 255, 255}));
    // Some ink of the text within its box.
    const Rect box = galley->rect.translate({50, 20}) * 2.0f;
    bool ink = false;
    for (auto y = static_cast<std::uint32_t>(box.min.y); y < static_cast<std::uint32_t>(box.max.y);
         ++y)
        for (auto x = static_cast<std::uint32_t>(box.min.x);
             x < static_cast<std::uint32_t>(box.max.x); ++x)
            ink = ink || pixel(x, y).r < 64;
    EXPECT_TRUE(ink);
}

TEST(Harness, ARepaintAskedForLaterComesWhenTheClockGetsThere) {
    Harness h;
    std::vector<double> frame_times;
    const auto update = [&](Context& ctx) {
        frame_times.push_back(ctx.input().time);
        if (frame_times.size() == 1) ctx.request_repaint_after(500ms);
    };
    EXPECT_EQ(h.run(update), 1);  // nothing wanted at once
    EXPECT_EQ(h.viewport_output().repaint_delay, 500ms);
    EXPECT_FALSE(h.frame_due());
    h.advance(0.25);
    EXPECT_FALSE(h.frame_due());
    h.advance(0.25);
    ASSERT_TRUE(h.frame_due());
    h.run(update);
    EXPECT_EQ(frame_times, (std::vector<double>{0.0, 0.5}));
    EXPECT_FALSE(h.frame_due());  // that frame wanted no other

    // Asked outside a frame, as a finished download would.
    h.context().request_repaint_after(100ms);
    EXPECT_EQ(h.repaint_requests(), (std::vector<RepaintRequest>{{ViewportId::root(), 100ms}}));
    EXPECT_FALSE(h.frame_due());
    h.advance(0.1);
    EXPECT_TRUE(h.frame_due());
    h.run_frame(update);
    EXPECT_FALSE(h.frame_due());
    h.clear_repaint_requests();
    EXPECT_TRUE(h.repaint_requests().empty());
}

TEST(Harness, RunStopsAtTheBoundWhenEveryFrameWantsAnother) {
    Harness h;
    std::vector<double> frame_times;
    const int frames = h.run(
        [&](Context& ctx) {
            frame_times.push_back(ctx.input().time);
            ctx.request_repaint();
        },
        5);
    EXPECT_EQ(frames, 5);
    ASSERT_EQ(frame_times.size(), 5u);
    EXPECT_NEAR(frame_times.back(), 4 * Harness::frame_interval, 1e-9);
    EXPECT_TRUE(h.frame_due());
}

}  // namespace
}  // namespace zorvane_ui
