#include "zorvane_ui/widgets.hpp"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/accessibility.hpp"
#include "zorvane_ui/context.hpp"
#include "zorvane_ui/style.hpp"
#include "zorvane_ui/text.hpp"
#include "zorvane_ui/text_edit.hpp"
#include "zorvane_ui/ui.hpp"
#include "test_events.hpp"

namespace zorvane_ui {
namespace {

using namespace test_events;

// A window whose frames run one builder at explicit times, with its accessibility tree on.
struct Window {
    Context ctx;
    std::shared_ptr<AccessTree> tree = ctx.access_tree(ViewportId::root());
    double time = 1.0;
    double step = 0.1;  // between frames
    Rect screen = r(0, 0, 400, 300);

    FrameOutput frame(const std::function<void(Ui&)>& build, std::vector<Event> events = {}) {
        RawInput input;
        input.time = time += step;
        input.screen_rect = screen;
        input.events = std::move(events);
        ctx.begin_frame(std::move(input));
        Ui ui(ctx, LayerId::background(), Id::make("root"), screen);
        build(ui);
        return ctx.end_frame();
    }
    // A press and release at `pos` within one frame.
    FrameOutput click(const std::function<void(Ui&)>& build, Vec2 pos) {
        return frame(build, {move(pos), button(pos, true), button(pos, false)});
    }
};

TEST(Button, IsClickedByThePointerByAssistiveTechnologyAndByTheKeyboardOnceFocused) {
    Window window;
    Response response;
    auto build = [&](Ui& ui) { response = button(ui, "Send"); };
    window.frame(build);  // the button's rectangle is known from now on
    const Vec2 centre = response.rect.center();
    const Vec2 outside = response.rect.max + Vec2{20, 20};

    window.frame(build, {move(outside), button(outside, true), button(outside, false)});
    EXPECT_FALSE(response.clicked);
    window.frame(build, {move(centre), button(centre, true)});
    EXPECT_TRUE(response.pressed);
    EXPECT_FALSE(response.clicked) << "a click needs the release";
    window.frame(build, {button(centre, false)});
    EXPECT_TRUE(response.clicked);
    window.frame(build);
    EXPECT_FALSE(response.clicked);

    ASSERT_TRUE(window.tree->request({response.id.value(), AccessAction::Click, {}}));
    window.frame(build);
    EXPECT_TRUE(response.clicked);

    ASSERT_TRUE(window.tree->request({response.id.value(), AccessAction::Focus, {}}));
    window.frame(build);
    window.frame(build, {key(Key::Enter)});
    EXPECT_TRUE(response.has_focus);
    EXPECT_TRUE(response.clicked) << "Enter activates the focused button";
    window.frame(build, {key(Key::Space)});
    EXPECT_TRUE(response.clicked);
}

TEST(WidgetEvents, EachWidgetReportsWhatHappenedToItOnceWithItsDescription) {
    struct Case {
        std::string_view name;
        std::function<Response(Ui&)> widget;
        // Runs the frames that make something happen to the widget; returns the last one's
        // output. `at` is the widget's rectangle.
        std::function<FrameOutput(Window&, const std::function<void(Ui&)>&, Rect at)> act;
        std::optional<WidgetEventKind> kind;  // none: the frame reports nothing
        AccessRole role;
        std::string label;
        std::function<void(const AccessNode&)> check = [](const AccessNode&) {};
    };
    bool ticked = false;
    double volume = 0.0;
    std::string draft;
    const auto click = [](Window& w, const auto& build, Rect at) {
        return w.click(build, at.center());
    };
    const Case cases[] = {
        {"a clicked button", [](Ui& ui) { return Button("Send").selected(true).ui(ui); }, click,
         WidgetEventKind::Clicked, AccessRole::Button, "Send",
         [](const AccessNode& n) {
             EXPECT_TRUE(n.states.selected);
             EXPECT_FALSE(n.states.disabled);
         }},
        {"a hovered button", [](Ui& ui) { return button(ui, "Send"); },
         [](Window& w, const auto& build, Rect at) { return w.frame(build, {move(at.center())}); },
         std::nullopt, AccessRole::Button, "Send"},
        {"a clicked button of a disabled Ui",
         [](Ui& ui) {
             Response response;
             ui.add_enabled(false, [&](Ui& disabled) { response = button(disabled, "Send"); });
             return response;
         },
         click, std::nullopt, AccessRole::Button, "Send"},
        {"a clicked check box: the click outranks the change",
         [&](Ui& ui) { return checkbox(ui, ticked, "Mute"); }, click, WidgetEventKind::Clicked,
         AccessRole::CheckBox, "Mute",
         [](const AccessNode& n) { EXPECT_EQ(n.states.checked, CheckState::Checked); }},
        {"a slider set by assistive technology",
         [&](Ui& ui) { return Slider(volume, 0.0, 10.0).text("Volume").ui(ui); },
         [](Window& w, const auto& build, Rect at) {
             const AccessId id = w.tree->snapshot()->find_label("Volume")->id;
             EXPECT_TRUE(w.tree->request({id, AccessAction::SetValue, 4.0}));
             (void)at;
             return w.frame(build);
         },
         WidgetEventKind::ValueChanged, AccessRole::Slider, "Volume",
         [](const AccessNode& n) {
             ASSERT_TRUE(n.range);
             EXPECT_EQ(n.range->value, 4.0);
         }},
        {"a button reached by Tab", [](Ui& ui) { return button(ui, "Send"); },
         [](Window& w, const auto& build, Rect) {
             w.frame(build, {key(Key::Tab)});
             return w.frame(build);
         },
         WidgetEventKind::FocusGained, AccessRole::Button, "Send",
         [](const AccessNode& n) { EXPECT_TRUE(n.states.focused); }},
        {"a text field typed into",
         [&](Ui& ui) {
             return TextEdit::singleline(draft).access_label("Message").show(ui).response;
         },
         [](Window& w, const auto& build, Rect at) {
             w.click(build, at.center());
             w.frame(build);  // the focus the click asked for arrives
             return w.frame(build, {type("hi")});
         },
         WidgetEventKind::ValueChanged, AccessRole::TextInput, "Message",
         [](const AccessNode& n) { EXPECT_EQ(n.value, "hi"); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ticked = false;
        volume = 0.0;
        draft.clear();
        Window window;
        Response response;
        const std::function<void(Ui&)> build = [&](Ui& ui) { response = c.widget(ui); };
        window.frame(build);  // known from now on
        const FrameOutput out = c.act(window, build, response.rect);
        if (!c.kind) {
            EXPECT_TRUE(out.platform.events.empty());
            continue;
        }
        ASSERT_EQ(out.platform.events.size(), 1u);
        const WidgetEvent& event = out.platform.events.front();
        EXPECT_EQ(event.kind, *c.kind);
        EXPECT_EQ(event.widget.role, c.role);
        EXPECT_EQ(event.widget.label, c.label);
        EXPECT_EQ(event.widget.id, response.id.value());
        c.check(event.widget);
    }
}

enum class Fruit { Apple, Pear };

TEST(Choices, CheckboxToggleAndRadioChangeTheirValueOnlyWhenClickedAndSaySo) {
    Window window;
    bool checked = false;
    bool on = false;
    Fruit fruit = Fruit::Apple;
    Response box, toggler, apple, pear;
    auto build = [&](Ui& ui) {
        box = checkbox(ui, checked, "Add doodles");
        toggler = toggle(ui, on);
        apple = radio_value(ui, fruit, Fruit::Apple, "Apple");
        pear = radio_value(ui, fruit, Fruit::Pear, "Pear");
    };
    window.frame(build);

    window.click(build, box.rect.center());
    EXPECT_TRUE(checked);
    EXPECT_TRUE(box.changed);
    window.frame(build);
    EXPECT_TRUE(checked);
    EXPECT_FALSE(box.changed);
    window.click(build, box.rect.center());
    EXPECT_FALSE(checked);
    EXPECT_TRUE(box.changed);

    window.click(build, toggler.rect.center());
    EXPECT_TRUE(on);
    EXPECT_TRUE(toggler.changed);
    EXPECT_FALSE(box.changed);

    window.click(build, pear.rect.center());
    EXPECT_EQ(fruit, Fruit::Pear);
    EXPECT_TRUE(pear.changed);
    EXPECT_FALSE(apple.changed);
    window.click(build, pear.rect.center());
    EXPECT_EQ(fruit, Fruit::Pear);
    EXPECT_TRUE(pear.clicked);
    EXPECT_FALSE(pear.changed) << "choosing the current value again changes nothing";
}

TEST(Toggle, TheKnobSlidesOverTheAnimationTimeAskingForFramesUntilItArrives) {
    Window window;
    bool on = false;
    Response response;
    auto build = [&](Ui& ui) { response = Toggle(on).label("Dark mode").ui(ui); };
    auto knob_x = [](const FrameOutput& out) {
        const auto circles = shapes_of<CircleShape>(out);
        return circles.empty() ? -1.0f : circles.back().center.x;
    };
    const float off_x = knob_x(window.frame(build));

    const FrameOutput clicked = window.click(build, response.rect.center());
    ASSERT_TRUE(on);
    EXPECT_EQ(clicked.viewport_output.at(ViewportId::root()).repaint_delay, Duration::zero());
    window.step = 0.03;  // part way through the style's 0.1 s
    const float middle = knob_x(window.frame(build));
    window.step = 1.0;
    const FrameOutput settled = window.frame(build);
    const float on_x = knob_x(settled);
    EXPECT_LT(off_x, middle);
    EXPECT_LT(middle, on_x);
    EXPECT_EQ(on_x - off_x, response.rect.width() - response.rect.height());
    EXPECT_EQ(settled.viewport_output.at(ViewportId::root()).repaint_delay, Duration::max());
}

TEST(Slider, DragKeysAndAssistiveTechnologyStayInRangeOnTheSteps) {
    Window window;
    int volume = 4;
    Response response;
    auto build = [&](Ui& ui) { response = Slider(volume, 0, 10).text("Volume").ui(ui); };
    window.frame(build);
    const Rect track = Rect::from_min_size(
        response.rect.min, {Style::dark().spacing.slider_width, response.rect.height()});
    const float y = track.center().y;

    window.frame(build, {move({track.min.x + 5, y}), button({track.min.x + 5, y}, true)});
    EXPECT_EQ(volume, 0);
    window.frame(build, {move({track.max.x + 50, y})});
    EXPECT_EQ(volume, 10) << "dragging past the end stops at the end";
    EXPECT_TRUE(response.changed);
    window.frame(build, {move({track.center().x + 1, y})});
    EXPECT_EQ(volume, 5) << "the middle, on a whole step";
    window.frame(build, {button({track.center().x + 1, y}, false)});
    EXPECT_TRUE(response.has_focus);

    window.frame(build, {key(Key::ArrowRight), key(Key::ArrowRight)});
    EXPECT_EQ(volume, 7);
    window.frame(build, {key(Key::PageUp)});
    EXPECT_EQ(volume, 10);
    window.frame(build, {key(Key::ArrowLeft)});
    EXPECT_EQ(volume, 9);
    window.frame(build, {key(Key::Home)});
    EXPECT_EQ(volume, 0);
    window.frame(build);
    EXPECT_FALSE(response.changed);

    struct Request {
        std::variant<std::monostate, std::string, double> value;
        int expected;
    };
    for (const Request& request :
         {Request{7.4, 7}, Request{std::string("2.6"), 3}, Request{-5.0, 0}, Request{99.0, 10}}) {
        ASSERT_TRUE(
            window.tree->request({response.id.value(), AccessAction::SetValue, request.value}));
        window.frame(build);
        EXPECT_EQ(volume, request.expected);
    }
}

TEST(Slider, AFloatWithAStepRoundsToItAndKeysMoveByIt) {
    Window window;
    float speed = 1.0f;
    Response response;
    auto build = [&](Ui& ui) { response = Slider(speed, 0.5f, 2.0f).step(0.25).ui(ui); };
    window.frame(build);
    ASSERT_TRUE(window.tree->request({response.id.value(), AccessAction::Focus, {}}));
    window.frame(build);
    window.frame(build, {key(Key::ArrowUp)});
    EXPECT_FLOAT_EQ(speed, 1.25f);
    ASSERT_TRUE(window.tree->request({response.id.value(), AccessAction::SetValue, 1.6}));
    window.frame(build);
    EXPECT_FLOAT_EQ(speed, 1.5f);
    const auto node = window.frame(build).access->find(response.id.value());
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->value, "1.50");
    EXPECT_EQ(node->range, (AccessRange{1.5, 0.5, 2.0, 0.25}));
}

TEST(Slider, ARequestedValueLandsOnAStepOrAnEnd) {
    struct Case {
        double min, max, step, request, expected;
    };
    const std::vector<Case> cases{
        {0, 10, 3, 8.0, 9},    // the nearest step
        {0, 10, 3, 9.6, 10},   // the end is nearer than the last step
        {0, 10, 3, 40.0, 10},  // past the end
        {2, 4, 0, 3.3, 3.3},   // any value without a step
        {10, 0, 1, 20.0, 10},  // a reversed range clamps the same way
        {10, 0, 1, 0.4, 0},
    };
    for (const Case& c : cases) {
        Window window;
        double value = c.min;
        Response response;
        auto build = [&](Ui& ui) { response = Slider(value, c.min, c.max).step(c.step).ui(ui); };
        window.frame(build);
        ASSERT_TRUE(window.tree->request({response.id.value(), AccessAction::SetValue, c.request}));
        window.frame(build);
        EXPECT_DOUBLE_EQ(value, c.expected)
            << c.min << ".." << c.max << " by " << c.step << " at " << c.request;
    }
}

TEST(Accessibility, EveryWidgetDescribesItselfWithItsRoleNameValueAndStates) {
    Window window;
    bool checked = true;
    bool on = false;
    int level = 3;
    auto build = [&](Ui& ui) {
        label(ui, "Hello");
        button(ui, "Send");
        selectable_label(ui, true, "Chats");
        Checkbox(checked, "Mixed").indeterminate(true).ui(ui);
        checkbox(ui, checked, "Muted");
        Toggle(on).label("Dark mode").ui(ui);
        radio(ui, true, "Everyone");
        Slider(level, 0, 5).text("Level").ui(ui);
        separator(ui);
        Spinner().label("Loading").ui(ui);
        ProgressBar(0.25f).text("Uploading").ui(ui);
        hyperlink_to(ui, "Help", "https://example.org/help");
        Image(ImageSource::texture(TextureId{3}, {16, 16})).alt_text("Avatar").ui(ui);
    };
    window.frame(build);
    const auto snapshot = window.frame(build).access;
    ASSERT_NE(snapshot, nullptr);

    struct Expected {
        AccessRole role;
        std::string label;
        std::string value;
        CheckState checked;
        bool selected;
        AccessActions actions;
    };
    // Every widget can be scrolled into view.
    const AccessActions none{.scroll_into_view = true};
    const AccessActions press{.focus = true, .click = true, .scroll_into_view = true};
    const std::vector<Expected> expected{
        {AccessRole::Label, "Hello", "", CheckState::NotCheckable, false, none},
        {AccessRole::Button, "Send", "", CheckState::NotCheckable, false, press},
        {AccessRole::Button, "Chats", "", CheckState::NotCheckable, true, press},
        {AccessRole::CheckBox, "Mixed", "", CheckState::Mixed, false, press},
        {AccessRole::CheckBox, "Muted", "", CheckState::Checked, false, press},
        {AccessRole::CheckBox, "Dark mode", "", CheckState::Unchecked, false, press},
        {AccessRole::RadioButton, "Everyone", "", CheckState::Checked, false, press},
        {AccessRole::Slider,
         "Level",
         "3",
         CheckState::NotCheckable,
         false,
         {.focus = true, .set_value = true, .scroll_into_view = true}},
        {AccessRole::Separator, "", "", CheckState::NotCheckable, false, none},
        {AccessRole::ProgressIndicator, "Loading", "", CheckState::NotCheckable, false, none},
        {AccessRole::ProgressIndicator, "Uploading", "25%", CheckState::NotCheckable, false, none},
        {AccessRole::Link, "Help", "https://example.org/help", CheckState::NotCheckable, false,
         press},
        {AccessRole::Image, "Avatar", "", CheckState::NotCheckable, false, none},
    };
    const auto children = snapshot->children(snapshot->root_id());
    ASSERT_EQ(children.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const AccessNode* node = snapshot->find(children[i]);
        ASSERT_NE(node, nullptr);
        SCOPED_TRACE(expected[i].label);
        EXPECT_EQ(node->role, expected[i].role);
        EXPECT_EQ(node->label, expected[i].label);
        EXPECT_EQ(node->value, expected[i].value);
        EXPECT_EQ(node->states.checked, expected[i].checked);
        EXPECT_EQ(node->states.selected, expected[i].selected);
        EXPECT_EQ(node->actions, expected[i].actions);
        EXPECT_FALSE(node->states.disabled);
        EXPECT_FALSE(node->bounds.is_empty());
    }
    EXPECT_EQ(snapshot->find_label("Level")->range, (AccessRange{3.0, 0.0, 5.0, 1.0}));
    EXPECT_EQ(snapshot->find_label("Uploading")->range, (AccessRange{0.25, 0.0, 1.0, 0.0}));

    // The node under focus says so.
    const AccessId send = children[1];
    ASSERT_TRUE(window.tree->request({send, AccessAction::Focus, {}}));
    window.frame(build);
    const auto focused = window.frame(build).access;
    ASSERT_NE(focused->focused(), nullptr);
    EXPECT_EQ(focused->focused()->id, send);
}

TEST(Spinner, AsksForAnotherFrameOnlyWhileShown) {
    Window window;
    bool shown = true;
    auto build = [&](Ui& ui) {
        if (shown) spinner(ui);
        label(ui, "Connecting");
    };
    const FrameOutput with = window.frame(build);
    EXPECT_EQ(with.viewport_output.at(ViewportId::root()).repaint_delay, Duration::zero());
    EXPECT_EQ(shapes_of<PathShape>(with).size(), 1u);
    shown = false;
    const FrameOutput without = window.frame(build);
    EXPECT_EQ(without.viewport_output.at(ViewportId::root()).repaint_delay, Duration::max());
}

TEST(Image, TheTintRadiusAndFitReachThePaintedPicture) {
    Window window;
    const Color32 tint{200, 100, 50, 255};
    const TextureId texture{42};
    struct Case {
        std::function<Image(Image)> fit;
        Vec2 size;
    };
    const std::vector<Case> cases{
        {[](Image i) { return i; }, {64, 32}},
        {[](Image i) { return i.fit_to_original_size(0.5f); }, {32, 16}},
        {[](Image i) {
             return i.max_size({40, 40});
         },
         {40, 20}},
        {[](Image i) {
             return i.max_size({100, 100});
         },
         {64, 32}},
        {[](Image i) {
             return i.fit_to_size({100, 100});
         },
         {100, 50}},
        {[](Image i) {
             return i.fit_to_exact_size({10, 30});
         },
         {10, 30}},
    };
    for (const Case& c : cases) {
        Response response;
        const FrameOutput out = window.frame([&](Ui& ui) {
            Image base(ImageSource::texture(texture, {64, 32}));
            base.tint(tint).corner_radius(CornerRadius::same(4));
            response = c.fit(base).ui(ui);
        });
        const auto pictures = shapes_of<PictureShape>(out);
        ASSERT_EQ(pictures.size(), 1u);
        EXPECT_EQ(pictures[0].texture, texture);
        EXPECT_EQ(pictures[0].tint, tint);
        EXPECT_EQ(pictures[0].corner_radius, CornerRadius::same(4));
        EXPECT_EQ(pictures[0].rect.size(), c.size);
        EXPECT_EQ(pictures[0].rect, response.rect);
    }
}

TEST(Image, APictureByAddressShowsASpinnerUntilDecodedThenItsPicture) {
    Window window;
    const std::string svg = R"(<svg xmlns="http://www.w3.org/2000/svg" width="20" height="10">)"
                            R"(<rect width="20" height="10" fill="red"/></svg>)";
    const auto bytes = std::make_shared<const std::vector<std::uint8_t>>(svg.begin(), svg.end());
    const Color32 tint{0, 0, 255, 255};
    Response own_size, filled;
    auto build = [&](Ui& ui) {
        own_size = Image(ImageSource::bytes("bytes://flag.svg", bytes))
                       .max_size({40, 40})
                       .tint(tint)
                       .alt_text("Flag")
                       .ui(ui);
        filled = Image(ImageSource::uri("bytes://flag.svg")).fit_to_size({40, 40}).ui(ui);
    };
    const FrameOutput first = window.frame(build);
    EXPECT_TRUE(window.ctx.images()->has_bytes("bytes://flag.svg"));
    EXPECT_TRUE(shapes_of<PictureShape>(first).empty());
    EXPECT_EQ(shapes_of<PathShape>(first).size(), 2u) << "a spinner for each";
    EXPECT_EQ(first.viewport_output.at(ViewportId::root()).repaint_delay, Duration::zero());

    // Decoding runs on the loader's threads; the bound only stops a broken decoder.
    std::vector<PictureShape> pictures;
    for (int i = 0; i < 1000 && pictures.size() < 2; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        pictures = shapes_of<PictureShape>(window.frame(build));
    }
    ASSERT_EQ(pictures.size(), 2u);
    EXPECT_EQ(pictures[0].rect.size(), (Vec2{20, 10}));
    EXPECT_EQ(pictures[0].tint, tint);
    EXPECT_EQ(pictures[1].rect.size(), (Vec2{40, 20}));
    EXPECT_EQ(pictures[1].tint, white);
}

TEST(Image, AButtonShowsItsPictureTinted) {
    Window window;
    const Color32 tint{10, 20, 30, 255};
    const FrameOutput out = window.frame([&](Ui& ui) {
        Button::image(ImageSource::texture(TextureId{7}, {20, 20}), {20, 20}).tint(tint).ui(ui);
    });
    const auto pictures = shapes_of<PictureShape>(out);
    ASSERT_EQ(pictures.size(), 1u);
    EXPECT_EQ(pictures[0].tint, tint);
    EXPECT_EQ(pictures[0].rect.size(), (Vec2{20, 20}));
}

TEST(Hyperlink, AClickAsksForItsAddressToBeOpenedOnce) {
    Window window;
    Response response;
    auto build = [&](Ui& ui) { response = Hyperlink("Terms", "https://example.org/terms").ui(ui); };
    const FrameOutput before = window.frame(build);
    EXPECT_TRUE(before.platform.commands.empty());
    EXPECT_EQ(before.platform.cursor_icon, CursorIcon::Default);
    const FrameOutput clicked = window.click(build, response.rect.center());
    EXPECT_EQ(clicked.platform.commands,
              (std::vector<OutputCommand>{OpenUrl{"https://example.org/terms"}}));
    EXPECT_EQ(clicked.platform.cursor_icon, CursorIcon::PointingHand);  // while hovered
    EXPECT_TRUE(window.frame(build).platform.commands.empty());
}

TEST(Style, WidgetsPaintInTheStyleOfTheThemeInUse) {
    Window window;
    auto fill_of_button = [&] {
        const FrameOutput out = window.frame([](Ui& ui) { button(ui, "Go"); });
        const auto rects = shapes_of<RectShape>(out);
        return rects.empty() ? Color32{} : rects.front().fill;
    };
    EXPECT_EQ(theme_of(window.ctx), Theme::Dark);
    EXPECT_EQ(fill_of_button(), Visuals::dark().widgets.inactive.weak_bg_fill);
    set_theme(window.ctx, Theme::Light);
    EXPECT_EQ(fill_of_button(), Visuals::light().widgets.inactive.weak_bg_fill);

    Style mine = Style::light();
    mine.visuals.widgets.inactive.weak_bg_fill = {1, 2, 3, 255};
    set_style(window.ctx, mine);
    EXPECT_EQ(fill_of_button(), (Color32{1, 2, 3, 255}));
    EXPECT_EQ(*style_of(window.ctx), mine);
    set_theme(window.ctx, Theme::Dark);
    EXPECT_EQ(*style_of(window.ctx), Style::dark()) << "the other theme's style stays";
    EXPECT_EQ(Style::dark().font(TextStyle{"unknown"}), Style::dark().font(TextStyle::body()));
}

TEST(Style, APreferenceForTheSystemsThemeFollowsWhatTheWindowTellsElseTheFallback) {
    struct Case {
        const char* name;
        ThemePreference preference;
        std::optional<Theme> told;  // by the window this frame
        Theme fallback;
        Theme expected;
    };
    const Case cases[] = {
        {"dark whatever the system says", ThemePreference::Dark, Theme::Light, Theme::Light,
         Theme::Dark},
        {"light whatever the system says", ThemePreference::Light, Theme::Dark, Theme::Dark,
         Theme::Light},
        {"the system's when told", ThemePreference::System, Theme::Light, Theme::Dark,
         Theme::Light},
        {"the fallback while untold", ThemePreference::System, std::nullopt, Theme::Light,
         Theme::Light},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Context ctx;
        ctx.set_theme_preference(c.preference);
        ctx.set_fallback_theme(c.fallback);
        RawInput input;
        input.viewports[ViewportId::root()].system_theme = c.told;
        ctx.begin_frame(std::move(input));
        EXPECT_EQ(ctx.theme_preference(), c.preference);
        EXPECT_EQ(ctx.theme(), c.expected);
        EXPECT_EQ(ctx.style()->visuals.dark_mode, c.expected == Theme::Dark);
        ctx.end_frame();
    }
}

TEST(Style, TheSystemsThemeIsTheCurrentWindowsWordElseTheLatestOfAnyWindow) {
    Context ctx;
    ctx.set_theme_preference(ThemePreference::System);
    EXPECT_EQ(ctx.system_theme(), std::nullopt);
    const ViewportId chat{3};

    RawInput main;
    main.viewports[ViewportId::root()].system_theme = Theme::Light;
    ctx.begin_frame(std::move(main));
    RawInput detached;
    detached.viewport_id = chat;  // a window that has not told yet
    ctx.begin_frame(std::move(detached));
    EXPECT_EQ(ctx.system_theme(), Theme::Light);
    ctx.end_frame();
    ctx.end_frame();

    RawInput told_dark;
    told_dark.viewport_id = chat;
    told_dark.viewports[chat].system_theme = Theme::Dark;
    ctx.begin_frame(std::move(told_dark));
    EXPECT_EQ(ctx.theme(), Theme::Dark);
    ctx.end_frame();
    // The main window keeps its own word, also between frames.
    ctx.begin_frame(RawInput{});
    EXPECT_EQ(ctx.theme(), Theme::Light);
    ctx.end_frame();
    EXPECT_EQ(ctx.system_theme(), Theme::Light);

    // Setting a theme prefers it over the system's; a new style goes to the slot in use.
    ctx.set_theme(Theme::Dark);
    EXPECT_EQ(ctx.theme_preference(), ThemePreference::Dark);
    Style mine = Style::dark();
    mine.animation_time = 0.5f;
    ctx.set_style(mine);
    EXPECT_EQ(ctx.style()->animation_time, 0.5f);
    ctx.set_theme_preference(ThemePreference::System);
    EXPECT_EQ(*ctx.style(), Style::light());
}

TEST(Style, TheLookFollowsTheWidgetsStateAndADisabledOneOverridesAll) {
    const Widgets widgets = Visuals::dark().widgets;
    Response pressed, hovered, focused, resting;
    pressed.pressed = pressed.hovered = true;
    hovered.hovered = true;
    focused.has_focus = true;
    struct Case {
        const Response& response;
        bool enabled;
        const WidgetVisuals& look;
    };
    for (const Case& c :
         {Case{pressed, true, widgets.active}, Case{hovered, true, widgets.hovered},
          Case{focused, true, widgets.hovered}, Case{resting, true, widgets.inactive},
          Case{pressed, false, widgets.disabled}}) {
        EXPECT_EQ(widgets.look(c.response, c.enabled), c.look);
    }
    EXPECT_NE(widgets.disabled.text_color(), widgets.inactive.text_color());
    EXPECT_NE(Visuals::dark().text_color(), Visuals::light().text_color());
}

TEST(Label, WrapsTruncatesOrExtendsWithinTheRoom) {
    Window window;
    const std::string text = "A long line of words that will not fit in a narrow column at all";
    struct Case {
        TextWrapMode mode;
        bool fits;
        bool one_row;
    };
    for (const Case c :
         {Case{TextWrapMode::Extend, false, true}, Case{TextWrapMode::Wrap, true, false},
          Case{TextWrapMode::Truncate, true, true}}) {
        Response response;
        const FrameOutput out = window.frame([&](Ui& ui) {
            Ui column = ui.child_ui(r(0, 0, 80, 300), Layout::top_down());
            response = Label(text).wrap_mode(c.mode).ui(column);
        });
        const auto texts = shapes_of<TextShape>(out);
        ASSERT_EQ(texts.size(), 1u);
        EXPECT_EQ(response.rect.width() <= 80.0f, c.fits);
        EXPECT_EQ(texts[0].galley->rows.size() == 1, c.one_row);
        EXPECT_EQ(texts[0].galley->elided, c.mode == TextWrapMode::Truncate);
    }
}

}  // namespace
}  // namespace zorvane_ui
