#include "zorvane_log/filter.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace zorvane_log {
namespace {

TEST(Filter, LongestPrefixDirectiveDecides) {
    struct Case {
        std::string_view filter;
        Level level;
        std::string_view target;
        bool passes;
    };
    const Case cases[] = {
        {"warn,halvo=info", Level::Info, "halvo::backend::worker", true},
        {"warn,halvo=info", Level::Info, "corvana::client", false},
        {"warn,halvo=info", Level::Warn, "corvana::client", true},
        {"warn,halvo=info", Level::Debug, "halvo::backend::worker", false},
        {"warn,halvo=info", Level::Info, "halvo", true},
        // A prefix is a prefix of the text, not only at "::".
        {"warn,halvo=info", Level::Info, "halvo_diagnostics", true},
        {"info,halvo=debug,corvana=debug,corvana_core=debug", Level::Debug, "corvana_core::send",
         true},
        {"info,halvo=debug,corvana=debug,corvana_core=debug", Level::Trace, "corvana", false},
        {"info,halvo=debug,corvana=debug,corvana_core=debug", Level::Debug, "zorvane_shell", false},
        {"info,halvo=debug,corvana=debug,corvana_core=debug", Level::Info, "zorvane_shell", true},
        // The longer target wins whichever way round they are written.
        {"halvo::backend=trace,halvo=warn", Level::Trace, "halvo::backend::worker", true},
        {"halvo::backend=trace,halvo=warn", Level::Info, "halvo::ui", false},
        // Without a bare level, other targets are not written at all.
        {"halvo::backend=trace,halvo=warn", Level::Error, "corvana::client", false},
        {"error,corvana=off", Level::Error, "corvana::client", false},
        {"error,corvana=off", Level::Error, "halvo", true},
        {"off", Level::Error, "halvo", false},
        {"trace", Level::Trace, "anything", true},
        {"", Level::Error, "halvo", false},
        // Level names ignore case; targets do not.
        {"WARN,Halvo=Info", Level::Info, "Halvo::x", true},
        {"WARN,Halvo=Info", Level::Info, "halvo::x", false},
        // A later directive for the same target, or a later bare level, replaces the earlier.
        {"halvo=info,halvo=error", Level::Warn, "halvo", false},
        {"trace,error", Level::Warn, "halvo", false},
        {" warn , halvo = info ", Level::Info, "halvo::x", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(::testing::Message() << '"' << c.filter << "\" " << c.target);
        const auto parsed = Filter::parse(c.filter);
        EXPECT_TRUE(parsed.invalid.empty());
        EXPECT_EQ(parsed.filter.enabled(c.level, c.target), c.passes);
    }
}

TEST(Filter, MaximumLevelIsTheMostVerboseNamed) {
    struct Case {
        std::string_view filter;
        Level max;
    };
    const Case cases[] = {
        {"warn,halvo=info", Level::Info},
        {"error,corvana=trace", Level::Trace},
        {"off", Level::Off},
        {"", Level::Off},
        {"halvo=off,warn", Level::Warn},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.filter);
        EXPECT_EQ(Filter::parse(c.filter).filter.max_level(), c.max);
    }
}

TEST(Filter, InvalidDirectivesAreSkippedAndNamedTheRestApplies) {
    const auto parsed = Filter::parse("warn,halvo,=info,halvo=loud,corvana=info=x,,zorvane=debug");
    EXPECT_EQ(parsed.invalid,
              (std::vector<std::string>{"halvo", "=info", "halvo=loud", "corvana=info=x"}));
    EXPECT_TRUE(parsed.filter.enabled(Level::Debug, "zorvane::x"));
    EXPECT_TRUE(parsed.filter.enabled(Level::Warn, "halvo"));
    EXPECT_FALSE(parsed.filter.enabled(Level::Info, "halvo"));
    EXPECT_FALSE(parsed.filter.enabled(Level::Info, "corvana"));
}

}  // namespace
}  // namespace zorvane_log
