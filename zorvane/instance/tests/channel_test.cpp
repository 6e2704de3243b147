#include <atomic>
#include <fstream>
#include <mutex>
#include <optional>
#include <sstream>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "loopback.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "mivo_test_service/temp_dir.hpp"
#include "zorvane_instance/instance.hpp"
#include "zorvane_instance/listener.hpp"

namespace zorvane_instance {
namespace {

using namespace std::chrono_literals;
using corvana_runtime::log::Level;
using testing::CannedServer;
using testing::raw_exchange;
using mivo_test_service::TempDir;

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A running copy whose application accepts "show" and "ping" and refuses everything else.
class ChannelTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::function<std::optional<std::string>(std::string_view)> parser =
            [this](std::string_view text) -> std::optional<std::string> {
            std::lock_guard lock(parsed_mutex);
            parsed_.push_back(std::string(text));
            if (text == "show" || text == "ping") return std::string(text);
            return std::nullopt;
        };
        auto started =
            listen<std::string>(dir.path(), "halvo:", parser, queue, [this] { ++wakes; });
        ASSERT_TRUE(started.has_value()) << started.error().to_string();
        listener.emplace(std::move(*started));
        const std::string key_file = read_file(dir.path() / "instance.key");
        key = key_file.substr(key_file.find('\n') + 1, 64);
    }

    Config config(std::chrono::milliseconds timeout = 300ms) const {
        return {dir.path(), "halvo:", timeout};
    }

    TempDir dir;
    mivo_test_service::LogCapture logs;
    std::shared_ptr<RequestQueue<std::string>> queue =
        std::make_shared<RequestQueue<std::string>>();
    // Every text the application was handed, in order.
    std::vector<std::string> parsed() {
        std::lock_guard lock(parsed_mutex);
        return parsed_;
    }
    std::mutex parsed_mutex;
    std::vector<std::string> parsed_;
    std::atomic<int> wakes{0};
    std::optional<Listener> listener;
    std::string key;
};

TEST_F(ChannelTest, AcceptedRequestsAreQueuedInOrderWakeTheWindowAndAnswerOk) {
    EXPECT_EQ(read_file(dir.path() / "instance.key"),
              std::to_string(listener->port()) + "\n" + key + "\n");

    auto first = exchange(config(), "show");
    ASSERT_TRUE(first.has_value()) << first.error().to_string();
    EXPECT_EQ(*first, "ok");
    EXPECT_EQ(forward_request(config(), "ping"), Forwarded{Forwarded::Answered{"ok"}});

    EXPECT_EQ(queue->take_all(), (std::vector<std::string>{"show", "ping"}));
    EXPECT_TRUE(queue->take_all().empty());
    EXPECT_EQ(wakes.load(), 2);
}

TEST_F(ChannelTest, RefusedRequestsAreDeclinedWithoutRetry) {
    auto refused = exchange(config(), "Show");
    ASSERT_FALSE(refused.has_value());
    EXPECT_TRUE(refused.error().is(std::errc::permission_denied));
    EXPECT_EQ(refused.error().to_string(), "the running copy declined the request");

    EXPECT_EQ(forward_request(config(10s), "nonsense"), Forwarded{Forwarded::Declined{}});
    // The prefix alone reaches the application as an empty request.
    EXPECT_EQ(raw_exchange(listener->port(), key + "\nhalvo:\n"), "halvo!declined\n");

    EXPECT_EQ(parsed(), (std::vector<std::string>{"Show", "nonsense", ""}));
    EXPECT_TRUE(queue->take_all().empty());
    EXPECT_EQ(wakes.load(), 0);
}

TEST_F(ChannelTest, AWrongKeyGetsNoAnswerAndForwardingFailsAtItsTimeLimit) {
    std::ofstream(dir.path() / "instance.key") << listener->port() << "\n"
                                               << std::string(64, '0') << "\n";

    EXPECT_EQ(forward_request(config(300ms), "show"), Forwarded{Forwarded::Failed{}});
    EXPECT_EQ(logs.count(Level::Warn,
                         "the running instance did not answer: the channel is not the app's"),
              1u);
    EXPECT_TRUE(parsed().empty());
    EXPECT_TRUE(queue->take_all().empty());
}

TEST_F(ChannelTest, AnotherApplicationsPrefixGetsNoAnswer) {
    Config other = config();
    other.prefix = "other:";
    auto answer = exchange(other, "show");
    ASSERT_FALSE(answer.has_value());
    EXPECT_EQ(answer.error().to_string(), "the channel is not the app's");
    EXPECT_TRUE(parsed().empty());
}

TEST_F(ChannelTest, RawRequestLines) {
    struct Case {
        std::string name;
        std::string bytes;
        bool close_sending_side;
        std::string_view answer;
    };
    const Case cases[] = {
        {"carriage returns before the second line feed are dropped", key + "\nhalvo:show\r\r\n",
         false, "halvo:ok\n"},
        {"a key line ending in a carriage return is not the key", key + "\r\nhalvo:show\n", false,
         ""},
        {"a key one byte longer", key + "0\nhalvo:show\n", false, ""},
        {"no key at all", "\nhalvo:show\n", false, ""},
        {"the prefix is case-sensitive", key + "\nHALVO:show\n", false, ""},
        {"invalid UTF-8 in the request", key + "\nhalvo:sh\xffow\n", false, ""},
        {"a last line ended by the close", key + "\nhalvo:show", true, "halvo:ok\n"},
        {"a close before any line feed", key, true, ""},
        {"more than the buffer without two lines", std::string(20000, 'a'), false, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(raw_exchange(listener->port(), c.bytes, c.close_sending_side), c.answer);
    }
    EXPECT_EQ(queue->take_all(), (std::vector<std::string>{"show", "show"}));
}

// Any local user may open connections to the listener and say nothing. More of them than are read
// at once still leave a later launch its answer.
TEST_F(ChannelTest, SilentConnectionsHoldUpNoLaunch) {
    std::vector<int> silent;
    for (int i = 0; i < 40; ++i) {
        silent.push_back(testing::connect_loopback(listener->port()));
        ASSERT_GE(silent.back(), 0);
    }
    auto answer = exchange(config(), "show");
    ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
    EXPECT_EQ(*answer, "ok");
    for (int fd : silent) {
        EXPECT_EQ(testing::read_to_end(fd), "") << "closed after its second, unanswered";
        ::close(fd);
    }
    EXPECT_EQ(queue->take_all(), std::vector<std::string>{"show"});
}

TEST_F(ChannelTest, ARequestArrivingInPiecesIsReadBesideAnother) {
    const int slow = testing::connect_loopback(listener->port());
    ASSERT_GE(slow, 0);
    const std::string key_line = key + "\n";
    ASSERT_EQ(::send(slow, key_line.data(), key_line.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(key_line.size()));

    EXPECT_EQ(raw_exchange(listener->port(), key + "\nhalvo:ping\n"), "halvo:ok\n");

    const std::string rest = "halvo:show\n";
    ASSERT_EQ(::send(slow, rest.data(), rest.size(), MSG_NOSIGNAL),
              static_cast<ssize_t>(rest.size()));
    EXPECT_EQ(testing::read_to_end(slow), "halvo:ok\n");
    ::close(slow);
    // Queued in the order the requests were complete.
    EXPECT_EQ(queue->take_all(), (std::vector<std::string>{"ping", "show"}));
}

TEST_F(ChannelTest, ARequestWithALineFeedFailsAtOnce) {
    EXPECT_EQ(forward_request(config(10s), "show\nping"), Forwarded{Forwarded::Failed{}});
    EXPECT_EQ(logs.count(Level::Warn, "cannot hand the request over: a request is one line"), 1u);
    EXPECT_TRUE(parsed().empty());
}

TEST_F(ChannelTest, DestroyingTheListenerClosesTheChannel) {
    listener.reset();
    auto answer = exchange(config(), "show");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().is(std::errc::connection_refused)) << answer.error().to_string();
}

TEST_F(ChannelTest, TheListenerThreadIsNamed) {
    ASSERT_TRUE(exchange(config(), "ping").has_value());  // the thread is up and serving
    bool found = false;
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        found = found || name == "zorvane-instanc";  // the system keeps 15 bytes of a name
    }
    EXPECT_TRUE(found);
}

TEST(Exchange, WithoutAKeyFileFailsAndForwardingGivesUpAtItsLimit) {
    TempDir dir;
    mivo_test_service::LogCapture logs;
    const Config config{dir.path(), "halvo:", 200ms};

    auto answer = exchange(config, "show");
    ASSERT_FALSE(answer.has_value());
    EXPECT_TRUE(answer.error().is(std::errc::no_such_file_or_directory));

    EXPECT_EQ(forward_request(config, "show"), Forwarded{Forwarded::Failed{}});
    EXPECT_EQ(logs.count(Level::Warn,
                         "the running instance did not answer: " + answer.error().to_string()),
              1u);
}

// A FIFO in place of the key file once held every later launch in its open for ever.
TEST(Exchange, AFifoInPlaceOfTheKeyFileEndsAtTheTimeLimit) {
    TempDir dir;
    mivo_test_service::LogCapture logs;
    ASSERT_EQ(::mkfifo((dir.path() / "instance.key").c_str(), 0600), 0);
    const Config config{dir.path(), "halvo:", 200ms};

    EXPECT_EQ(forward_request(config, "show"), Forwarded{Forwarded::Failed{}});
    EXPECT_EQ(logs.count(Level::Warn, "the running instance did not answer: the instance key file "
                                      "is not a regular file"),
              1u);
}

TEST(Exchange, ReadsTheAnswerLineOfTheRunningCopy) {
    struct Case {
        std::string_view answer;
        std::optional<std::string_view> text;  // none: the error below
        std::string_view error = {};
    };
    const Case cases[] = {
        {"halvo:ok\n", "ok"},
        {"halvo:ok", "ok"},
        {"halvo:ok\r\nmore\n", "ok"},
        {"halvo:", ""},
        {"halvo!declined\n", std::nullopt, "the running copy declined the request"},
        {"HALVO:OK\n", std::nullopt, "the channel is not the app's"},
        {"ok\n", std::nullopt, "the channel is not the app's"},
        {"", std::nullopt, "the channel is not the app's"},  // closed without an answer
        {"halvo:\xff\n", std::nullopt, "stream did not contain valid UTF-8"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.answer);
        TempDir dir;
        CannedServer server{std::string(c.answer)};
        ASSERT_TRUE(write_key_file(dir.path(), server.port(), "k").has_value());

        auto answer = exchange({dir.path(), "halvo:", 1s}, "open x");
        if (c.text) {
            ASSERT_TRUE(answer.has_value()) << answer.error().to_string();
            EXPECT_EQ(*answer, *c.text);
        } else {
            ASSERT_FALSE(answer.has_value());
            EXPECT_EQ(answer.error().to_string(), c.error);
        }
        EXPECT_EQ(server.received(), "k\nhalvo:open x\n");
    }
}

}  // namespace
}  // namespace zorvane_instance
