#include "corvana_core/time.hpp"

#include <limits>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "corvana_binary/node.hpp"
#include "fixed_time.hpp"

namespace corvana_core::time {
namespace {

using std::chrono::milliseconds;

TEST(NowUnix, WholeSecondsTruncatedTowardZero) {
    struct Case {
        std::int64_t millis;
        std::int64_t seconds;
    };
    const Case cases[] = {
        {0, 0}, {999, 0}, {1999, 1}, {-1999, -1}, {1'700'000'000'123, 1'700'000'000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.millis);
        test::FixedTime clock(c.millis);
        EXPECT_EQ(now_unix(), c.seconds);
    }
}

TEST(UtcFromMillis, KeepsEveryMillisecondInsideTheRange) {
    using namespace std::chrono;
    EXPECT_EQ(utc_from_millis(0), UtcTime(milliseconds(0)));
    EXPECT_EQ(utc_from_millis(-1), sys_days(1969y / December / 31) + 23h + 59min + 59s + 999ms);
    EXPECT_EQ(utc_from_millis(1'700'000'000'123),
              sys_days(2023y / November / 14) + 22h + 13min + 20s + 123ms);
    // The range's ends: -262143-01-01T00:00:00.000 and 262142-12-31T23:59:59.999.
    EXPECT_TRUE(utc_from_millis(-8'334'601'228'800'000));
    EXPECT_FALSE(utc_from_millis(-8'334'601'228'800'001));
    EXPECT_TRUE(utc_from_millis(8'210'266'876'799'999));
    EXPECT_FALSE(utc_from_millis(8'210'266'876'800'000));
    EXPECT_FALSE(utc_from_millis(std::numeric_limits<std::int64_t>::max()));
    EXPECT_FALSE(utc_from_millis(std::numeric_limits<std::int64_t>::min()));
}

TEST(UtcFromMillis, OutOfRangeTakesTheProvidersTimeOrFails) {
    {
        test::FixedTime clock(5'000);
        EXPECT_EQ(utc_from_millis_or_now(std::numeric_limits<std::int64_t>::max()),
                  UtcTime(milliseconds(5'000)));
        EXPECT_EQ(utc_from_millis_or_now(42), UtcTime(milliseconds(42)));
    }
    {
        test::FixedTime clock(std::numeric_limits<std::int64_t>::min());
        auto time = utc_from_millis_or_now(std::numeric_limits<std::int64_t>::max());
        ASSERT_FALSE(time);
        EXPECT_EQ(time.error(), ProviderTimeOutOfRange{std::numeric_limits<std::int64_t>::min()});
        EXPECT_EQ(fmt::format("{}", time.error()),
                  "time provider returned out-of-range millisecond timestamp");
        EXPECT_EQ(fmt::format("{:?}", time.error()),
                  "ProviderTimeOutOfRange { millis: -9223372036854775808 }");
        EXPECT_FALSE(corvana_runtime::ErrorRef(time.error()).source());
    }
}

TEST(NodeTimeOrNow, ReadsTheStanzasSecondsElseTheCurrentTime) {
    using namespace std::chrono;
    constexpr std::int64_t now_millis = 1'750'000'000'250;
    test::FixedTime clock(now_millis);
    const UtcTime now{milliseconds(now_millis)};
    struct Case {
        std::optional<std::string_view> t;
        UtcTime expected;
    };
    const Case cases[] = {
        {"1700000000", sys_days(2023y / November / 14) + 22h + 13min + 20s},
        {"0", UtcTime(milliseconds(0))},
        {std::nullopt, now},
        {"abc", now},
        {"-5", now},
        {"", now},
        {"185480451504000", now},  // one past the largest day number a server can mean
        {"185480451503999", now},  // within it, but beyond the dates the client handles
        {"8210266876799", UtcTime(milliseconds(8'210'266'876'799'000))},  // 262142-12-31 23:59:59
        {"8210266876800", now},
        {"18446744073709551616", now},  // does not fit 64 bits
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.t.value_or("(none)"));
        corvana_binary::NodeBuilder builder("message");
        if (c.t) builder.attr("t", *c.t);
        const auto node = builder.build();
        EXPECT_EQ(node_time_or_now(node), c.expected);
    }
}

TEST(NodeTimeOrNowDeathTest, AProviderOutsideTheRangeEndsTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(
        {
            test::FixedTime clock(std::numeric_limits<std::int64_t>::max());
            (void)node_time_or_now(corvana_binary::NodeBuilder("message").build());
        },
        "time provider returned out-of-range millisecond timestamp");
}

}  // namespace
}  // namespace corvana_core::time
