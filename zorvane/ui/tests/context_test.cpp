#include "zorvane_ui/context.hpp"

#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/fonts.hpp"
#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

using namespace std::chrono_literals;

constexpr ViewportId chat{7};

// Records what the integration would be told.
struct Recorder {
    std::mutex mutex;
    std::vector<RepaintRequest> requests;

    void attach(Context& ctx) {
        ctx.set_request_repaint_callback([this](const RepaintRequest& request) {
            std::lock_guard lock(mutex);
            requests.push_back(request);
        });
    }
    std::vector<RepaintRequest> taken() {
        std::lock_guard lock(mutex);
        return std::exchange(requests, {});
    }
};

RawInput frame_of(ViewportId viewport, double time, std::vector<Event> events = {}) {
    RawInput input;
    input.viewport_id = viewport;
    input.time = time;
    input.screen_rect = Rect{{0, 0}, {800, 600}};
    input.events = std::move(events);
    return input;
}

TEST(ContextRepaint, BetweenFramesEveryRequestReachesTheCallbackForTheRootOrTheNamedViewport) {
    Context ctx;
    Recorder recorder;
    recorder.attach(ctx);

    ctx.request_repaint();
    ctx.request_repaint_after(2s);
    ctx.request_repaint_of(chat);
    ctx.request_repaint_after(-1s);  // a negative delay means at once

    EXPECT_EQ(recorder.taken(), (std::vector<RepaintRequest>{{ViewportId::root(), 0s},
                                                             {ViewportId::root(), 2s},
                                                             {chat, 0s},
                                                             {ViewportId::root(), 0s}}));
}

TEST(ContextRepaint, RequestsDuringNestedFramesGoToTheInnermostViewportAndTheEarliestWins) {
    Context ctx;
    Recorder recorder;
    recorder.attach(ctx);

    ctx.begin_frame(frame_of(ViewportId::root(), 1.0));
    ctx.request_repaint_after(5s);
    ctx.begin_frame(frame_of(chat, 1.0));
    EXPECT_EQ(ctx.viewport_id(), chat);
    ctx.request_repaint_after(3s);
    ctx.request_repaint_after(4s);  // a later request does not push back the earlier one
    const FrameOutput inner = ctx.end_frame();
    EXPECT_EQ(ctx.viewport_id(), ViewportId::root());
    ctx.request_repaint_after(1s);  // an earlier one replaces the 5 s
    const FrameOutput outer = ctx.end_frame();

    EXPECT_EQ(inner.viewport_id, chat);
    EXPECT_EQ(inner.viewport_output.at(chat).repaint_delay, 3s);
    EXPECT_FALSE(inner.viewport_output.contains(ViewportId::root()));  // still being built
    EXPECT_EQ(outer.viewport_output.at(ViewportId::root()).repaint_delay, 1s);
    EXPECT_TRUE(recorder.taken().empty());  // the frames carry them, not the callback
}

TEST(ContextRepaint, AFrameWithoutRequestsWantsNoRepaint) {
    Context ctx;
    ctx.begin_frame(frame_of(ViewportId::root(), 0.0));
    const FrameOutput out = ctx.end_frame();
    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, Duration::max());
}

TEST(ContextRepaint, ARequestFromAnotherThreadWhileAFrameIsBuiltComesBackFromTheFrame) {
    Context ctx;
    Recorder recorder;
    recorder.attach(ctx);

    ctx.begin_frame(frame_of(ViewportId::root(), 0.0));
    std::thread([ctx]() mutable { ctx.request_repaint(); }).join();
    const FrameOutput out = ctx.end_frame();

    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, 0s);
    EXPECT_TRUE(recorder.taken().empty());
    std::thread([ctx]() mutable { ctx.request_repaint(); }).join();
    EXPECT_EQ(recorder.taken(), (std::vector<RepaintRequest>{{ViewportId::root(), 0s}}));
}

TEST(ContextCommands, CommandsReachTheirViewportsAndOneSentBetweenFramesAsksForAFrame) {
    Context ctx;
    Recorder recorder;
    recorder.attach(ctx);
    const ViewportCommand move = viewport_command::OuterPosition{{10, 20}};

    ctx.send_viewport_cmd(move);
    EXPECT_EQ(recorder.taken(), (std::vector<RepaintRequest>{{ViewportId::root(), 0s}}));

    ctx.begin_frame(frame_of(ViewportId::root(), 0.0));
    ctx.send_viewport_cmd_to(chat, viewport_command::Focus{});
    const FrameOutput out = ctx.end_frame();

    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).commands,
              (std::vector<ViewportCommand>{move}));
    EXPECT_EQ(out.viewport_output.at(chat).commands,
              (std::vector<ViewportCommand>{viewport_command::Focus{}}));
    // Carried out after this frame; no further frame is needed for it.
    EXPECT_EQ(out.viewport_output.at(chat).repaint_delay, Duration::max());
    EXPECT_TRUE(recorder.taken().empty());
}

TEST(ContextInput, WheelNotchesGlideOverFramesAndTouchpadPointsApplyAtOnce) {
    Context ctx;
    const Event notch = event::MouseWheel{MouseWheelUnit::Line, {0, -1}, {}};
    const Event swipe = event::MouseWheel{MouseWheelUnit::Point, {3, 0}, {}};

    ctx.begin_frame(frame_of(ViewportId::root(), 1.0, {notch, swipe}));
    const InputState first = ctx.input();
    FrameOutput out = ctx.end_frame();
    EXPECT_EQ(first.raw_scroll_delta, (Vec2{3, -40}));
    EXPECT_EQ(first.smooth_scroll_delta.x, 3.0f);
    EXPECT_LT(first.smooth_scroll_delta.y, 0.0f);
    EXPECT_GT(first.smooth_scroll_delta.y, -40.0f);
    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, 0s);  // keep gliding

    float travelled = first.smooth_scroll_delta.y;
    double time = 1.0;
    for (int frame = 0; frame < 200 && out.viewport_output.at(ViewportId::root()).repaint_delay ==
                                           Duration::zero();
         ++frame) {
        time += 1.0 / 60.0;
        ctx.begin_frame(frame_of(ViewportId::root(), time));
        travelled += ctx.input().smooth_scroll_delta.y;
        out = ctx.end_frame();
    }
    EXPECT_FLOAT_EQ(travelled, -40.0f);
    EXPECT_EQ(out.viewport_output.at(ViewportId::root()).repaint_delay, Duration::max());
}

TEST(ContextInput, ScrollModifiersTurnTheWheelOntoOneAxis) {
    struct Case {
        const char* name;
        Modifiers held;
        Vec2 expected;
    };
    const Case cases[] = {
        {"shift makes it horizontal", Modifiers::only_shift(), {5, 0}},
        {"alt makes it vertical", Modifiers::only_alt(), {0, 5}},
        {"shift with ctrl is neither", Modifiers{.ctrl = true, .shift = true}, {2, 3}},
        {"no modifier keeps both axes", Modifiers::none(), {2, 3}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        ctx.begin_frame(frame_of(ViewportId::root(), 0.0,
                                 {event::MouseWheel{MouseWheelUnit::Point, {2, 3}, c.held}}));
        EXPECT_EQ(ctx.input().smooth_scroll_delta, c.expected);
        ctx.end_frame();
    }
}

TEST(ContextInput, AWheelTurnedWithCtrlZoomsInsteadOfScrolling) {
    const float rate = InputOptions{}.wheel_zoom_rate;
    const Modifiers ctrl = Modifiers::only_ctrl();
    struct Case {
        const char* name;
        std::vector<Event> events;
        float zoom;  // the frame's zoom delta
        Vec2 scroll;
    };
    const Case cases[] = {
        {"a notch up enlarges by its points",
         {event::MouseWheel{MouseWheelUnit::Line, {0, 1}, ctrl}},
         std::exp(40.0f * rate),
         {}},
        {"a touchpad swipe down shrinks",
         {event::MouseWheel{MouseWheelUnit::Point, {0, -30}, ctrl}},
         std::exp(-30.0f * rate),
         {}},
        {"turns and pinches of one frame multiply",
         {event::MouseWheel{MouseWheelUnit::Line, {0, 1}, ctrl},
          event::MouseWheel{MouseWheelUnit::Line, {0, 1}, ctrl}, event::Zoom{2.0f}},
         2.0f * std::exp(80.0f * rate),
         {}},
        {"ctrl with shift still scrolls",
         {event::MouseWheel{MouseWheelUnit::Point, {0, 5}, Modifiers{.ctrl = true, .shift = true}}},
         1.0f,
         {0, 5}},
        {"a plain wheel scrolls", {event::MouseWheel{MouseWheelUnit::Point, {0, 5}, {}}}, 1.0f,
         {0, 5}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        ctx.begin_frame(frame_of(ViewportId::root(), 0.0, c.events));
        EXPECT_FLOAT_EQ(ctx.input().zoom_delta, c.zoom);
        EXPECT_EQ(ctx.input().raw_scroll_delta, c.scroll);
        ctx.end_frame();
    }

    // The rate is the application's to tune, and another modifier can take the wheel instead.
    Context ctx;
    InputOptions options;
    options.wheel_zoom_rate = std::log(1.25f) / 40.0f;  // one notch: exactly 1.25
    options.zoom_modifier = Modifiers::only_alt();
    options.vertical_scroll_modifier = {};
    ctx.set_options(options);
    ctx.begin_frame(frame_of(ViewportId::root(), 0.0,
                             {event::MouseWheel{MouseWheelUnit::Line, {0, 1}, Modifiers::only_alt()},
                              event::MouseWheel{MouseWheelUnit::Point, {0, 5}, ctrl}}));
    EXPECT_FLOAT_EQ(ctx.input().zoom_delta, 1.25f);
    EXPECT_EQ(ctx.input().raw_scroll_delta, (Vec2{0, 5}));
    ctx.end_frame();
}

TEST(ContextInput, APageScrollsTheScreenHeightAndTheDefaultsMatchTheToolkit) {
    Context ctx;
    EXPECT_EQ(ctx.options(), (InputOptions{40.0f, Modifiers::only_shift(), Modifiers::only_alt(),
                                           Modifiers::command(), 1.0f / 200.0f}));
    ctx.begin_frame(
        frame_of(ViewportId::root(), 0.0, {event::MouseWheel{MouseWheelUnit::Page, {0, 1}, {}}}));
    EXPECT_EQ(ctx.input().raw_scroll_delta, (Vec2{0, 600}));
    ctx.set_smooth_scroll_delta({1, 2});
    EXPECT_EQ(ctx.input().smooth_scroll_delta, (Vec2{1, 2}));
    ctx.end_frame();
}

TEST(ContextInput, PixelsPerPointCombineTheWindowScaleWithTheZoom) {
    Context ctx;
    EXPECT_EQ(ctx.pixels_per_point(), 1.0f);  // a context of no window still answers
    ctx.set_zoom_factor(1.5f);
    ctx.set_zoom_factor(0.0f);  // refused
    RawInput input = frame_of(ViewportId::root(), 0.0);
    input.viewports[ViewportId::root()].native_pixels_per_point = 2.0f;
    input.viewports[ViewportId::root()].maximized = true;
    ctx.begin_frame(std::move(input));
    EXPECT_EQ(ctx.pixels_per_point(), 3.0f);
    EXPECT_EQ(ctx.viewport_info().maximized, true);
    ctx.end_frame();
}

TEST(ContextMemory, WidgetMemoryAgesWithTheFramesOfItsViewport) {
    Context ctx;
    const Id kept = Id::make("kept");
    const Id dropped = Id::make("dropped");

    ctx.begin_frame(frame_of(ViewportId::root(), 1.0));
    ctx.with_memory([&](IdMemory& memory) {
        memory.insert(kept, 1);
        memory.insert(dropped, 2);
    });
    ctx.end_frame();

    ctx.begin_frame(frame_of(ViewportId::root(), 2.0));
    EXPECT_EQ(ctx.with_memory([&](IdMemory& memory) { return memory.get<int>(kept); }), 1);
    ctx.end_frame();  // `dropped` was not used in this frame

    EXPECT_FALSE(ctx.with_memory([&](IdMemory& memory) { return memory.contains<int>(dropped); }));
    EXPECT_TRUE(ctx.with_memory([&](IdMemory& memory) { return memory.contains<int>(kept); }));
}

TEST(ContextMemory, AnimationsRunOnTheFrameTimeAndAskForFramesWhileRunning) {
    Context ctx;
    const Id id = Id::make("panel");

    ctx.begin_frame(frame_of(ViewportId::root(), 10.0));
    EXPECT_FALSE(ctx.animate_bool(id, false, 0.5).running);  // first sight: no animation
    EXPECT_EQ(ctx.end_frame().viewport_output.at(ViewportId::root()).repaint_delay,
              Duration::max());

    ctx.begin_frame(frame_of(ViewportId::root(), 11.0));
    const Animated start = ctx.animate_bool(id, true, 0.5);
    EXPECT_TRUE(start.running);
    EXPECT_EQ(start.value, 0.0f);
    EXPECT_EQ(ctx.end_frame().viewport_output.at(ViewportId::root()).repaint_delay,
              Duration::zero());

    ctx.begin_frame(frame_of(ViewportId::root(), 11.6));
    const Animated done = ctx.animate_bool(id, true, 0.5);
    EXPECT_FALSE(done.running);
    EXPECT_EQ(done.value, 1.0f);
    EXPECT_EQ(ctx.end_frame().viewport_output.at(ViewportId::root()).repaint_delay,
              Duration::max());
}

TEST(ContextText, LayoutsAreSharedAndAgeOnlyWithTheOutermostFrame) {
    Context ctx;
    const auto fonts = ctx.fonts();
    EXPECT_EQ(ctx.fonts(), fonts);
    const LayoutJob job = LayoutJob::single_section("hello", TextFormat{});

    ctx.begin_frame(frame_of(ViewportId::root(), 1.0));
    const auto galley = fonts->layout(job);
    ctx.end_frame();
    EXPECT_EQ(fonts->layout(job), galley);  // the same layout, from the cache

    ctx.begin_frame(frame_of(ViewportId::root(), 2.0));
    ctx.end_frame();  // laid out since the last end: kept
    ctx.begin_frame(frame_of(ViewportId::root(), 3.0));
    ctx.begin_frame(frame_of(chat, 3.0));
    ctx.end_frame();  // a nested frame leaves the cache alone
    EXPECT_EQ(fonts->cached_galleys(), 1u);
    ctx.end_frame();  // nobody laid it out in this frame
    EXPECT_EQ(fonts->cached_galleys(), 0u);
}

TEST(ContextPictures, APictureThatFinishesDecodingAsksEveryWindowForAFrame) {
    Context ctx;
    Recorder recorder;
    recorder.attach(ctx);
    ctx.begin_frame(frame_of(chat, 1.0));
    ctx.end_frame();
    recorder.taken();

    const auto images = ctx.images();
    EXPECT_EQ(ctx.images(), images);
    const std::string svg =
        R"(<svg xmlns="http://www.w3.org/2000/svg" width="2" height="2">)"
        R"(<rect width="2" height="2" fill="red"/></svg>)";
    images->include_bytes("bytes://dot.svg", std::vector<std::uint8_t>(svg.begin(), svg.end()));
    EXPECT_TRUE(std::holds_alternative<image_poll::Pending>(images->load("bytes://dot.svg")));

    std::vector<RepaintRequest> requests;
    for (int i = 0; i < 500 && requests.size() < 2; ++i) {
        std::this_thread::sleep_for(10ms);
        for (const auto& request : recorder.taken()) requests.push_back(request);
    }
    EXPECT_EQ(requests, (std::vector<RepaintRequest>{{ViewportId::root(), 0s}, {chat, 0s}}));
    const auto ready = images->load("bytes://dot.svg");
    ASSERT_TRUE(std::holds_alternative<image_poll::Ready>(ready));
    EXPECT_TRUE(ctx.textures().size(std::get<image_poll::Ready>(ready).texture));
}

TEST(ContextPasses, ADiscardedPassIsBuiltAgainWithoutItsEvents) {
    Context ctx;
    std::vector<std::string> seen;
    ctx.on_begin_pass([&](Context& c) { seen.push_back("begin " + std::to_string(c.pass_index())); });
    ctx.on_end_pass([&](Context& c) { seen.push_back("end " + std::to_string(c.pass_index())); });

    const Event wheel = event::MouseWheel{MouseWheelUnit::Point, {0, 10}, {}};
    const FrameOutput out = ctx.run(frame_of(ViewportId::root(), 4.0, {wheel}), [&](Context& c) {
        seen.push_back("update: " + std::to_string(c.events().size()) + " events at " +
                       std::to_string(static_cast<int>(c.input().time)));
        if (c.pass_index() == 0) c.request_discard("a row changed height");
        EXPECT_EQ(c.will_discard(), c.pass_index() == 0);
    });

    EXPECT_EQ(seen, (std::vector<std::string>{"begin 0", "update: 1 events at 4", "end 0",
                                              "begin 1", "update: 0 events at 4", "end 1"}));
    EXPECT_EQ(out.passes, 2);
    EXPECT_EQ(out.discard_reasons, std::vector<std::string>{"a row changed height"});
    EXPECT_EQ(out.viewport_id, ViewportId::root());

    // Frames are counted per viewport.
    std::vector<std::uint64_t> numbers;
    const auto count = [&](Context& c) { numbers.push_back(c.frame_number()); };
    ctx.run(frame_of(ViewportId::root(), 5.0), count);
    ctx.run(frame_of(chat, 5.0), count);
    ctx.run(frame_of(ViewportId::root(), 6.0), count);
    EXPECT_EQ(numbers, (std::vector<std::uint64_t>{2, 0, 3}));
}

TEST(ContextPasses, AtMostThreePassesRun) {
    Context ctx;
    int updates = 0;
    const FrameOutput out = ctx.run(frame_of(chat, 1.0), [&](Context& c) {
        ++updates;
        c.request_discard("never settles");
        EXPECT_EQ(c.will_discard(), c.pass_index() + 1 < Context::max_passes);
    });
    EXPECT_EQ(updates, 3);
    EXPECT_EQ(out.passes, 3);
    EXPECT_EQ(out.discard_reasons.size(), 3u);
    EXPECT_EQ(out.viewport_id, chat);

    // The next frame starts afresh.
    EXPECT_EQ(ctx.run(frame_of(chat, 2.0), [](Context&) {}).passes, 1);
}

TEST(ContextLifetime, TheStateLivesAsLongAsAnyCopy) {
    WeakContext weak;
    {
        Context ctx;
        weak = ctx.downgrade();
        Context copy = ctx;
        EXPECT_TRUE(weak.upgrade() == copy);
    }
    EXPECT_TRUE(weak.expired());
    EXPECT_FALSE(weak.upgrade().has_value());
}

}  // namespace
}  // namespace zorvane_ui

namespace zorvane_ui {
namespace {

TEST(ContextAccessibility, AViewportBuildsATreeOnlyOnceAskedAndCarriesOutClicksAndFocus) {
    Context ctx;
    const Id send = Id::make("send");
    const LayerId layer{Order::Middle, 1};
    const Rect rect{{10, 10}, {60, 30}};
    std::shared_ptr<AccessTree> tree;
    auto frame = [&](double time) {
        ctx.begin_frame(frame_of(ViewportId::root(), time));
        const Response r = ctx.interact(layer, send, rect, Sense::clickable());
        if (tree) {
            EXPECT_TRUE(tree->in_frame());
            AccessNode node;
            node.id = send.value();
            node.role = AccessRole::Button;
            node.label = "Send";
            node.actions = {.focus = true, .click = true};
            EXPECT_TRUE(tree->add(std::move(node)));
        }
        return std::pair{r, ctx.end_frame()};
    };

    EXPECT_EQ(frame(0.0).second.access, nullptr);  // nobody asked for the tree yet

    tree = ctx.access_tree(ViewportId::root());
    const auto [first, out] = frame(0.1);
    ASSERT_NE(out.access, nullptr);
    EXPECT_EQ(out.access->root_id(), Context::access_root(ViewportId::root()));
    ASSERT_NE(out.access->find_label("Send"), nullptr);
    EXPECT_FALSE(first.clicked);

    ASSERT_TRUE(tree->request({send.value(), AccessAction::Click, {}}));
    const auto [clicked, after_click] = frame(0.2);
    EXPECT_TRUE(clicked.clicked);
    EXPECT_FALSE(frame(0.3).first.clicked);  // a request is carried out once

    ASSERT_TRUE(tree->request({send.value(), AccessAction::Focus, {}}));
    frame(0.4);
    EXPECT_TRUE(frame(0.5).first.has_focus);
}

TEST(ContextIme, OnlyTheFrameThatAsksForTextInputReportsWhereItIs) {
    Context ctx;
    ctx.set_ime_output({{{0, 0}, {10, 10}}, {{1, 1}, {2, 9}}});  // outside a frame: nothing
    ctx.begin_frame(frame_of(ViewportId::root(), 0.0));
    const ImeOutput ime{{{10, 500}, {790, 540}}, {{42, 510}, {43, 530}}};
    ctx.set_ime_output(ime);
    EXPECT_EQ(ctx.end_frame().viewport_output[ViewportId::root()].ime, ime);

    ctx.begin_frame(frame_of(ViewportId::root(), 0.1));
    EXPECT_EQ(ctx.end_frame().viewport_output[ViewportId::root()].ime, std::nullopt);
}

}  // namespace
}  // namespace zorvane_ui

namespace zorvane_ui {
namespace {

TEST(ContextAccessibility, AWindowTurnsItsTreeOnAndOffNamesItsRootAndMarksTheFocus) {
    Context ctx;
    const Id field = Id::make("composer");
    const auto tree = ctx.access_tree(ViewportId::root());
    ctx.set_access_label(ViewportId::root(), "Mivo");
    auto frame = [&](double time) {
        ctx.begin_frame(frame_of(ViewportId::root(), time));
        ctx.interact(LayerId::background(), field, {{0, 0}, {100, 20}}, Sense::clickable());
        if (AccessTree* building = ctx.building_access_tree()) {
            AccessNode node;
            node.id = field.value();
            node.role = AccessRole::TextInput;
            node.label = "Message";
            node.actions = {.focus = true};
            EXPECT_TRUE(building->add(std::move(node)));
        }
        return ctx.end_frame().access;
    };

    EXPECT_EQ(ctx.building_access_tree(), nullptr);  // outside a frame
    const auto first = frame(0.0);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(first->find(first->root_id())->label, "Mivo");
    EXPECT_EQ(first->focused(), nullptr);

    ctx.request_focus(field);
    frame(0.1);
    const auto focused = frame(0.2);
    ASSERT_NE(focused->focused(), nullptr);
    EXPECT_EQ(focused->focused()->id, field.value());

    // Off, frames build nothing, yet a request queued before still reaches the widget's frame.
    ASSERT_TRUE(tree->request({field.value(), AccessAction::Focus, {}}));
    ctx.set_access_active(ViewportId::root(), false);
    ctx.begin_frame(frame_of(ViewportId::root(), 0.3));
    EXPECT_EQ(ctx.building_access_tree(), nullptr);
    EXPECT_EQ(ctx.access_requests().size(), 1u);
    EXPECT_EQ(ctx.end_frame().access, nullptr);
    EXPECT_EQ(tree->snapshot(), focused);  // the last tree stays shown

    ctx.set_access_active(ViewportId::root(), true);
    EXPECT_NE(frame(0.4), nullptr);
}

}  // namespace
}  // namespace zorvane_ui
