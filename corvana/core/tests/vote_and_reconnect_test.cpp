#include <gtest/gtest.h>

#include <set>
#include <string>
#include <utility>
#include <vector>

#include "corvana_core/client/reconnect_delay.hpp"
#include "corvana_core/poll/vote_addressing.hpp"

namespace corvana_core {
namespace {

using corvana_runtime::Error;
using Pair = std::pair<std::string, std::string>;

// Records every attempt; succeeds for one pair when given.
struct Recorder {
    std::vector<Pair> attempts;
    std::optional<Pair> succeeds_for;

    poll::AddonDecrypt decrypt() {
        return [this](std::string_view a, std::string_view b)
                   -> std::expected<std::vector<std::uint8_t>, Error> {
            attempts.emplace_back(a, b);
            if (succeeds_for && *succeeds_for == Pair(a, b)) return std::vector<std::uint8_t>{1, 2, 3};
            return std::unexpected(Error("attempt " + std::to_string(attempts.size())));
        };
    }
};

TEST(PollVoteAddressing, TriesEachPairInOrder) {
    const std::optional<std::string_view> none;
    struct Case {
        const char* what;
        std::optional<std::string_view> first_alt, second_alt;
        std::vector<Pair> attempts;
    };
    const Case cases[] = {
        {"no alternates", none, none, {{"p1", "p2"}}},
        {"both alternates",
         "a1",
         "a2",
         {{"p1", "p2"}, {"p1", "a2"}, {"a1", "p2"}, {"a1", "a2"}}},
        {"first alternate only", "a1", none, {{"p1", "p2"}, {"a1", "p2"}}},
        // An alternate equal to its primary is no second form.
        {"alternates equal to primaries", "p1", "p2", {{"p1", "p2"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        Recorder r;
        auto result = poll::vote_addressing("p1", c.first_alt, "p2", c.second_alt, r.decrypt());
        EXPECT_EQ(r.attempts, c.attempts);
        ASSERT_FALSE(result.has_value());
        // The last failure is the one reported.
        EXPECT_EQ(result.error().to_string(), "attempt " + std::to_string(c.attempts.size()));
    }
}

TEST(PollVoteAddressing, FirstSuccessEndsTheLoop) {
    Recorder r;
    r.succeeds_for = Pair("a1", "p2");
    auto result = poll::vote_addressing("p1", "a1", "p2", "a2", r.decrypt());
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(*result, (std::vector<std::uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.attempts, (std::vector<Pair>{{"p1", "p2"}, {"p1", "a2"}, {"a1", "p2"}}));
}

TEST(ReconnectDelay, BaseFollowsTheCappedSequence) {
    const std::uint64_t expected[] = {1000,   1000,   2000,   3000,   5000,   8000,
                                      13000,  21000,  34000,  55000,  89000,  144000,
                                      233000, 377000, 610000, 900000, 900000};
    for (std::uint32_t attempt = 0; attempt < std::size(expected); ++attempt) {
        SCOPED_TRACE(attempt);
        EXPECT_EQ(client::reconnect_base_ms(attempt), expected[attempt]);
    }
    EXPECT_EQ(client::reconnect_base_ms(40), 900000u);
    EXPECT_EQ(client::reconnect_base_ms(UINT32_MAX), 900000u);
}

TEST(ReconnectDelay, JitterStaysWithinATenth) {
    struct Case {
        std::uint32_t attempt;
        std::int64_t low_ms, high_ms;
    };
    const Case cases[] = {{0, 900, 1100}, {1, 900, 1100}, {2, 1800, 2200}, {15, 810000, 990000}, {40, 810000, 990000}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.attempt);
        std::set<std::int64_t> seen;
        for (int i = 0; i < 500; ++i) {
            const auto delay = client::reconnect_delay(c.attempt);
            EXPECT_EQ(delay.count() % 1000000, 0);  // whole milliseconds
            const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(delay).count();
            EXPECT_GE(ms, c.low_ms);
            EXPECT_LE(ms, c.high_ms);
            seen.insert(ms);
        }
        EXPECT_GT(seen.size(), 1u);  // jittered, not fixed
    }
}

}  // namespace
}  // namespace corvana_core
