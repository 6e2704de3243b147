#include "zorvane_ui/animation.hpp"

#include <cmath>

#include <gtest/gtest.h>

namespace zorvane_ui {
namespace {

const Id toggle = Id::make("settings-toggle", 3);

TEST(Easing, CurvesAtStartMiddleAndEnd) {
    struct Case {
        Easing easing;
        float t;
        float eased;
    };
    const Case cases[] = {
        {Easing::CubicOut, 0.0f, 0.0f},       {Easing::CubicOut, 0.5f, 0.875f},
        {Easing::CubicOut, 0.25f, 0.578125f}, {Easing::CubicOut, 1.0f, 1.0f},
        {Easing::CubicOut, -1.0f, 0.0f},      {Easing::CubicOut, 2.0f, 1.0f},  // clamped
        {Easing::Linear, 0.5f, 0.5f},         {Easing::Linear, 1.5f, 1.0f},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t);
        EXPECT_FLOAT_EQ(ease(c.easing, c.t), c.eased);
    }
}

TEST(AnimateBool, SwingsWithTheCurveAndStopsAtTheEnd) {
    IdMemory memory;
    // First sight: no animation, whatever the value.
    EXPECT_EQ(animate_bool(memory, toggle, false, 0.2, 10.0), (Animated{0.0f, false}));

    struct Step {
        bool value;
        double now;
        float expected;
        bool running;
    };
    const Step steps[] = {
        {true, 10.0, 0.0f, true},    // the switch starts moving
        {true, 10.1, 0.875f, true},  // half the time, most of the way
        {true, 10.2, 1.0f, false},   // done: exactly 1, no more frames needed
        {true, 11.0, 1.0f, false},
        {false, 12.0, 1.0f, true},  // back again
        {false, 12.1, 0.125f, true},
        {true, 12.1, 0.125f, true},  // reversed half-way: the way back is 0.875 of a swing
        {true, 12.1 + 0.175 * 0.5, 0.125f + 0.875f * 0.875f, true},
        {true, 12.1 + 0.175, 1.0f, false},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.now);
        const Animated got = animate_bool(memory, toggle, s.value, 0.2, s.now);
        EXPECT_NEAR(got.value, s.expected, 1e-5);
        EXPECT_EQ(got.running, s.running);
    }

    // A linear easing, as a switch may ask, on a separate id.
    const Id linear = toggle.with("linear");
    animate_bool(memory, linear, false, 1.0, 0.0, Easing::Linear);
    animate_bool(memory, linear, true, 1.0, 0.0, Easing::Linear);
    EXPECT_NEAR(animate_bool(memory, linear, true, 1.0, 0.25, Easing::Linear).value, 0.25f, 1e-6);
}

TEST(AnimateValue, RetargetingStartsFromWhatIsShown) {
    IdMemory memory;
    const Id offset = Id::make("narrow-slide-offset");
    EXPECT_EQ(animate_value(memory, offset, 100.0f, 1.0, 0.0), (Animated{100.0f, false}));

    EXPECT_EQ(animate_value(memory, offset, 200.0f, 1.0, 0.0), (Animated{100.0f, true}));
    EXPECT_FLOAT_EQ(animate_value(memory, offset, 200.0f, 1.0, 0.5).value, 187.5f);
    // A new target half-way: from 187.5 towards 0 over a whole duration again.
    EXPECT_FLOAT_EQ(animate_value(memory, offset, 0.0f, 1.0, 0.5).value, 187.5f);
    EXPECT_FLOAT_EQ(animate_value(memory, offset, 0.0f, 1.0, 1.0).value, 187.5f * 0.125f);
    EXPECT_EQ(animate_value(memory, offset, 0.0f, 1.0, 1.5), (Animated{0.0f, false}));

    // A bool and a value animation under one id do not disturb each other.
    EXPECT_EQ(animate_bool(memory, offset, true, 1.0, 2.0), (Animated{1.0f, false}));
    EXPECT_EQ(animate_value(memory, offset, 0.0f, 1.0, 2.0), (Animated{0.0f, false}));
}

TEST(AnimateValue, DegenerateDurationsAndAgedOutState) {
    struct Case {
        const char* what;
        double duration;
    };
    const Case cases[] = {{"zero", 0.0}, {"negative", -1.0}, {"not a number", std::nan("")}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        IdMemory memory;
        animate_value(memory, toggle, 1.0f, c.duration, 0.0);
        EXPECT_EQ(animate_value(memory, toggle, 5.0f, c.duration, 0.0), (Animated{5.0f, false}));
    }

    // A widget not drawn for a frame loses its animation and shows its target on return.
    IdMemory memory;
    memory.begin_frame();
    animate_bool(memory, toggle, false, 1.0, 0.0);
    animate_bool(memory, toggle, true, 1.0, 0.0);
    memory.end_frame();
    memory.begin_frame();
    memory.end_frame();
    memory.begin_frame();
    EXPECT_EQ(animate_bool(memory, toggle, true, 1.0, 0.1), (Animated{1.0f, false}));
    memory.end_frame();
}

}  // namespace
}  // namespace zorvane_ui
