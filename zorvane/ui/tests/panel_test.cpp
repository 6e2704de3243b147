#include "zorvane_ui/panel.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_ui/context.hpp"

namespace zorvane_ui {
namespace {

Rect r(float x0, float y0, float x1, float y1) {
    return {{x0, y0}, {x1, y1}};
}

constexpr Color32 red{255, 0, 0, 255};
constexpr Color32 blue{0, 0, 255, 255};
constexpr Color32 shade{0, 0, 0, 100};

void begin(Context& ctx) {
    RawInput input;
    input.time = 1.0;
    input.screen_rect = r(0, 0, 800, 600);
    ctx.begin_frame(std::move(input));
}

TEST(Frame, PaintsItsBackgroundUnderTheContentSizedToItWithMargins) {
    Context ctx;
    begin(ctx);
    Ui ui(ctx, LayerId::background(), Id::make("root"), r(10, 10, 400, 400));
    ui.set_spacing({0, 0});
    Frame frame;
    frame.inner_margin = Margin{4, 6, 2, 8};
    frame.outer_margin = Margin::same(3);
    frame.fill = red;
    frame.corner_radius = CornerRadius::same(5);
    frame.shadow = Shadow{{2, 2}, 8, 1, shade};

    const auto shown = frame.show(ui, [&](Ui& content) {
        const Rect body = content.allocate_space({50, 20});
        content.painter().rect_filled(body, {}, blue);
        return body;
    });
    // Content starts inside both margins: 10 + 3 + 4 across, 10 + 3 + 2 down.
    EXPECT_EQ(shown.inner, r(17, 15, 67, 35));
    const Rect background = r(13, 13, 73, 43);
    EXPECT_EQ(shown.response.rect, r(10, 10, 76, 46));
    EXPECT_EQ(ui.min_rect(), r(10, 10, 76, 46));

    const FrameOutput out = ctx.end_frame();
    ASSERT_EQ(out.shapes.shapes.size(), 2u);
    const auto* group = out.shapes.shapes[0].shape.get_if<GroupShape>();
    ASSERT_NE(group, nullptr) << "the background comes first, under the content";
    ASSERT_EQ(group->shapes.size(), 2u);
    EXPECT_EQ(group->shapes[0],
              Shape(RectShape::shadow(r(14, 14, 76, 46), CornerRadius::same(5), shade, 8)));
    EXPECT_EQ(group->shapes[1], Shape(RectShape::filled(background, CornerRadius::same(5), red)));
    EXPECT_EQ(out.shapes.shapes[1].shape.get_if<RectShape>()->fill, blue);
}

TEST(Panels, EachPanelTakesItsEdgeOfWhatIsLeftAndTheCentralPanelTheRest) {
    struct Case {
        std::string what;
        std::vector<char> panels;  // l, r, t, b, c in the order shown
        std::vector<Rect> rects;
        Rect left;
    };
    const std::vector<Case> cases{
        {"left, then top over the rest, then central",
         {'l', 't', 'c'},
         {r(0, 0, 100, 600), r(100, 0, 800, 30), r(100, 30, 800, 600)},
         r(100, 30, 100, 30)},
        {"top first spans the whole width",
         {'t', 'l', 'r', 'b'},
         {r(0, 0, 800, 30), r(0, 30, 100, 600), r(650, 30, 800, 600), r(100, 580, 650, 600)},
         r(100, 30, 650, 580)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Context ctx;
        begin(ctx);
        std::vector<Rect> rects;
        const auto content = [](Ui& ui) { return ui.max_rect(); };
        for (const char panel : c.panels) {
            const Frame plain = Frame::none();
            switch (panel) {
                case 'l':
                    rects.push_back(SidePanel::left(Id::make("l"))
                                        .default_width(100)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                case 'r':
                    rects.push_back(SidePanel::right(Id::make("r"))
                                        .default_width(500)
                                        .width_range(50, 150)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                case 't':
                    rects.push_back(TopBottomPanel::top(Id::make("t"))
                                        .exact_height(30)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                case 'b':
                    rects.push_back(TopBottomPanel::bottom(Id::make("b"))
                                        .exact_height(20)
                                        .frame(plain)
                                        .show(ctx, content)
                                        .response.rect);
                    break;
                default:
                    rects.push_back(CentralPanel().frame(plain).show(ctx, content).response.rect);
            }
        }
        EXPECT_EQ(rects, c.rects);
        EXPECT_EQ(ctx.available_rect(), c.left);
        ctx.end_frame();
    }
}

TEST(Panels, ContentSitsInsideTheFrameAndEverythingPaintsOnTheBackground) {
    Context ctx;
    begin(ctx);
    Frame frame;
    frame.inner_margin = Margin::same(8);
    frame.outer_margin = Margin::same(2);
    frame.fill = red;
    const auto shown =
        SidePanel::left(Id::make("side")).exact_width(120).frame(frame).show(ctx, [](Ui& ui) {
            ui.painter().rect_filled(ui.allocate_space({10, 10}), {}, blue);
            return std::pair{ui.max_rect(), ui.clip_rect()};
        });
    EXPECT_EQ(shown.inner.first, r(10, 10, 110, 590));
    EXPECT_EQ(shown.inner.second, r(2, 2, 118, 598));
    const FrameOutput out = ctx.end_frame();
    ASSERT_EQ(out.shapes.shapes.size(), 2u);
    EXPECT_EQ(out.shapes.shapes[0].layer, LayerId::background());
    EXPECT_EQ(out.shapes.shapes[1].layer, LayerId::background());
    const auto* group = out.shapes.shapes[0].shape.get_if<GroupShape>();
    ASSERT_NE(group, nullptr);
    EXPECT_EQ(group->shapes, std::vector<Shape>{RectShape::filled(r(2, 2, 118, 598), {}, red)});
}

}  // namespace
}  // namespace zorvane_ui
