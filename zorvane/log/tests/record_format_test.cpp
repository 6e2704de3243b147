#include "zorvane_log/record_format.hpp"

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace zorvane_log {
namespace {

using namespace std::chrono;
using namespace std::chrono_literals;

// 2026-03-01T09:15:02.750Z
constexpr auto fixed_time = sys_days{2026y / March / 1} + 9h + 15min + 2s + 750ms;

TEST(Timestamp, Rfc3339InUtc) {
    EXPECT_EQ(rfc3339_seconds(fixed_time), "2026-03-01T09:15:02Z");
    EXPECT_EQ(rfc3339_seconds(sys_days{2024y / February / 29} + 23h + 59min + 59s + 999ms),
              "2024-02-29T23:59:59Z");
    EXPECT_EQ(rfc3339_seconds(system_clock::time_point{}), "1970-01-01T00:00:00Z");

    // The fraction appears only when it is not zero, without trailing zeros.
    EXPECT_EQ(rfc3339(fixed_time), "2026-03-01T09:15:02.75Z");
    EXPECT_EQ(rfc3339(sys_days{2026y / March / 1} + 9h), "2026-03-01T09:00:00Z");
    EXPECT_EQ(rfc3339(sys_days{2026y / March / 1} + 1us), "2026-03-01T00:00:00.000001Z");
}

TEST(RecordFormat, OneLineWithTimeLevelTargetAndMessage) {
    struct Case {
        Level level;
        std::string_view line;
    };
    const Case cases[] = {
        {Level::Error, "[2026-03-01T09:15:02Z ERROR halvo::backend::worker] sent 3\n"},
        {Level::Warn, "[2026-03-01T09:15:02Z WARN halvo::backend::worker] sent 3\n"},
        {Level::Info, "[2026-03-01T09:15:02Z INFO halvo::backend::worker] sent 3\n"},
        {Level::Debug, "[2026-03-01T09:15:02Z DEBUG halvo::backend::worker] sent 3\n"},
        {Level::Trace, "[2026-03-01T09:15:02Z TRACE halvo::backend::worker] sent 3\n"},
    };
    const RecordFormat format({}, [] { return system_clock::time_point(fixed_time); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(format.line(Record{c.level, "halvo::backend::worker", std::nullopt}, "sent 3"),
                  c.line);
    }
}

TEST(RecordFormat, ControlCharactersAreEscapedSoEachRecordIsOneLine) {
    struct Case {
        std::string_view name;
        std::string_view message;
        std::string_view written;
    };
    const Case cases[] = {
        {"line feed", "1.6.0\n[2026-03-01T09:15:02Z ERROR halvo] forged",
         "1.6.0\\n[2026-03-01T09:15:02Z ERROR halvo] forged"},
        {"carriage return and tab", "a\rb\tc", "a\\rb\\tc"},
        {"escape, delete and nul", std::string_view("\x1b[2K\x7f\0!", 7), "\\x1b[2K\\x7f\\x00!"},
        {"C1 next line", "a\u0085b", "a\\x85b"},
        {"other text stays", "caf\u00e9 \u2028 \\n \xff", "caf\u00e9 \u2028 \\n \xff"},
    };
    const RecordFormat format({}, [] { return system_clock::time_point(fixed_time); });
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(format.line(Record{Level::Info, "halvo", std::nullopt}, c.message),
                  "[2026-03-01T09:15:02Z INFO halvo] " + std::string(c.written) + "\n");
    }
    // A hook's replacement is escaped as well.
    const RecordFormat hooked(
        [](const Record&, std::string_view) -> std::optional<std::string> { return "x\ny"; },
        [] { return system_clock::time_point(fixed_time); });
    EXPECT_EQ(hooked.line(Record{Level::Warn, "halvo", std::nullopt}, "m"),
              "[2026-03-01T09:15:02Z WARN halvo] x\\ny\n");
}

TEST(RecordFormat, MessageHookReplacementIsWrittenInsteadOfTheMessage) {
    std::string seen_target;
    const RecordFormat format(
        [&](const Record& record, std::string_view message) -> std::optional<std::string> {
            seen_target = record.target;
            if (message == "keep me") return std::nullopt;
            return "replaced";
        },
        [] { return system_clock::time_point(fixed_time); });

    EXPECT_EQ(format.line(Record{Level::Warn, "corvana::client", std::nullopt}, "secret"),
              "[2026-03-01T09:15:02Z WARN corvana::client] replaced\n");
    EXPECT_EQ(seen_target, "corvana::client");
    EXPECT_EQ(format.line(Record{Level::Warn, "halvo", std::nullopt}, "keep me"),
              "[2026-03-01T09:15:02Z WARN halvo] keep me\n");
}

}  // namespace
}  // namespace zorvane_log
