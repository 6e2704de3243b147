#include "corvana_proto/decode_context.hpp"

#include <gtest/gtest.h>

namespace corvana_proto {
namespace {

TEST(DecodeContext, TopLevelStartsWithTheFullBudgets) {
    DecodeBudget budget;
    const auto ctx = DecodeContext::top_level(budget);
    EXPECT_EQ(ctx.recursion_budget, 100u);
    ASSERT_NE(ctx.element_memory, nullptr);
    EXPECT_EQ(*ctx.element_memory, 33'554'432u);
    ASSERT_NE(ctx.unknown_fields, nullptr);
    EXPECT_EQ(*ctx.unknown_fields, 1'000'000u);
}

TEST(DecodeContext, NestingTakesOneLevelAndStopsAtZero) {
    DecodeBudget budget;
    auto ctx = DecodeContext::top_level(budget);
    ctx.recursion_budget = 2;
    auto child = ctx.enter_nested();
    ASSERT_TRUE(child);
    EXPECT_EQ(child->recursion_budget, 1u);
    EXPECT_EQ(child->element_memory, &budget.element_memory);  // shared, not copied
    auto grandchild = child->enter_nested();
    ASSERT_TRUE(grandchild);
    EXPECT_EQ(grandchild->recursion_budget, 0u);
    auto too_deep = grandchild->enter_nested();
    ASSERT_FALSE(too_deep);
    EXPECT_EQ(too_deep.error().to_string(), "recursion limit exceeded");
}

TEST(DecodeContext, ElementChargesAreSharedAndAllOrNothing) {
    DecodeBudget budget;
    budget.element_memory = 100;
    const auto ctx = DecodeContext::top_level(budget);
    const auto child = *ctx.enter_nested();

    ASSERT_TRUE(ctx.charge(60));
    ASSERT_TRUE(child.charge(30));  // a nested level spends from the same counter
    EXPECT_EQ(budget.element_memory, 10u);

    auto over = child.charge(11);  // one byte more than is left
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "element memory limit exceeded");
    EXPECT_EQ(budget.element_memory, 10u);  // a refused charge takes nothing

    EXPECT_TRUE(ctx.charge(10));  // an exact fit passes
    EXPECT_EQ(budget.element_memory, 0u);
    EXPECT_TRUE(ctx.charge(0));
    EXPECT_FALSE(ctx.charge(1));
}

TEST(DecodeContext, WithoutCountersNothingIsLimited) {
    const DecodeContext ctx;
    EXPECT_EQ(ctx.recursion_budget, 100u);
    EXPECT_TRUE(ctx.charge(std::size_t{1} << 40));
    EXPECT_TRUE(ctx.charge_unknown_field());
}

TEST(DecodeContext, UnknownFieldAllowanceRunsOut) {
    DecodeBudget budget;
    budget.unknown_fields = 1;
    const auto ctx = DecodeContext::top_level(budget);
    EXPECT_TRUE(ctx.charge_unknown_field());
    auto over = ctx.charge_unknown_field();
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().to_string(), "unknown field limit exceeded");
    EXPECT_EQ(budget.unknown_fields, 0u);
}

}  // namespace
}  // namespace corvana_proto
