#include "corvana_runtime/log.hpp"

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

}  // namespace
}  // namespace corvana_runtime::log
