#include "corvana_runtime/log.hpp"

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

namespace corvana_runtime::log {
namespace {

struct Formatted {
    int* count;
};

}  // namespace
}  // namespace corvana_runtime::log

template <>
struct fmt::formatter<corvana_runtime::log::Formatted> : fmt::formatter<int> {
    auto format(const corvana_runtime::log::Formatted& value, format_context& context) const {
        return fmt::formatter<int>::format(++*value.count, context);
    }
};

namespace corvana_runtime::log {
namespace {

TEST(Log, RecordsBelowTheLevelAreNeitherFormattedNorWritten) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    sink->set_pattern("%l %n: %v");
    add_sink(sink);
    const Level before = level();
    set_level(Level::Info);

    int formatted = 0;
    debug("corvana::test", "hidden {}", Formatted{&formatted});
    info("corvana::test", "shown {}", Formatted{&formatted});
    error("corvana::other", "failed: {}", "reason");

    set_level(before);
    remove_sink(sink);
    warn("corvana::test", "after removal");

    EXPECT_EQ(formatted, 1);
    EXPECT_EQ(sink->last_formatted(),
              (std::vector<std::string>{"info corvana::test: shown 1\n",
                                        "error corvana::other: failed: reason\n"}));
}

TEST(Log, LevelOffLetsNoRecordThrough) {
    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    add_sink(sink);
    const Level before = level();
    set_level(Level::Off);

    int formatted = 0;
    error("corvana::test", "hidden {}", Formatted{&formatted});
    write(Level::Error, "corvana::test", "hidden too");
    const bool error_enabled = enabled(Level::Error);

    set_level(before);
    remove_sink(sink);
    EXPECT_FALSE(error_enabled);
    EXPECT_EQ(formatted, 0);
    EXPECT_TRUE(sink->last_formatted().empty());
    // Off is a threshold only: a record claiming it is never written, whatever the level.
    EXPECT_FALSE(enabled(Level::Off));
}

// The logger is process-wide and installed once, so these run in a child process of their own.
class LogInstall : public ::testing::Test {
  protected:
    void SetUp() override { GTEST_FLAG_SET(death_test_style, "threadsafe"); }
};

[[noreturn]] void finish(const std::vector<std::string>& failures) {
    for (const auto& failure : failures) fmt::print(stderr, "{}\n", failure);
    std::fflush(stderr);
    std::_Exit(failures.empty() ? 0 : 1);
}

void install_and_log() {
    std::vector<std::string> failures;
    auto check = [&](bool ok, std::string what) {
        if (!ok) failures.push_back(std::move(what));
    };

    auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    sink->set_pattern("%l %n: %v");
    const auto first = install(
        [](Level level, std::string_view target) {
            return target.starts_with("halvo") || level >= Level::Error;
        },
        sink);
    check(first.has_value(), "the first installation was refused");
    check(installed(), "installed() is false after installing");
    set_level(Level::Trace);

    int formatted = 0;
    info("halvo::backend", "shown {}", Formatted{&formatted});
    info("corvana::client", "hidden {}", Formatted{&formatted});
    error("corvana::client", "failed {}", Formatted{&formatted});
    write(Level::Debug, "corvana::client", "hidden too");
    check(formatted == 2, fmt::format("{} records formatted, 2 expected", formatted));
    check(sink->last_formatted() == std::vector<std::string>{"info halvo::backend: shown 1\n",
                                                             "error corvana::client: failed 2\n"},
          "the sink did not get exactly the records that pass");

    auto other = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(8);
    const auto second = install([](Level, std::string_view) { return true; }, other);
    check(!second.has_value(), "a second installation was accepted");
    if (!second) {
        check(second.error().to_string() == "a logger is already installed",
              "refusal text: " + second.error().to_string());
    }
    info("corvana::client", "still hidden");
    check(other->last_formatted().empty(), "the refused sink received records");
    check(sink->last_formatted().size() == 2, "the refused filter changed what passes");
    finish(failures);
}

TEST_F(LogInstall, FilterDecidesPerTargetBeforeFormattingAndOnlyOneLoggerIsInstalled) {
    EXPECT_EXIT(install_and_log(), ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace corvana_runtime::log
