#include "zorvane_ui/painter.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "zorvane_ui/text.hpp"

namespace zorvane_ui {
namespace {

// Shapes told apart by a number: a circle of that radius.
Shape tagged(int tag) {
    return CircleShape::filled({0, 0}, static_cast<float>(tag), white);
}

std::vector<int> tags(const std::vector<ClippedShape>& shapes) {
    std::vector<int> out;
    for (const auto& clipped : shapes) {
        if (const auto* circle = clipped.shape.get_if<CircleShape>())
            out.push_back(static_cast<int>(circle->radius));
        else if (clipped.shape.is_noop())
            out.push_back(0);
        else
            out.push_back(-1);
    }
    return out;
}

TEST(LayerId, OrderComesBeforeTheAreaId) {
    struct Case {
        LayerId a;
        LayerId b;
        bool a_below_b;
    };
    const Case cases[] = {
        {{Order::Background, 99}, {Order::Middle, 1}, true},
        {{Order::Middle, 1}, {Order::Middle, 2}, true},
        {{Order::Tooltip, 0}, {Order::Foreground, 5}, false},
        {{Order::Foreground, 7}, {Order::Debug, 0}, true},
        {{Order::Middle, 3}, {Order::Middle, 3}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.a.order)) + "/" + std::to_string(c.a.id));
        EXPECT_EQ(c.a < c.b, c.a_below_b);
    }
    EXPECT_EQ((LayerId{Order::Middle, 3}), (LayerId{Order::Middle, 3}));
}

TEST(ShapeList, PaintsByOrderThenAreaOrderThenFirstUse) {
    const LayerId popup{Order::Foreground, 1};
    const LayerId panel_a{Order::Middle, 5};
    const LayerId panel_b{Order::Middle, 2};
    const LayerId back = LayerId::background();
    const LayerId tip{Order::Tooltip, 9};

    struct Case {
        std::string name;
        std::vector<LayerId> area_order;
        std::vector<int> expected;
    };
    const Case cases[] = {
        // Panel a was painted first this frame, so it lies below panel b.
        {"first use", {}, {3, 2, 5, 4, 1, 6}},
        {"both named", {panel_b, panel_a}, {3, 4, 2, 5, 1, 6}},
        // A named area lies above the ones not named.
        {"one named", {panel_a}, {3, 4, 2, 5, 1, 6}},
        {"named in order", {panel_a, panel_b}, {3, 2, 5, 4, 1, 6}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeList list;
        list.add(popup, Rect::everything(), tagged(1));
        list.add(panel_a, Rect::everything(), tagged(2));
        list.add(back, Rect::everything(), tagged(3));
        list.add(panel_b, Rect::everything(), tagged(4));
        list.add(panel_a, Rect::everything(), tagged(5));
        list.add(tip, Rect::everything(), tagged(6));
        const FrameShapes frame = list.finish(c.area_order);
        EXPECT_EQ(tags(frame.shapes), c.expected);
    }
}

TEST(ShapeList, EachFrameStartsEmpty) {
    ShapeList list;
    const LayerId a{Order::Middle, 1};
    const LayerId b{Order::Middle, 2};
    list.add(a, Rect::everything(), tagged(1));
    list.add(b, Rect::everything(), tagged(2));
    EXPECT_EQ(list.next_index(a).value, 1u);
    (void)list.finish();

    EXPECT_TRUE(list.empty());
    EXPECT_EQ(list.next_index(a).value, 0u);
    EXPECT_TRUE(list.layer_shapes(b).empty());
    // First use counts per frame: b painted first now lies below a.
    list.add(b, Rect::everything(), tagged(3));
    list.add(a, Rect::everything(), tagged(4));
    EXPECT_EQ(tags(list.finish().shapes), (std::vector<int>{3, 4}));

    list.add(a, Rect::everything(), tagged(5));
    list.clear();
    EXPECT_TRUE(list.finish().shapes.empty());
}

TEST(Painter, ReservedSlotKeepsItsPlaceAndTakesTheFillersClip) {
    ShapeList list;
    const LayerId layer{Order::Middle, 1};
    Painter outer(list, layer, Rect{{0, 0}, {100, 100}});

    const ShapeIdx background = outer.reserve_slot();
    const ShapeIdx unused = outer.reserve_slot();
    outer.add(tagged(2));
    outer.add(tagged(3));
    const Painter inner = outer.with_clip_rect(Rect{{10, 10}, {50, 50}});
    EXPECT_TRUE(Painter(inner).set(background, tagged(1)));
    EXPECT_FALSE(outer.set(ShapeIdx{99}, tagged(7)));
    EXPECT_FALSE(outer.with_layer(LayerId{Order::Middle, 2}).set(background, tagged(7)));

    const FrameShapes frame = list.finish();
    ASSERT_EQ(tags(frame.shapes), (std::vector<int>{1, 0, 2, 3}));
    EXPECT_EQ(frame.shapes[0].clip, (Rect{{10, 10}, {50, 50}}));
    EXPECT_EQ(frame.shapes[2].clip, (Rect{{0, 0}, {100, 100}}));
    EXPECT_TRUE(frame.shapes[unused.value].shape.is_noop());
}

TEST(Painter, ClipNarrowsAndShapesCarryIt) {
    ShapeList list;
    const LayerId layer{Order::Middle, 1};
    Painter window(list, layer, Rect{{0, 0}, {100, 80}});
    const Painter child = window.with_clip_rect(Rect{{50, -20}, {200, 40}});
    const Painter hidden = child.with_clip_rect(Rect{{0, 60}, {10, 70}});

    EXPECT_EQ(child.clip_rect(), (Rect{{50, 0}, {100, 40}}));
    EXPECT_EQ(window.clip_rect(), (Rect{{0, 0}, {100, 80}}));
    EXPECT_TRUE(child.is_visible());
    EXPECT_FALSE(hidden.is_visible());

    Painter(child).rect_filled(Rect{{0, 0}, {10, 10}}, {}, white);
    window.line({0, 0}, {1, 1}, Stroke{1, white});
    const auto shapes = list.layer_shapes(layer);
    ASSERT_EQ(shapes.size(), 2u);
    EXPECT_EQ(shapes[0].clip, child.clip_rect());
    EXPECT_EQ(shapes[1].clip, window.clip_rect());
    EXPECT_EQ(shapes[1].layer, layer);
}

// What each kind of shape becomes when moved by (3, -2).
TEST(ShapeList, ShiftRangeMovesOnlyTheRange) {
    const Vec2 d{3, -2};
    const Stroke line{1, white};
    MeshShape mesh;
    mesh.add_rect(Rect{{0, 0}, {1, 1}}, Rect{{0, 0}, {1, 1}}, white);
    MeshShape moved_mesh;
    moved_mesh.add_rect(Rect{{3, -2}, {4, -1}}, Rect{{0, 0}, {1, 1}}, white);

    struct Case {
        std::string name;
        Shape before;
        Shape after;
    };
    const std::vector<Case> cases = {
        {"rect", RectShape::filled({{0, 0}, {2, 2}}, {}, white),
         RectShape::filled({{3, -2}, {5, 0}}, {}, white)},
        {"circle", CircleShape::filled({1, 1}, 4, white), CircleShape::filled({4, -1}, 4, white)},
        {"segment", LineSegmentShape{{0, 0}, {1, 0}, line},
         LineSegmentShape{{3, -2}, {4, -2}, line}},
        {"path", PathShape::line({{0, 0}, {1, 1}, {2, 0}}, line),
         PathShape::line({{3, -2}, {4, -1}, {5, -2}}, line)},
        {"dashes", DashedLineShape::make({{0, 0}, {5, 0}}, line, 2, 2),
         DashedLineShape::make({{3, -2}, {8, -2}}, line, 2, 2)},
        {"mesh", mesh, moved_mesh},
        {"text", TextShape::make({1, 2}, nullptr), TextShape::make({4, 0}, nullptr)},
        {"picture", PictureShape::make(TextureId{1}, {{0, 0}, {8, 8}}),
         PictureShape::make(TextureId{1}, {{3, -2}, {11, 6}})},
        {"group",
         GroupShape{{Shape(TextShape::make({0, 0}, nullptr)),
                     Shape(CircleShape::filled({1, 1}, 1, white))}},
         GroupShape{{Shape(TextShape::make({3, -2}, nullptr)),
                     Shape(CircleShape::filled({4, -1}, 1, white))}}},
        {"noop", Shape{}, Shape{}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ShapeList list;
        const LayerId layer{Order::Middle, 1};
        Painter painter(list, layer);
        painter.add(c.before);
        const ShapeIdx from = painter.next_index();
        painter.add(c.before);
        painter.add(c.before);
        const ShapeIdx to = painter.next_index();
        painter.add(c.before);
        painter.shift_range(layer, from, to, d);
        // A range past the end and another layer change nothing.
        painter.shift_range(layer, ShapeIdx{9}, ShapeIdx{20}, d);
        painter.shift_range(LayerId{Order::Middle, 2}, ShapeIdx{0}, ShapeIdx{4}, d);

        const auto shapes = list.layer_shapes(layer);
        ASSERT_EQ(shapes.size(), 4u);
        EXPECT_EQ(shapes[0].shape, c.before);
        EXPECT_EQ(shapes[1].shape, c.after);
        EXPECT_EQ(shapes[2].shape, c.after);
        EXPECT_EQ(shapes[3].shape, c.before);
    }
}

TEST(Painter, OpacityScalesEveryColourAndZeroLeavesAnEmptySlot) {
    ShapeList list;
    const LayerId layer{Order::Middle, 1};
    Painter painter(list, layer);
    painter.set_opacity(0.5f);
    painter.add(RectShape{
        {{0, 0}, {1, 1}}, {}, {10, 20, 30, 200}, {1, {0, 0, 0, 255}}, StrokeKind::Inside, 0});
    painter.image(TextureId{4}, Rect{{0, 0}, {1, 1}});
    painter.text({0, 0}, nullptr);
    MeshShape mesh;
    mesh.add_rect(Rect{{0, 0}, {1, 1}}, Rect{{0, 0}, {1, 1}}, {255, 0, 0, 100});
    painter.add(GroupShape{{Shape(std::move(mesh))}});
    painter.set_opacity(0.0f);
    const ShapeIdx hidden = painter.circle({0, 0}, 3, white);

    const auto shapes = list.layer_shapes(layer);
    ASSERT_EQ(shapes.size(), 5u);
    const auto& rect = *shapes[0].shape.get_if<RectShape>();
    EXPECT_EQ(rect.fill, (Color32{10, 20, 30, 100}));
    EXPECT_EQ(rect.stroke.color.a, 128);
    EXPECT_EQ(shapes[1].shape.get_if<PictureShape>()->tint, (Color32{255, 255, 255, 128}));
    EXPECT_FLOAT_EQ(shapes[2].shape.get_if<TextShape>()->opacity, 0.5f);
    const auto& group = *shapes[3].shape.get_if<GroupShape>();
    for (const Vertex& v : group.shapes[0].get_if<MeshShape>()->vertices) EXPECT_EQ(v.color.a, 50);
    EXPECT_EQ(hidden.value, 4u);
    EXPECT_TRUE(shapes[4].shape.is_noop());
}

// A layout of 20 by 10 points, as the text module makes them.
std::shared_ptr<const Galley> laid_out_20x10() {
    auto galley = std::make_shared<Galley>();
    galley->rect = {{0, 0}, {20, 10}};
    return galley;
}

TEST(Shape, VisualBoundsCoverWhatPaints) {
    struct Case {
        std::string name;
        Shape shape;
        Rect bounds;
    };
    const std::vector<Case> cases = {
        {"inside stroke stays in", RectShape::stroked({{0, 0}, {10, 10}}, {}, {2, white}),
         Rect{{0, 0}, {10, 10}}},
        {"outside stroke grows",
         RectShape::stroked({{0, 0}, {10, 10}}, {}, {2, white}, StrokeKind::Outside),
         Rect{{-2, -2}, {12, 12}}},
        {"blur spreads half its width", RectShape::shadow({{0, 0}, {10, 10}}, {}, white, 6),
         Rect{{-3, -3}, {13, 13}}},
        {"circle with stroke", CircleShape::stroked({5, 5}, 2, {2, white}), Rect{{2, 2}, {8, 8}}},
        {"text without a layout covers nothing", TextShape{}, Rect::nothing()},
        {"text covers its layout at its position", TextShape::make({5, 5}, laid_out_20x10()),
         Rect{{5, 5}, {25, 15}}},
        {"noop covers nothing", Shape{}, Rect::nothing()},
        {"group unites its members",
         GroupShape{{Shape(PictureShape::make(TextureId{1}, {{0, 0}, {1, 1}})),
                     Shape(PictureShape::make(TextureId{1}, {{4, 5}, {6, 7}}))}},
         Rect{{0, 0}, {6, 7}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.shape.visual_bounds(), c.bounds);
    }
}

TEST(ShapeList, OutputHooksRewriteTheFrameInRegistrationOrder) {
    ShapeList list;
    const LayerId layer{Order::Middle, 1};
    std::vector<std::string> calls;

    // Puts a picture right after every text, as an overlay of colour pictures would.
    list.set_output_hook([&](FrameShapes& frame) {
        calls.push_back("overlay");
        std::vector<ClippedShape> rewritten;
        for (auto& clipped : frame.shapes) {
            rewritten.push_back(clipped);
            if (const auto* text = clipped.shape.get_if<TextShape>()) {
                rewritten.push_back(ClippedShape{
                    clipped.clip, clipped.layer,
                    PictureShape::make(TextureId{7}, Rect::from_min_size(text->pos, {8, 8}))});
            }
        }
        frame.shapes = std::move(rewritten);
    });
    const OutputHookId second = list.set_output_hook([&](FrameShapes& frame) {
        calls.push_back("count " + std::to_string(frame.shapes.size()));
        std::erase_if(frame.shapes, [](const ClippedShape& c) { return c.shape.is_noop(); });
    });

    Painter painter(list, layer, Rect{{0, 0}, {50, 50}});
    painter.text({4, 5}, nullptr);
    painter.reserve_slot();
    painter.add(tagged(3));
    FrameShapes frame = list.finish();
    EXPECT_EQ(calls, (std::vector<std::string>{"overlay", "count 4"}));
    ASSERT_EQ(frame.shapes.size(), 3u);
    EXPECT_NE(frame.shapes[0].shape.get_if<TextShape>(), nullptr);
    const auto* picture = frame.shapes[1].shape.get_if<PictureShape>();
    ASSERT_NE(picture, nullptr);
    EXPECT_EQ(picture->rect, (Rect{{4, 5}, {12, 13}}));
    EXPECT_EQ(frame.shapes[1].clip, (Rect{{0, 0}, {50, 50}}));
    EXPECT_EQ(tags({frame.shapes[2]}), (std::vector<int>{3}));

    // Without the second; a hook registered while hooks run counts from the next frame.
    calls.clear();
    list.remove_output_hook(second);
    list.set_output_hook([&](FrameShapes&) {
        calls.push_back("registers");
        list.set_output_hook([&](FrameShapes&) { calls.push_back("late"); });
    });
    painter.add(tagged(1));
    frame = list.finish();
    EXPECT_EQ(calls, (std::vector<std::string>{"overlay", "registers"}));

    // Taken apart, as a caller holding a lock does: nothing runs until it says so.
    calls.clear();
    painter.add(tagged(1));
    frame = list.take();
    const OutputHooks hooks = list.output_hooks();
    EXPECT_TRUE(calls.empty());
    hooks.run(frame);
    EXPECT_EQ(calls, (std::vector<std::string>{"overlay", "registers", "late"}));
}

}  // namespace
}  // namespace zorvane_ui
