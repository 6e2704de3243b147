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

TEST(Fatal, LogsAndAbortsWithoutAHook) {
    EXPECT_DEATH(fatal("cursor overrun"), "corvana_runtime: cursor overrun");
}

TEST(Fatal, TheInstalledHookReportsWhereItHappened) {
    EXPECT_DEATH(
        {
            set_fatal_hook(&report_to_stderr);
            fatal("slot missing");
        },
        "reported slot missing at line [0-9]+");
}

}  // namespace
}  // namespace corvana_runtime
