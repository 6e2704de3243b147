#include "halvo_notify/activation.hpp"

#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "mivo_test_service/log_capture.hpp"

namespace halvo::notify {
namespace {

ToastAnswer answer_for(std::string chat) {
    return {ToastAction::Open, "1", std::move(chat), std::nullopt, std::nullopt};
}

TEST(Setup, HandsEarlyAnswersInArrivalOrderThenPassesLaterOnesStraightOn) {
    setup({});
    deliver(answer_for("a"));
    deliver(answer_for("b"));

    std::vector<std::string> first;
    setup([&](ToastAnswer answer) { first.push_back(answer.chat); });
    EXPECT_EQ(first, (std::vector<std::string>{"a", "b"}));
    deliver(answer_for("c"));
    EXPECT_EQ(first, (std::vector<std::string>{"a", "b", "c"}));

    // A new handler replaces and releases the old one.
    auto released = std::make_shared<int>(0);
    std::weak_ptr<int> watch = released;
    setup([held = std::move(released)](ToastAnswer) {});
    std::vector<std::string> second;
    setup([&](ToastAnswer answer) { second.push_back(answer.chat); });
    EXPECT_TRUE(watch.expired());
    deliver(answer_for("d"));
    EXPECT_EQ(first.size(), 3u);
    EXPECT_EQ(second, (std::vector<std::string>{"d"}));

    setup({});
}

TEST(PlatformReady, RunsOnceAndReportsThatThereIsNoActivator) {
    mivo_test_service::LogCapture logs;
    EXPECT_FALSE(platform_ready());
    EXPECT_FALSE(platform_ready());
    EXPECT_EQ(logs.count(corvana_runtime::log::Level::Debug,
                         "notification: toast platform set up without the activator"),
              1u);
}

}  // namespace
}  // namespace halvo::notify
