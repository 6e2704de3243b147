// The harness's detached windows and what frames hand to the system: panes that open windows,
// take screenshots, take dropped files or copy text are tested without a window system.

#include <algorithm>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/harness.hpp"

namespace zorvane_ui {
namespace {

namespace cmd = viewport_command;

constexpr LayerId layer{Order::Middle, 1};
const ViewportId chat{0x5eed};
constexpr Color32 red{220, 20, 20, 255};
constexpr Color32 white{255, 255, 255, 255};

// What one frame of a viewport was given.
struct Seen {
    std::vector<Event> events;
    ViewportInfo info;
    InputState input;
};

Seen seen_by(const Context& ctx) {
    return {ctx.events(), ctx.viewport_info(), ctx.input()};
}

template <class E>
std::vector<E> events_of(const Seen& seen) {
    std::vector<E> out;
    for (const Event& event : seen.events)
        if (const auto* e = std::get_if<E>(&event)) out.push_back(*e);
    return out;
}

bool has_close(const ViewportInfo& info) {
    return std::ranges::find(info.events, ViewportEvent::Close) != info.events.end();
}

Color32 pixel(const RgbaImage& image, Vec2 at) {
    return image.pixel(static_cast<std::uint32_t>(at.x), static_cast<std::uint32_t>(at.y));
}

// A main window that shows the chat window while `show` holds; the chat window's frame counts its
// clicks on a button and runs `chat_script`.
struct ChatPane {
    bool show = true;
    ViewportBuilder builder = ViewportBuilder{}
                                  .with_title("Alice")
                                  .with_inner_size({320, 240})
                                  .with_min_inner_size({200, 150});
    std::function<void(Context&)> main_script;  // after showing the chat window
    std::function<void(Context&)> chat_script;
    std::vector<Seen> main_frames;
    std::vector<Seen> chat_frames;
    int chat_clicks = 0;

    Harness::Update update() {
        return [this](Context& ctx) {
            main_frames.push_back(seen_by(ctx));
            if (show) {
                ctx.show_viewport_immediate(chat, builder, [this](Context& inner) {
                    chat_frames.push_back(seen_by(inner));
                    const Id button = Id::make("send");
                    if (inner.interact(layer, button, {{10, 10}, {90, 40}}, Sense::clickable())
                            .clicked)
                        ++chat_clicks;
                    if (chat_script) chat_script(inner);
                });
            }
            if (main_script) main_script(ctx);
        };
    }
};

TEST(HarnessWindows, ADetachedWindowLivesFromItsFirstShowingUntilAFrameNoLongerShowsIt) {
    Harness h;
    ChatPane pane;
    const auto update = pane.update();
    EXPECT_FALSE(h.context().embed_viewports());

    h.run_frame(update);
    const std::optional<VirtualWindow> opened = h.window(chat);
    ASSERT_TRUE(opened.has_value());
    EXPECT_EQ(opened->title, "Alice");
    EXPECT_EQ(opened->parent, ViewportId::root());
    EXPECT_EQ(opened->inner_rect.size(), (Vec2{320, 240}));
    EXPECT_EQ(opened->min_inner_size, (Vec2{200, 150}));
    EXPECT_FALSE(opened->focused);  // a new window does not take the keyboard by itself
    EXPECT_TRUE(h.window(ViewportId::root())->focused);
    ASSERT_EQ(pane.chat_frames.size(), 1u);
    EXPECT_EQ(pane.chat_frames[0].input.viewport_id, chat);
    EXPECT_EQ(pane.chat_frames[0].info.inner_rect->size(), (Vec2{320, 240}));
    EXPECT_EQ(pane.chat_frames[0].input.screen_rect, (Rect{{0, 0}, {320, 240}}));

    // Input goes to the window it was given to; the first frame registered the button.
    h.click({50, 25}, PointerButton::Primary, chat);
    h.type_text("hi", chat);
    h.type_text("main");
    h.run_frame(update);
    EXPECT_EQ(pane.chat_clicks, 1);
    EXPECT_EQ(events_of<event::Text>(pane.chat_frames.back()), (std::vector<event::Text>{{"hi"}}));
    EXPECT_EQ(events_of<event::Text>(pane.main_frames.back()),
              (std::vector<event::Text>{{"main"}}));
    EXPECT_EQ(pane.main_frames.back().input.pointer.latest_pos(), std::nullopt);

    // A command of the main frame raises the chat window: the keyboard moves, and both windows
    // hear of it in their next frames.
    pane.main_script = [](Context& ctx) { ctx.send_viewport_cmd_to(chat, cmd::Focus{}); };
    h.run_frame(update);
    pane.main_script = nullptr;
    EXPECT_TRUE(h.window(chat)->focused);
    EXPECT_FALSE(h.window(ViewportId::root())->focused);
    h.run_frame(update);
    EXPECT_EQ(events_of<event::WindowFocused>(pane.chat_frames.back()),
              (std::vector<event::WindowFocused>{{true}}));
    EXPECT_EQ(events_of<event::WindowFocused>(pane.main_frames.back()),
              (std::vector<event::WindowFocused>{{false}}));
    EXPECT_EQ(pane.chat_frames.back().info.focused, true);
    EXPECT_FALSE(pane.main_frames.back().input.focused);

    // The user closes it: its frame hears of it once, and the window stays while shown.
    EXPECT_TRUE(h.request_close(chat));
    EXPECT_TRUE(h.window(chat)->close_requested);
    EXPECT_TRUE(h.frame_due());
    h.run_frame(update);
    EXPECT_TRUE(has_close(pane.chat_frames.back().info));
    EXPECT_FALSE(has_close(pane.main_frames.back().info));
    ASSERT_TRUE(h.window(chat).has_value());
    EXPECT_FALSE(h.window(chat)->close_requested);
    h.run_frame(update);
    EXPECT_FALSE(has_close(pane.chat_frames.back().info));

    // Gone after the first main frame that does not show it; the keyboard returns to the main
    // window.
    pane.show = false;
    const std::size_t chat_frames = pane.chat_frames.size();
    h.run_frame(update);
    EXPECT_EQ(pane.chat_frames.size(), chat_frames);
    EXPECT_FALSE(h.window(chat).has_value());
    ASSERT_EQ(h.viewports().size(), 1u);
    EXPECT_EQ(h.viewports()[0].id, ViewportId::root());
    EXPECT_TRUE(h.viewports()[0].focused);
    EXPECT_FALSE(h.request_close(chat));
    EXPECT_TRUE(h.output(chat).shapes.shapes.empty());

    // Shown again, it is a new window with the builder's values.
    pane.show = true;
    h.run_frame(update);
    ASSERT_TRUE(h.window(chat).has_value());
    EXPECT_FALSE(h.window(chat)->focused);
    EXPECT_EQ(pane.chat_frames.size(), chat_frames + 1);
}

TEST(HarnessWindows, WindowCommandsChangeTheVirtualWindow) {
    struct Case {
        std::string_view name;
        ViewportCommand command;
        std::function<void(const std::optional<VirtualWindow>&)> check;
    };
    // At a zoom of 2 a point takes two logical units.
    const Case cases[] = {
        {"title", cmd::Title{"Bob"},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_EQ(w->title, "Bob");
         }},
        {"inner size", cmd::InnerSize{{200, 100}},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_EQ(w->inner_rect.size(), (Vec2{400, 200}));
         }},
        {"inner size below the minimum", cmd::InnerSize{{10, 10}},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_EQ(w->inner_rect.size(), (Vec2{200, 150}));
         }},
        {"a minimum above the size", cmd::MinInnerSize{{300, 50}},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_EQ(w->min_inner_size, (Vec2{600, 100}));
             EXPECT_EQ(w->inner_rect.size(), (Vec2{600, 240}));
         }},
        {"outer position", cmd::OuterPosition{{30, 40}},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_EQ(w->outer_rect.min, (Vec2{60, 80}));
             EXPECT_EQ(w->inner_rect.min, (Vec2{60, 80}));
         }},
        {"minimised", cmd::Minimized{true},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_TRUE(w->minimized);
         }},
        {"maximised", cmd::Maximized{true},
         [](const auto& w) {
             ASSERT_TRUE(w);
             EXPECT_TRUE(w->maximized);
             EXPECT_EQ(w->inner_rect.size(), (Vec2{320, 240}));
         }},
        {"closed", cmd::Close{}, [](const auto& w) { EXPECT_FALSE(w); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Harness h;
        h.context().set_zoom_factor(2.0f);
        ChatPane pane;
        std::optional<ViewportCommand> command = c.command;
        pane.chat_script = [&](Context& inner) {
            if (command) inner.send_viewport_cmd(*std::exchange(command, std::nullopt));
        };
        h.run_frame(pane.update());
        c.check(h.window(chat));
        if (const auto w = h.window(chat)) {
            // The window's next frame sees the change, in points.
            h.run_frame(pane.update());
            EXPECT_EQ(pane.chat_frames.back().info.inner_rect, w->inner_rect / 2.0f);
            EXPECT_EQ(pane.chat_frames.back().info.minimized, w->minimized);
            EXPECT_EQ(pane.chat_frames.back().info.maximized, w->maximized);
        }
    }
}

TEST(HarnessWindows, AClosedMainWindowTakesItsWindowsAlongUnlessItsFrameCancels) {
    for (const bool cancel : {false, true}) {
        SCOPED_TRACE(cancel ? "cancelled" : "let happen");
        Harness h;
        ChatPane pane;
        pane.main_script = [&](Context& ctx) {
            if (cancel && has_close(ctx.viewport_info())) ctx.send_viewport_cmd(cmd::CancelClose{});
        };
        h.run_frame(pane.update());
        ASSERT_TRUE(h.request_close(ViewportId::root()));
        h.run_frame(pane.update());
        EXPECT_TRUE(has_close(pane.main_frames.back().info));
        EXPECT_EQ(h.window(ViewportId::root())->closed, !cancel);
        EXPECT_EQ(h.window(chat).has_value(), cancel);
        const std::size_t frames = pane.main_frames.size();
        EXPECT_EQ(h.run(pane.update()), cancel ? 1 : 0);  // a closed window runs no more frames
        EXPECT_EQ(pane.main_frames.size(), frames + (cancel ? 1 : 0));
    }
}

// What a pane attaches to its screenshot requests, to know the answers as its own.
struct Shot {
    int number = 0;
};

TEST(HarnessWindows, AScreenshotArrivesInTheNextFrameOfTheWindowThatAskedOncePerRequest) {
    for (const ViewportId asking : {chat, ViewportId::root()}) {
        SCOPED_TRACE(asking.value);
        Harness h({400, 300}, 2.0f);
        ChatPane pane;
        const Rect block{{10, 10}, {50, 40}};
        bool want = true;
        const auto paint_and_ask = [&](Context& ctx) {
            ctx.layer_painter(layer).rect_filled(block, {}, red);
            if (ctx.viewport_id() == asking && std::exchange(want, false))
            {
                ctx.send_viewport_cmd(cmd::Screenshot{UserData::of(Shot{7})});
                ctx.send_viewport_cmd(cmd::Screenshot{});
            }
        };
        pane.main_script = paint_and_ask;
        pane.chat_script = paint_and_ask;

        h.run_frame(pane.update());
        EXPECT_TRUE(h.frame_due()) << "the answer brings a frame";
        EXPECT_EQ(h.run(pane.update()), 1);
        const Seen& asker = asking == chat ? pane.chat_frames.back() : pane.main_frames.back();
        const Seen& other = asking == chat ? pane.main_frames.back() : pane.chat_frames.back();
        const auto shots = events_of<event::Screenshot>(asker);
        ASSERT_EQ(shots.size(), 2u);
        ASSERT_NE(shots[0].user_data.get<Shot>(), nullptr);
        EXPECT_EQ(shots[0].user_data.get<Shot>()->number, 7);
        EXPECT_EQ(shots[0].user_data.get<int>(), nullptr) << "data of another type is not ours";
        EXPECT_TRUE(shots[1].user_data.empty());
        EXPECT_EQ(shots[1].image, shots[0].image);
        EXPECT_TRUE(events_of<event::Screenshot>(other).empty());
        EXPECT_EQ(shots[0].viewport, asking);
        const Vec2 size = h.window(asking)->inner_rect.size() * 2.0f;
        EXPECT_EQ(shots[0].image.width, static_cast<std::uint32_t>(size.x));
        EXPECT_EQ(shots[0].image.height, static_cast<std::uint32_t>(size.y));
        EXPECT_EQ(pixel(shots[0].image, block.center() * 2.0f), red);
        EXPECT_EQ(pixel(shots[0].image, {150, 150}), white);
        EXPECT_FALSE(h.frame_due());
        EXPECT_EQ(h.picture(asking), shots[0].image);
    }
}

TEST(HarnessWindows, DraggedFilesReachTheWindowTheyAreOver) {
    Harness h;
    ChatPane pane;
    const auto update = pane.update();
    h.run_frame(update);

    h.hover_files({"/home/me/cat.png", "/home/me/notes"}, chat);
    h.run_frame(update);
    EXPECT_EQ(
        pane.chat_frames.back().input.hovered_files,
        (std::vector<HoveredFile>{{"/home/me/cat.png", "image/png"}, {"/home/me/notes", ""}}));
    EXPECT_TRUE(pane.main_frames.back().input.hovered_files.empty());

    h.drop_files({"/home/me/cat.png"}, chat);
    h.run_frame(update);
    EXPECT_EQ(pane.chat_frames.back().input.dropped_files,
              (std::vector<DroppedFile>{{"/home/me/cat.png", "cat.png", "image/png", {}}}));
    EXPECT_TRUE(pane.chat_frames.back().input.hovered_files.empty());  // the drop ends the drag
    EXPECT_TRUE(pane.main_frames.back().input.dropped_files.empty());

    h.run_frame(update);
    EXPECT_TRUE(pane.chat_frames.back().input.dropped_files.empty());  // for one frame
}

TEST(HarnessWindows, CopiedTextLinksAndThePointerShapeAreReadBackPerWindow) {
    Harness h;
    ChatPane pane;
    bool hand_out = true;
    pane.main_script = [&](Context& ctx) {
        if (!hand_out) return;
        ctx.set_cursor_icon(CursorIcon::Text);
        ctx.copy_text("first");
        ctx.open_url({"https://example.org/a", false});
        ctx.copy_text("quoted message");
        ctx.open_url({"https://example.org/b", true});
    };
    pane.chat_script = [&](Context& ctx) {
        if (hand_out) ctx.set_cursor_icon(CursorIcon::PointingHand);
    };
    h.run_frame(pane.update());
    EXPECT_EQ(h.copied_text(), "quoted message");
    EXPECT_EQ(h.opened_urls(), (std::vector<OpenUrl>{{"https://example.org/a", false},
                                                     {"https://example.org/b", true}}));
    EXPECT_EQ(h.cursor_icon(), CursorIcon::Text);
    EXPECT_EQ(h.cursor_icon(chat), CursorIcon::PointingHand);
    EXPECT_EQ(h.copied_text(chat), std::nullopt);
    EXPECT_TRUE(h.opened_urls(chat).empty());
    EXPECT_EQ(h.clipboard(), "quoted message");

    // The clipboard outlives the frame that filled it and pastes into another window.
    hand_out = false;
    h.paste(h.clipboard(), chat);
    h.run_frame(pane.update());
    EXPECT_EQ(events_of<event::Paste>(pane.chat_frames.back()),
              (std::vector<event::Paste>{{"quoted message"}}));
    EXPECT_EQ(h.copied_text(), std::nullopt);
    EXPECT_TRUE(h.opened_urls().empty());
    EXPECT_EQ(h.cursor_icon(), CursorIcon::Default);
    EXPECT_EQ(h.clipboard(), "quoted message");
}

}  // namespace
}  // namespace zorvane_ui
