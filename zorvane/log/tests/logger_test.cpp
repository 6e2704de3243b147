#include "zorvane_log/logger.hpp"

#include <cstdio>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

#include <sys/stat.h>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "stderr_capture.hpp"
#include "zorvane_log/panic.hpp"

namespace zorvane_log {
namespace {

namespace log = corvana_runtime::log;
using testing::read_file;
using testing::TempDir;

// The logger is installed once per process: each start runs in a child process, which reports
// what it found wrong on standard error and exits with 1.
class LoggerStart : public ::testing::Test {
  protected:
    void SetUp() override { ::unsetenv(logger::filter_variable); }

    static LogConfig halvo_config(const TempDir& dir) {
        auto config = LogConfig::make("halvo", "1.5.0");
        config.log_file = dir / "state" / "logs" / "halvo.log";
        config.panic_file = dir / "state" / "panic.log";
        return config;
    }
};

class Checks {
  public:
    void expect(bool ok, std::string what) {
        if (!ok) failures_.push_back(std::move(what));
    }
    [[noreturn]] void finish() const {
        for (const auto& failure : failures_) std::fprintf(stderr, "FAILED: %s\n", failure.c_str());
        std::fflush(stderr);
        std::_Exit(failures_.empty() ? 0 : 1);
    }

  private:
    std::vector<std::string> failures_;
};

const std::regex line_shape(
    R"(\[\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ (ERROR|WARN|INFO|DEBUG|TRACE) [^ \]]+\] .*)");

std::vector<std::string> lines_of(const std::string& text) {
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < text.size()) {
        const auto end = text.find('\n', start);
        lines.push_back(text.substr(start, end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return lines;
}

TEST_F(LoggerStart, WritesFilteredHookedLinesToANewOwnerOnlyLogFile) {
    TempDir dir;
    const auto log_file = dir / "state" / "logs" / "halvo.log";
    auto start = [&] {
        auto config = halvo_config(dir);
        config.default_filter = "info,halvo=debug";
        config.message_hook = [](const Record& record,
                                 std::string_view) -> std::optional<std::string> {
            if (record.target.starts_with("corvana")) return "protocol diagnostic";
            return std::nullopt;
        };
        Checks checks;
        checks.expect(!logger::init(std::move(config)), "init refused the first logger");
        log::debug("halvo::backend::worker", "sent {} messages", 3);
        log::trace("halvo::backend::worker", "not written");
        log::info("corvana::client", "the phone number 4915112345678");
        log::debug("zorvane_shell", "not written either");
        checks.finish();
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(0), "");

    const auto lines = lines_of(read_file(log_file));
    ASSERT_EQ(lines.size(), 3u) << read_file(log_file);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, line_shape)) << line;
    EXPECT_TRUE(
        lines[0].ends_with(" INFO zorvane_log::logger] Starting halvo 1.5.0 on linux (x86_64)"))
        << lines[0];
    EXPECT_TRUE(lines[1].ends_with(" DEBUG halvo::backend::worker] sent 3 messages")) << lines[1];
    EXPECT_TRUE(lines[2].ends_with(" INFO corvana::client] protocol diagnostic")) << lines[2];

    struct stat status {};
    ASSERT_EQ(::stat(log_file.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);
}

TEST_F(LoggerStart, EnvironmentFilterTakesPrecedenceUnlessUnusable) {
    struct Case {
        const char* variable;  // null: unset
        bool halvo_info;
        bool corvana_info;
        bool banner;
    };
    const Case cases[] = {
        {"warn,halvo=info", true, false, false},
        {nullptr, true, true, true},     // default filter "info"
        {"", true, true, true},          // empty counts as unset
        {"\xff\xfe", true, true, true},  // not valid UTF-8
        {"off", false, false, false},
        {"warn,halvo=bogus,corvana=info", false, true, false},  // only the invalid one is skipped
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.variable ? c.variable : "(unset)");
        TempDir dir;
        auto start = [&] {
            if (c.variable) ::setenv(logger::filter_variable, c.variable, 1);
            auto config = halvo_config(dir);
            config.default_filter = "info";
            logger::init(std::move(config));
            log::info("halvo::backend::worker", "halvo record");
            log::info("corvana::client", "corvana record");
            std::_Exit(0);
        };
        EXPECT_EXIT(start(), ::testing::ExitedWithCode(0), "");
        const std::string text = read_file(dir / "state" / "logs" / "halvo.log");
        EXPECT_EQ(text.find("halvo record") != std::string::npos, c.halvo_info) << text;
        EXPECT_EQ(text.find("corvana record") != std::string::npos, c.corvana_info) << text;
        EXPECT_EQ(text.find("Starting halvo") != std::string::npos, c.banner) << text;
    }
}

TEST_F(LoggerStart, InvalidDirectiveIsNamedInAWarning) {
    TempDir dir;
    auto start = [&] {
        ::setenv(logger::filter_variable, "warn,halvo", 1);
        logger::init(halvo_config(dir));
        std::_Exit(0);
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(0),
                "WARN zorvane_log::logger\\] ignoring the log filter directive \"halvo\"");
}

TEST_F(LoggerStart, UnusableLogFolderLeavesStandardErrorAndAWarningFirst) {
    TempDir dir;
    testing::write_file(dir / "state", "a file where the folder should be");
    auto start = [&] {
        auto config = halvo_config(dir);
        config.default_filter = "info";
        Checks checks;
        checks.expect(!logger::init(std::move(config)), "init refused the first logger");
        log::info("halvo", "still logging");
        checks.finish();
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(0),
                fmt::format("\\[[-0-9T:]+Z WARN zorvane_log::logger\\] not keeping a log file at "
                            "{}: Not a directory\n"
                            "\\[[-0-9T:]+Z INFO zorvane_log::logger\\] Starting halvo 1\\.5\\.0 on "
                            "linux \\(x86_64\\)\n"
                            "\\[[-0-9T:]+Z INFO halvo\\] still logging\n",
                            (dir / "state" / "logs" / "halvo.log").string()));
}

TEST_F(LoggerStart, ALinkInPlaceOfTheLogFileLeavesStandardErrorAndAWarningFirst) {
    TempDir dir;
    const auto log_file = dir / "state" / "logs" / "halvo.log";
    testing::write_file(dir / "elsewhere", "someone else's file\n");
    std::filesystem::create_directories(log_file.parent_path());
    std::filesystem::create_symlink(dir / "elsewhere", log_file);
    auto start = [&] {
        auto config = halvo_config(dir);
        config.default_filter = "info";
        Checks checks;
        checks.expect(!logger::init(std::move(config)), "init refused the first logger");
        log::info("halvo", "still logging");
        checks.finish();
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(0),
                fmt::format("\\[[-0-9T:]+Z WARN zorvane_log::logger\\] not keeping a log file at "
                            "{}: Too many levels of symbolic links\n"
                            "\\[[-0-9T:]+Z INFO zorvane_log::logger\\] Starting halvo 1\\.5\\.0 on "
                            "linux \\(x86_64\\)\n"
                            "\\[[-0-9T:]+Z INFO halvo\\] still logging\n",
                            log_file.string()));
    EXPECT_EQ(read_file(dir / "elsewhere"), "someone else's file\n");
}

// A value read from a file cannot forge a record of its own, whatever it holds.
TEST_F(LoggerStart, ALineBreakInAValueStaysInsideItsRecord) {
    TempDir dir;
    const auto log_file = dir / "state" / "logs" / "halvo.log";
    auto start = [&] {
        ::setenv(logger::filter_variable, "info,hal\nvo", 1);
        logger::init(halvo_config(dir));
        log::info("halvo", "removing the waiting update {}, which is not newer",
                  "1.0\n[2026-03-01T09:15:02Z ERROR halvo] forged\r\x1b[2K");
        std::_Exit(0);
    };
    EXPECT_EXIT(start(), ::testing::ExitedWithCode(0), "");
    const auto lines = lines_of(read_file(log_file));
    ASSERT_EQ(lines.size(), 3u) << read_file(log_file);
    for (const auto& line : lines) EXPECT_TRUE(std::regex_match(line, line_shape)) << line;
    // The filter's own quoting stays as it was: escaped once, not twice.
    EXPECT_TRUE(lines[0].ends_with(
        " WARN zorvane_log::logger] ignoring the log filter directive \"hal\\nvo\": not a "
        "level or target=level"))
        << lines[0];
    EXPECT_TRUE(lines[2].ends_with(
        " INFO halvo] removing the waiting update 1.0\\n[2026-03-01T09:15:02Z ERROR halvo] "
        "forged\\r\\x1b[2K, which is not newer"))
        << lines[2];
}

TEST_F(LoggerStart, SecondInitIsRefusedAndChangesNoLogging) {
    TempDir dir;
    const auto first_file = dir / "first.log";
    const auto second_file = dir / "second.log";
    auto start_twice = [&] {
        Checks checks;
        auto first = LogConfig::make("halvo", "1.5.0");
        first.log_file = first_file;
        first.default_filter = "info";
        checks.expect(!logger::init(std::move(first)), "the first init was refused");
        log::info("halvo", "before");

        auto second = LogConfig::make("other", "2.0");
        second.log_file = second_file;
        second.default_filter = "trace";
        checks.expect(logger::init(second), "the second init was accepted");
        checks.expect(logger::init(std::move(second)), "the third init was accepted");
        log::debug("halvo", "still filtered by the first");
        log::info("halvo", "after");
        checks.finish();
    };
    EXPECT_EXIT(start_twice(), ::testing::ExitedWithCode(0), "");
    const auto lines = lines_of(read_file(first_file));
    ASSERT_EQ(lines.size(), 3u) << read_file(first_file);
    EXPECT_TRUE(lines[1].ends_with("] before"));
    EXPECT_TRUE(lines[2].ends_with("] after"));
    EXPECT_FALSE(std::filesystem::exists(second_file));
}

TEST_F(LoggerStart, EachStartBeginsAFreshLogWhileThePanicLogKeepsEveryReport) {
    TempDir dir;
    auto run = [&](int number) {
        logger::init(halvo_config(dir));
        log::warn("halvo", "run {}", number);
        panic("gave up");
    };
    EXPECT_DEATH(run(1), "panic at");
    EXPECT_DEATH(run(2), "panic at");

    const std::string log_text = read_file(dir / "state" / "logs" / "halvo.log");
    EXPECT_EQ(log_text.find("run 1"), std::string::npos) << log_text;
    EXPECT_NE(log_text.find("] run 2\n"), std::string::npos) << log_text;
    const auto reports = lines_of(read_file(dir / "state" / "panic.log"));
    ASSERT_EQ(reports.size(), 2u);
    for (const auto& report : reports) {
        EXPECT_TRUE(report.ends_with(" (payload omitted)")) << report;
        EXPECT_NE(report.find(" halvo 1.5.0 on thread main, panic at "), std::string::npos);
    }
}

}  // namespace
}  // namespace zorvane_log
