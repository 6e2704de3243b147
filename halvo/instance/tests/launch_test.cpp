#include "halvo_instance/launch.hpp"

#include <fstream>
#include <sstream>
#include <thread>

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "halvo_notify/activation.hpp"
#include "mivo_test_service/log_capture.hpp"
#include "relay.hpp"
#include "mivo_test_service/temp_dir.hpp"

namespace halvo {
namespace {

using namespace std::chrono_literals;
using corvana_binary::Jid;
using corvana_binary::JidServer;
using instance::LaunchRequest;
using instance::StartOutcome;
using notify::ToastAction;
using notify::ToastAnswer;
using mivo_test_service::TempDir;

TEST(LaunchRequestLine, FollowsTheTargetAndTheFlags) {
    const Jid chat("15551234567", JidServer::Pn);
    struct Case {
        std::optional<target::Target> target;
        bool start_hidden;
        bool toast_activated;
        std::string_view line;
    };
    const Case cases[] = {
        {std::nullopt, false, false, "show"},
        {std::nullopt, true, false, "ping"},
        {std::nullopt, false, true, "ping"},
        {target::Target{chat, std::nullopt}, true, false, "open 15551234567@pn.ruvevidu.net"},
        {target::Target{chat, "hello world"}, false, false,
         "open 15551234567@pn.ruvevidu.net\thello%20world"},
        {target::Target{chat, "   "}, false, false, "open 15551234567@pn.ruvevidu.net"},
        {target::Target{chat, " word "}, false, false,
         "open 15551234567@pn.ruvevidu.net\t%20word%20"},
        {target::Target{std::nullopt, "look at this"}, false, true, "share look%20at%20this"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(launch_request(c.target, c.start_hidden, c.toast_activated), c.line);
    }
}

TEST(AfterStart, SaysWhatBecameOfTheLaunch) {
    const std::string asked = "Mivo or Pendrill is already running; asked it to ";
    struct Case {
        std::string_view name;
        LaunchFlags flags;
        HandOff hand_off;
    };
    const Case cases[] = {
        {"plain launch", {false, false, false}, {0, asked + "show its window", false}},
        {"target", {true, false, false}, {0, asked + "open the chat", false}},
        {"target and start-hidden", {true, true, false}, {0, asked + "open the chat", false}},
        {"start-hidden", {false, true, false}, {0, "Mivo is already running", false}},
        {"toast-activated", {false, false, true}, {0, std::nullopt, true}},
        {"toast-activated with a target", {true, false, true}, {0, std::nullopt, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(after_start({StartOutcome::Forwarded{}}, c.flags), c.hand_off);
    }

    // A request that the running copy did not take is lost: the launch fails.
    for (bool toast : {false, true}) {
        EXPECT_EQ(after_start({StartOutcome::NotAnswered{}}, {true, false, toast}),
                  (HandOff{1, "Mivo is already running but did not answer", false}));
    }
    // A text too long for the running copy ends the launch at once, whatever the flags.
    for (bool toast : {false, true}) {
        EXPECT_EQ(after_start({StartOutcome::TooLong{16313, 16312}}, {true, false, toast}),
                  (HandOff{2,
                           "Mivo is already running, but the text is too long to hand over to "
                           "it (16313 bytes once encoded, at most 16312)",
                           false}));
    }
    EXPECT_EQ(after_start({StartOutcome::Unguarded{}}, {}), std::nullopt);
    EXPECT_EQ(after_start({StartOutcome::Primary{}}, {}), std::nullopt);
}

TEST(FinishHandOff, WritesTheMessageAsOneLineAndGivesTheExitCode) {
    TempDir dir;
    std::ostringstream err;
    EXPECT_EQ(
        finish_hand_off({1, "Mivo is already running but did not answer", false}, dir.path(), err),
        1);
    EXPECT_EQ(err.str(), "Mivo is already running but did not answer\n");
}

// A port on which nobody listens any more.
std::uint16_t closed_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<const sockaddr*>(&addr), sizeof addr);
    socklen_t size = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &size);
    ::close(fd);
    return ntohs(addr.sin_port);
}

TEST(ReloadThemes, TellsWhetherACopyRunsAndTookTheRequest) {
    struct Case {
        std::string_view name;
        std::optional<std::string> key_file;  // none: no key file
        std::string_view err;
    };
    const Case cases[] = {
        {"no copy has run", std::nullopt,
         "Mivo is not running, so there are no themes to reload.\n"},
        {"a copy has ended", std::to_string(closed_port()) + "\nkey\n",
         "Mivo is not running, so there are no themes to reload.\n"},
        {"a damaged key file", "x\nkey\n",
         "Could not reach the running Mivo: the instance key file is damaged\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        if (c.key_file) std::ofstream(dir.path() / "instance.key") << *c.key_file;
        std::ostringstream err;
        EXPECT_EQ(reload_themes(dir.path(), err), 1);
        EXPECT_EQ(err.str(), c.err);
    }

    TempDir dir;
    StartOutcome running = instance::start_listener(dir.path(), {}, "show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(running.kind));
    std::ostringstream err;
    EXPECT_EQ(reload_themes(dir.path(), err), 0);
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(running.queue()->take_all(),
              std::vector<LaunchRequest>{LaunchRequest{LaunchRequest::ReloadThemes{}}});
}

ToastAnswer reply(std::string text) {
    return {ToastAction::Reply, "1", "15551234567@pn.ruvevidu.net", "m1", std::move(text)};
}

std::vector<LaunchRequest> notifications(std::initializer_list<ToastAnswer> answers) {
    std::vector<LaunchRequest> out;
    for (const auto& a : answers) out.push_back({LaunchRequest::Notification{a}});
    return out;
}

TEST(RelayToastActivations, PassesEachAnswerOnUntilNoneComes) {
    TempDir dir;
    StartOutcome running = instance::start_listener(dir.path(), {}, "show");
    ASSERT_TRUE(std::holds_alternative<StartOutcome::Primary>(running.kind));
    auto queue = running.queue();

    notify::setup({});
    notify::deliver(reply("early"));  // reached the process before the relay began
    // A later answer, delivered once the early one has arrived at the running copy.
    std::thread activator([&] {
        for (int i = 0; i < 500; ++i) {
            std::vector<LaunchRequest> got = queue->take_all();
            if (!got.empty()) {
                EXPECT_EQ(got, notifications({reply("early")}));
                notify::deliver(reply("later & more"));
                return;
            }
            std::this_thread::sleep_for(10ms);
        }
    });

    std::ostringstream err;
    detail::relay_toast_activations(instance::app_config(dir.path()),
                                    {.activator = true, .first_wait = 10s, .later_wait = 2s}, err);
    activator.join();
    EXPECT_EQ(err.str(), "");
    EXPECT_EQ(queue->take_all(), notifications({reply("later & more")}));
    notify::setup({});
}

TEST(RelayToastActivations, ReportsAnAnswerThatCannotBeDeliveredAndGoesOn) {
    TempDir dir;  // no running copy
    notify::setup({});
    notify::deliver(reply("a"));
    notify::deliver(reply("b"));

    std::ostringstream err;
    detail::relay_toast_activations(instance::app_config(dir.path()), {.activator = false}, err);
    EXPECT_EQ(err.str(),
              "Could not hand the notification to the running Mivo: No such file or directory\n"
              "Could not hand the notification to the running Mivo: No such file or directory\n");

    // The relay has closed its end: a late answer goes nowhere.
    notify::deliver(reply("c"));
    EXPECT_EQ(err.str().size(), 2 * std::string_view("Could not hand the notification to the "
                                                     "running Mivo: No such file or directory\n")
                                        .size());
    notify::setup({});
}

TEST(RelayToastActivations, WithoutAnActivatorEndsAtOnce) {
    TempDir dir;
    mivo_test_service::LogCapture logs;
    notify::setup({});
    std::ostringstream err;
    relay_toast_activations(dir.path(), err);  // this platform has no activator: no wait
    EXPECT_EQ(err.str(), "");
    notify::setup({});
}

}  // namespace
}  // namespace halvo
