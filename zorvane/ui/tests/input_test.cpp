#include "zorvane_ui/input.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_events.hpp"
#include "zorvane_ui/context.hpp"

namespace zorvane_ui {
namespace {

constexpr Modifiers ctrl = Modifiers::command();
constexpr Modifiers shift = Modifiers::only_shift();

Event press(Key k, Modifiers held = {}) {
    return event::Key{k, true, false, held};
}
Event release(Key k, Modifiers held = {}) {
    return event::Key{k, false, false, held};
}
using test_events::button;
using test_events::move;

RawInput frame_of(double time, std::vector<Event> events) {
    RawInput input;
    input.time = time;
    input.screen_rect = Rect{{0, 0}, {800, 600}};
    input.events = std::move(events);
    return input;
}

TEST(ContextConsume, KeysAreTakenFirstComeInOrderAndOnlyWithinAFrame) {
    Context ctx;
    EXPECT_FALSE(ctx.consume_key(Modifiers::none(), Key::Enter));  // no frame, no events

    const Event plain_enter = press(Key::Enter);
    const Event typed = event::Text{"a"};
    ctx.begin_frame(frame_of(0.0, {press(Key::F, ctrl | shift), press(Key::F, ctrl), plain_enter,
                                   typed, press(Key::Questionmark, shift)}));
    // The Shift variant is tested first, so the plain binding cannot take its press.
    EXPECT_TRUE(ctx.consume_shortcut({ctrl | shift, Key::F}));
    EXPECT_TRUE(ctx.consume_shortcut({ctrl, Key::F}));
    EXPECT_FALSE(ctx.consume_shortcut({ctrl, Key::F}));  // each press triggers once
    EXPECT_FALSE(ctx.consume_shortcut({Modifiers::none(), Key::Questionmark}));  // Shift is held
    EXPECT_TRUE(ctx.consume_key(Modifiers::none(), Key::Questionmark));  // Shift only types "?"
    EXPECT_FALSE(ctx.consume_key(ctrl, Key::Enter));
    EXPECT_EQ(ctx.events(), (std::vector<Event>{plain_enter, typed}));
    EXPECT_EQ(ctx.input().events, ctx.events());
    ctx.end_frame();
    EXPECT_FALSE(ctx.consume_key(Modifiers::none(), Key::Enter));
}

TEST(ContextConsume, APredicateSeesEveryEventOnceInOrderAndMayKeepStateBetweenThem) {
    Context ctx;
    const std::vector<Event> events{move({1, 1}),      press(Key::Backspace),
                                    release(Key::A),   press(Key::Backspace),
                                    event::Paste{"x"}, press(Key::Delete)};
    ctx.begin_frame(frame_of(0.0, events));
    // As an edit filter does: neutral events pass; the first Backspace is taken; after the
    // first other change, everything passes.
    std::vector<Event> seen;
    bool taking = true;
    const std::size_t removed = ctx.consume_events([&](const Event& event) {
        seen.push_back(event);
        if (!taking) return false;
        const auto* key = std::get_if<event::Key>(&event);
        if (!key || !key->pressed) return false;
        taking = false;
        return key->key == Key::Backspace;
    });
    EXPECT_EQ(removed, 1u);
    EXPECT_EQ(seen, events);
    EXPECT_EQ(ctx.events(),
              (std::vector<Event>{events[0], events[2], events[3], events[4], events[5]}));
    ctx.end_frame();
}

TEST(ContextInput, KeysHeldLastAcrossFramesUntilReleasedOrTheWindowLosesTheKeyboard) {
    Context ctx;
    ctx.begin_frame(frame_of(0.0, {press(Key::A), press(Key::B), release(Key::A), press(Key::C),
                                   event::Key{Key::C, true, true, {}}}));
    InputState in = ctx.input();
    EXPECT_FALSE(in.key_down(Key::A));
    EXPECT_TRUE(in.key_pressed(Key::A));
    EXPECT_TRUE(in.key_released(Key::A));
    EXPECT_EQ(in.count_presses(Key::C), 2u);
    ctx.end_frame();

    ctx.begin_frame(frame_of(0.1, {}));
    in = ctx.input();
    EXPECT_TRUE(in.key_down(Key::B));
    EXPECT_TRUE(in.key_down(Key::C));
    EXPECT_FALSE(in.key_pressed(Key::B));  // held, not pressed again
    ctx.end_frame();

    ctx.begin_frame(frame_of(0.2, {event::WindowFocused{false}}));
    in = ctx.input();
    EXPECT_FALSE(in.focused);
    EXPECT_TRUE(in.keys_down.empty());
    ctx.end_frame();
}

TEST(ContextInput, PinchesMultiplyIntoTheFramesZoomAndFilesStayHoveredUntilDroppedOrGone) {
    Context ctx;
    const HoveredFile photo{"/tmp/photo.jpg", "image/jpeg"};
    const DroppedFile dropped{"/tmp/photo.jpg", "photo.jpg", "image/jpeg", {}};
    ctx.begin_frame(frame_of(0.0, {event::Zoom{1.25f}, event::Zoom{2.0f}, event::Zoom{0.0f},
                                   event::FilesHovered{{photo}}}));
    EXPECT_FLOAT_EQ(ctx.input().zoom_delta, 2.5f);  // a factor of zero is no pinch
    EXPECT_EQ(ctx.input().hovered_files, (std::vector<HoveredFile>{photo}));
    ctx.end_frame();

    ctx.begin_frame(frame_of(0.1, {}));
    EXPECT_EQ(ctx.input().zoom_delta, 1.0f);
    EXPECT_EQ(ctx.input().hovered_files.size(), 1u);
    ctx.end_frame();

    ctx.begin_frame(frame_of(0.2, {event::FilesDropped{{dropped}}}));
    EXPECT_TRUE(ctx.input().hovered_files.empty());
    EXPECT_EQ(ctx.input().dropped_files, (std::vector<DroppedFile>{dropped}));
    ctx.end_frame();

    ctx.begin_frame(frame_of(0.3, {event::FilesHovered{{photo}}}));
    EXPECT_TRUE(ctx.input().dropped_files.empty());
    ctx.end_frame();
    ctx.begin_frame(frame_of(0.4, {event::FilesHovered{}}));  // the drag left the window
    EXPECT_TRUE(ctx.input().hovered_files.empty());
    ctx.end_frame();
}

// A frame of pointer input at a given time.
struct PointerFrame {
    double time;
    std::vector<Event> events;
};

struct Clicks {
    bool clicked = false;
    bool double_clicked = false;
    bool triple_clicked = false;
    friend bool operator==(const Clicks&, const Clicks&) = default;
};

TEST(PointerState, ReleasesCloseInTimeAndPlaceToTheirPressAreClicksAndCloseClicksCount) {
    const Vec2 at{100, 100};
    const Vec2 near{104, 103};  // within the click distance
    const Vec2 far{110, 100};
    struct Case {
        const char* name;
        std::vector<PointerFrame> frames;
        Clicks last;  // what the last frame reports for the primary button
    };
    const Case cases[] = {
        {"a press and a release",
         {{0.0, {button(at, true)}}, {0.1, {button(at, false)}}},
         {true, false, false}},
        {"both in one frame", {{0.0, {button(at, true), button(at, false)}}}, {true, false, false}},
        {"a small wobble is still a click",
         {{0.0, {button(at, true)}}, {0.1, {move(near), button(near, false)}}},
         {true, false, false}},
        {"moving away makes it a drag, even when coming back",
         {{0.0, {button(at, true)}}, {0.1, {move(far)}}, {0.2, {move(at), button(at, false)}}},
         {}},
        {"held too long", {{0.0, {button(at, true)}}, {0.9, {button(at, false)}}}, {}},
        {"two quick clicks",
         {{0.0, {button(at, true), button(at, false)}},
          {0.2, {button(near, true), button(near, false)}}},
         {true, true, false}},
        {"three quick clicks",
         {{0.0, {button(at, true), button(at, false)}},
          {0.2, {button(at, true), button(at, false)}},
          {0.4, {button(at, true), button(at, false)}}},
         {true, false, true}},
        {"a fourth starts again",
         {{0.0,
           {button(at, true), button(at, false), button(at, true), button(at, false),
            button(at, true), button(at, false)}},
          {0.1, {button(at, true), button(at, false)}}},
         {true, false, false}},
        {"a slow second click is a single one",
         {{0.0, {button(at, true), button(at, false)}},
          {0.5, {button(at, true), button(at, false)}}},
         {true, false, false}},
        {"a second click elsewhere is a single one",
         {{0.0, {button(at, true), button(at, false)}},
          {0.1, {button(far, true), button(far, false)}}},
         {true, false, false}},
        {"a click of another button in between breaks the count",
         {{0.0, {button(at, true), button(at, false)}},
          {0.1,
           {button(at, true, PointerButton::Secondary),
            button(at, false, PointerButton::Secondary)}},
          {0.2, {button(at, true), button(at, false)}}},
         {true, false, false}},
        {"a release whose press was outside", {{0.0, {button(at, false)}}}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        PointerState pointer;
        for (const auto& f : c.frames) pointer.begin_frame(f.time, f.events);
        const Clicks got{pointer.button_clicked(PointerButton::Primary),
                         pointer.button_double_clicked(PointerButton::Primary),
                         pointer.button_triple_clicked(PointerButton::Primary)};
        EXPECT_EQ(got, c.last);
        EXPECT_TRUE(pointer.button_released(PointerButton::Primary));
        EXPECT_FALSE(pointer.any_down());
    }
}

TEST(PointerState, FollowsPositionPressAndDragFromFrameToFrame) {
    PointerState pointer;
    pointer.begin_frame(1.0, std::vector<Event>{move({10, 10}), move({12, 15})});
    EXPECT_EQ(pointer.latest_pos(), (Vec2{12, 15}));
    EXPECT_EQ(pointer.delta(), (Vec2{2, 5}));  // entering the window is no movement
    EXPECT_EQ(pointer.interaction_time(), 1.0);
    EXPECT_FALSE(pointer.any_pressed());

    pointer.begin_frame(2.0, std::vector<Event>{button({12, 15}, true)});
    EXPECT_TRUE(pointer.button_pressed(PointerButton::Primary));
    EXPECT_TRUE(pointer.primary_down());
    EXPECT_EQ(pointer.press_origin(), (Vec2{12, 15}));
    EXPECT_EQ(pointer.press_start_time(), 2.0);
    EXPECT_TRUE(pointer.could_be_click());

    pointer.begin_frame(2.1, std::vector<Event>{move({40, 15})});
    EXPECT_FALSE(pointer.button_pressed(PointerButton::Primary));
    EXPECT_EQ(pointer.delta(), (Vec2{28, 0}));
    EXPECT_EQ(pointer.drag_delta(), (Vec2{28, 0}));
    EXPECT_TRUE(pointer.is_decidedly_dragging());

    pointer.begin_frame(2.2,
                        std::vector<Event>{button({40, 15}, false), Event{event::PointerGone{}}});
    EXPECT_TRUE(pointer.any_released());
    EXPECT_FALSE(pointer.primary_clicked());
    EXPECT_EQ(pointer.latest_pos(), std::nullopt);
    EXPECT_EQ(pointer.press_origin(), (Vec2{12, 15}));  // the releasing frame still knows it

    pointer.begin_frame(3.0, std::vector<Event>{move({50, 50})});
    EXPECT_EQ(pointer.delta(), Vec2{});  // back in the window, no jump
    EXPECT_EQ(pointer.press_origin(), std::nullopt);
    EXPECT_EQ(pointer.drag_delta(), Vec2{});
}

TEST(ContextInput, ThePointerStateIsDigestedWithTheFramesTime) {
    Context ctx;
    ctx.begin_frame(frame_of(5.0, {move({3, 4}), button({3, 4}, true), button({3, 4}, false)}));
    const InputState in = ctx.input();
    EXPECT_TRUE(in.pointer.primary_clicked());
    EXPECT_EQ(in.pointer.interaction_time(), 5.0);
    ctx.end_frame();
    ctx.begin_frame(frame_of(5.1, {}));
    EXPECT_FALSE(ctx.input().pointer.primary_clicked());
    EXPECT_EQ(ctx.input().pointer.latest_pos(), (Vec2{3, 4}));
    ctx.end_frame();
}

}  // namespace
}  // namespace zorvane_ui
