#include "zorvane_ui/virtual_rows.hpp"

#include <cstdint>
#include <random>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane_ui {
namespace {

TEST(RowHeights, OffsetsAndRowsAtPositionsFollowMeasuredHeightsAndGaps) {
    RowHeights rows(40.0f, 2.0f);
    rows.resize(5);
    const float measured[] = {10, 30, 0, 20, 5};
    for (std::size_t i = 0; i < 5; ++i) rows.set_height(i, measured[i]);

    const double tops[] = {0, 12, 44, 46, 68, 75};
    for (std::size_t i = 0; i <= 5; ++i) EXPECT_DOUBLE_EQ(rows.offset_of(i), tops[i]) << i;
    EXPECT_DOUBLE_EQ(rows.total(), 73.0);

    struct Case {
        double y;
        std::size_t row;
    };
    // A row owns its span and the gap after it; a row of no height owns only its gap.
    const Case cases[] = {{-5, 0}, {0, 0},  {11.9, 0}, {12, 1}, {43.9, 1}, {44, 2},
                          {45, 2}, {46, 3}, {67.9, 3}, {68, 4}, {1000, 4}};
    for (const Case& c : cases) EXPECT_EQ(rows.row_at(c.y), c.row) << "y " << c.y;

    EXPECT_EQ(RowHeights().row_at(10.0), 0u) << "an empty list";
}

// The tree against plain sums, through growing, shrinking, measuring and re-estimating.
TEST(RowHeights, AgreesWithPlainSumsThroughEveryChange) {
    std::mt19937 random(7);
    RowHeights rows(25.0f, 3.0f);
    std::vector<float> plain;
    std::vector<bool> measured;
    float estimate = 25.0f;
    const auto check = [&] {
        double top = 0.0;
        for (std::size_t i = 0; i < plain.size(); ++i) {
            ASSERT_DOUBLE_EQ(rows.offset_of(i), top) << i;
            ASSERT_EQ(rows.measured(i), measured[i]) << i;
            if (plain[i] > 0.0f) {
                ASSERT_EQ(rows.row_at(top + plain[i] / 2.0), i) << i;
            }
            top += plain[i] + 3.0;
        }
        ASSERT_DOUBLE_EQ(rows.total(), plain.empty() ? 0.0 : top - 3.0);
    };
    const auto resize = [&](std::size_t n) {
        rows.resize(n);
        plain.resize(n, estimate);
        measured.resize(n, false);
    };
    resize(300);
    for (int round = 0; round < 6; ++round) {
        for (int k = 0; k < 200; ++k) {
            const std::size_t row = random() % plain.size();
            const auto height = static_cast<float>(random() % 120);
            rows.set_height(row, height);
            plain[row] = height;
            measured[row] = true;
        }
        check();
        resize(round % 2 == 0 ? plain.size() + 77 : plain.size() - 50);
        check();
    }
    estimate = 60.0f;
    rows.set_estimate(estimate);
    for (std::size_t i = 0; i < plain.size(); ++i)
        if (!measured[i]) plain[i] = estimate;
    check();
    rows.forget_all();
    std::fill(plain.begin(), plain.end(), estimate);
    std::fill(measured.begin(), measured.end(), false);
    check();
}

TEST(UniformRows, TheRowsThatMeetASpan) {
    struct Case {
        float pitch;
        std::size_t total;
        float top;
        float bottom;
        RowRange rows;
    };
    const Case cases[] = {
        {20, 100, 0, 200, {0, 10}},        // exactly ten rows
        {20, 100, 15, 45, {0, 3}},         // parts of the first and last
        {20, 5, 0, 200, {0, 5}},           // fewer rows than room
        {20, 100, 1990, 2100, {99, 100}},  // past the end
        {20, 100, 3000, 3200, {100, 100}}, {20, 0, 0, 200, {0, 0}},
        {20, 100, 50, 50, {0, 0}},  // nothing visible
    };
    for (const Case& c : cases)
        EXPECT_EQ(uniform_rows_in(c.pitch, c.total, c.top, c.bottom), c.rows)
            << c.top << ".." << c.bottom;
}

}  // namespace
}  // namespace zorvane_ui
