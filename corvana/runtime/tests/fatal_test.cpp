#include "corvana_runtime/fatal.hpp"

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

namespace corvana_runtime {
namespace {

void report_to_stderr(std::string_view message, const std::source_location& location) {
    std::fprintf(stderr, "reported %.*s at line %u\n", static_cast<int>(message.size()),
                 message.data(), static_cast<unsigned>(location.line()));
}

// Other tests of this program leave runtime threads behind; a forked child could find a lock held
// by one of them, so the death tests start the program afresh.
class Fatal : public testing::Test {
protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

TEST_F(Fatal, LogsAndAbortsWithoutAHook) {
    EXPECT_DEATH(fatal("cursor overrun"), "corvana_runtime: cursor overrun");
}

TEST_F(Fatal, TheInstalledHookReportsWhereItHappened) {
    EXPECT_DEATH(
        {
            set_fatal_hook(&report_to_stderr);
            fatal("slot missing");
        },
        "reported slot missing at line [0-9]+");
}

}  // namespace
}  // namespace corvana_runtime
