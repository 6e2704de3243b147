#include <atomic>
#include <functional>
#include <fstream>
#include <sstream>
#include <thread>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "halvo_instance/instance.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo::instance {
namespace {

using namespace std::chrono_literals;
using corvana_runtime::log::Level;
using mivo_test_service::TempDir;
using R = LaunchRequest;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class StartTest : public ::testing::Test {
  protected:
    // The application's settings with a short time limit, so that failures end quickly.
    zorvane_instance::Config config() const {
        auto c = app_config(dir.path());
        c.forward_timeout = 500ms;
        return c;
    }
    StartOutcome start(std::string_view request) {
        return start_listener(
            config(), [this] { ++wakes; }, request);
    }

    TempDir dir;
    mivo_test_service::LogCapture logs;
    std::atomic<int> wakes{0};
};

TEST_F(StartTest, TheFirstLaunchListensAndLaterLaunchesAreQueuedForIt) {
    StartOutcome first = start("show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(first.kind));
    ASSERT_NE(first.queue(), nullptr);
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "instance.key"));

    StartOutcome second = start("open 15551234567@pn.ruvevidu.net\thi");
    EXPECT_TRUE(std::holds_alternative<StartOutcome::Forwarded>(second.kind));
    EXPECT_EQ(second.queue(), nullptr);
    StartOutcome third = start("ping");
    EXPECT_TRUE(std::holds_alternative<StartOutcome::Forwarded>(third.kind));

    EXPECT_EQ(first.queue()->take_all(),
              (std::vector<LaunchRequest>{R{R::Open{"15551234567@pn.ruvevidu.net", "hi"}},
                                          R{R::Ping{}}}));
    EXPECT_EQ(wakes.load(), 2);
}

// The limit is the running copy's own: the longest request still reaches it, one byte more is
// not sent at all instead of timing out unanswered.
TEST_F(StartTest, ARequestLongerThanTheRunningCopyReadsIsNotSent) {
    StartOutcome first = start("show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(first.kind));
    const std::size_t limit = max_request_length(prefix);
    EXPECT_EQ(limit, 16312u);

    const std::string longest = "share " + std::string(limit - 6, 'a');
    StartOutcome fits = start(longest);
    EXPECT_TRUE(std::holds_alternative<StartOutcome::Forwarded>(fits.kind));
    EXPECT_EQ(first.queue()->take_all(),
              std::vector<LaunchRequest>{R{R::Share{std::string(limit - 6, 'a')}}});

    StartOutcome too_long = start(longest + "a");
    const auto* refused = std::get_if<StartOutcome::TooLong>(&too_long.kind);
    ASSERT_NE(refused, nullptr);
    EXPECT_EQ(refused->length, limit + 1);
    EXPECT_EQ(refused->limit, limit);
    EXPECT_TRUE(first.queue()->take_all().empty());

    EXPECT_TRUE(send_once(config(), longest).has_value());
    const auto sent = send_once(config(), longest + "a");
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is(std::errc::invalid_argument));
    EXPECT_EQ(sent.error().to_string(),
              "the request has 16313 bytes, more than the running copy reads (16312)");
    EXPECT_EQ(first.queue()->take_all().size(), 1u);
}

TEST_F(StartTest, ADeclinedRequestIsNotAnswered) {
    StartOutcome first = start("show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(first.kind));
    StartOutcome second = start("open 12345@pn.ruvevidu.net");
    EXPECT_TRUE(std::holds_alternative<StartOutcome::NotAnswered>(second.kind));
    EXPECT_TRUE(first.queue()->take_all().empty());
}

TEST_F(StartTest, ACopyThatHoldsTheLockButNeverListensIsNotAnswered) {
    auto lock = zorvane_instance::try_lock(dir.path());
    ASSERT_TRUE(lock.has_value() && lock->has_value());

    StartOutcome launch = start("show");
    EXPECT_TRUE(std::holds_alternative<StartOutcome::NotAnswered>(launch.kind));
    EXPECT_EQ(logs.records().size(), 1u);
    EXPECT_TRUE(logs.records().at(0).text.starts_with("the running instance did not answer: "));
}

TEST_F(StartTest, TwoLaunchesAtOnceGiveOneRunningCopyThatGetsTheOthersRequest) {
    std::optional<StartOutcome> a, b;
    std::thread first([&] { a.emplace(start("show")); });
    std::thread second([&] { b.emplace(start("ping")); });
    first.join();
    second.join();

    const bool a_primary = std::holds_alternative<StartOutcome::Primary>(a->kind);
    StartOutcome& primary = a_primary ? *a : *b;
    StartOutcome& other = a_primary ? *b : *a;
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(primary.kind));
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Forwarded>(other.kind));
    const LaunchRequest expected = a_primary ? R{R::Ping{}} : R{R::Show{}};
    EXPECT_EQ(primary.queue()->take_all(), std::vector<LaunchRequest>{expected});
}

TEST_F(StartTest, AfterACrashTheNextLaunchTakesOverAndReplacesTheStaleKeyFile) {
    {
        StartOutcome crashed = start("show");
        ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(crashed.kind));
    }  // gone: the system releases the lock, "instance.key" stays behind
    const std::string stale = read_file(dir.path() / "instance.key");
    ASSERT_FALSE(stale.empty());

    StartOutcome next = start("show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(next.kind));
    EXPECT_NE(read_file(dir.path() / "instance.key"), stale);
    EXPECT_TRUE(send_once(config(), "ping").has_value());
    EXPECT_EQ(next.queue()->take_all(), std::vector<LaunchRequest>{R{R::Ping{}}});
}

TEST_F(StartTest, ReleasingTheGuardLetsTheNextLaunchBecomeTheRunningCopy) {
    StartOutcome first = start("show");
    first.release_guard();
    EXPECT_FALSE(send_once(config(), "show").has_value()) << "the listener has stopped";
    StartOutcome second = start("show");
    EXPECT_TRUE(std::holds_alternative<StartOutcome::Primary>(second.kind));
}

TEST_F(StartTest, ALockFolderThatCannotBeMadeRunsUnguarded) {
    std::ofstream(dir.path() / "file") << "in the way";
    auto c = config();
    c.data_dir = dir.path() / "file" / "run";

    StartOutcome outcome = start_listener(c, {}, "show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Unguarded>(outcome.kind));
    EXPECT_NE(outcome.queue(), nullptr);
    const auto records = logs.records();
    ASSERT_EQ(records.size(), 1u);
    EXPECT_EQ(records[0].level, Level::Warn);
    EXPECT_EQ(records[0].target, "zorvane_instance");
    EXPECT_TRUE(records[0].text.starts_with("cannot take the instance lock; running unguarded: "))
        << records[0].text;
}

TEST_F(StartTest, AListenerThatCannotStartRunsUnguardedAndReleasesTheLock) {
    // A folder where the key file's temporary copy must go makes the key file unwritable.
    std::filesystem::create_directories(dir.path() / "instance.key.partial");

    StartOutcome outcome = start("show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Unguarded>(outcome.kind));
    EXPECT_EQ(logs.count(Level::Warn,
                         "cannot listen for other launches; running unguarded: Is a directory"),
              1u);
    auto lock = zorvane_instance::try_lock(dir.path());
    ASSERT_TRUE(lock.has_value());
    EXPECT_TRUE(lock->has_value()) << "the lock was released";
}

// Whatever stands in place of the run folder, this user's copies meet in the private one and
// keep their guard; nothing is made through a link.
TEST_F(StartTest, ARunFolderThatIsNotThisUsersOwnGivesWayToThePrivateOne) {
    struct Case {
        std::string name;
        std::function<void(const std::filesystem::path&)> make;
        std::string why;
    };
    std::vector<Case> cases = {
        {"a link to a folder",
         [](const auto& run) {
             std::filesystem::create_directory(run.parent_path() / "elsewhere");
             std::filesystem::create_directory_symlink(run.parent_path() / "elsewhere", run);
         },
         "the instance folder is a symbolic link"},
        {"a file", [](const auto& run) { std::ofstream(run) << "in the way"; },
         "the instance folder is not a folder"},
    };
    // Only the superuser can hand a folder to another user.
    if (::geteuid() == 0) {
        cases.push_back({"another user's folder",
                         [](const auto& run) {
                             std::filesystem::create_directory(run);
                             ASSERT_EQ(::chown(run.c_str(), 65534, 65534), 0);
                         },
                         "the instance folder belongs to another user"});
    }
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir root;
        const auto run = root.path() / "run";
        const auto fallback = root.path() / "state" / "run";
        c.make(run);

        const RunFolder folder = open_run_folder(run, fallback);
        ASSERT_TRUE(folder.has_value()) << folder.error().to_string();
        EXPECT_EQ(folder->path(), fallback);
        EXPECT_EQ(logs.count(Level::Warn, "using the private run folder " + fallback.string() +
                                              " instead of " + run.string() + ": " + c.why),
                  1u);

        StartOutcome first = start_listener(folder, {}, "show");
        ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(first.kind));
        EXPECT_TRUE(std::filesystem::exists(fallback / "instance.key"));
        EXPECT_FALSE(std::filesystem::exists(root.path() / "elsewhere" / "instance.lock"));

        // A later launch comes to the same folder and hands its request over.
        StartOutcome second = start_listener(open_run_folder(run, fallback), {}, "ping");
        EXPECT_TRUE(std::holds_alternative<StartOutcome::Forwarded>(second.kind));
        EXPECT_EQ(first.queue()->take_all(), std::vector<LaunchRequest>{R{R::Ping{}}});
    }
}

TEST_F(StartTest, ARunFolderIsMadeOnlyWhenAskedAndItsOwnFailuresStand) {
    const auto run = dir.path() / "run";
    const auto fallback = dir.path() / "state" / "run";

    auto missing = open_run_folder(run, fallback, false);
    ASSERT_FALSE(missing.has_value());
    EXPECT_TRUE(missing.error().is(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(std::filesystem::exists(fallback));

    auto made = open_run_folder(run, fallback);
    ASSERT_TRUE(made.has_value());
    EXPECT_EQ(made->path(), run);
    EXPECT_FALSE(std::filesystem::exists(fallback));

    // The private folder is its own last resort.
    std::filesystem::create_directories(dir.path() / "state");
    std::ofstream(fallback) << "in the way";
    auto refused = open_run_folder(fallback, fallback);
    ASSERT_FALSE(refused.has_value());
    EXPECT_EQ(refused.error().to_string(), "the instance folder is not a folder");

    StartOutcome outcome = start_listener(refused, {}, "show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Unguarded>(outcome.kind));
    EXPECT_EQ(logs.count(Level::Warn, "cannot take the instance lock; running unguarded: the "
                                      "instance folder is not a folder"),
              1u);
}

TEST_F(StartTest, SendOnceReportsThatNoCopyRuns) {
    auto sent = send_once(dir.path(), "reload-themes");
    ASSERT_FALSE(sent.has_value());
    EXPECT_TRUE(sent.error().is(std::errc::no_such_file_or_directory));
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "instance.lock")) << "no lock is taken";
}

}  // namespace
}  // namespace halvo::instance
