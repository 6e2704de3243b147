#include "halvo_app/export_progress.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace halvo {
namespace {

TEST(ExportProgressTest, EachTextReachesTheChannelAsTheExportsEventAndWakesTheWindow) {
    std::vector<ExportProgressEvent> sent;
    zorvane_shell::ShellHandle shell;
    auto callback = export_progress::make_callback(
        [&](ExportProgressEvent event) {
            sent.push_back(std::move(event));
            return true;
        },
        shell, 7);
    callback("120 of 300 messages");
    callback("300 of 300 messages");
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0].export_id, 7u);
    EXPECT_EQ(sent[0].text, "120 of 300 messages");
    EXPECT_EQ(sent[1].export_id, 7u);
    EXPECT_EQ(sent[1].text, "300 of 300 messages");
    shell.wait_for_wake(zorvane_shell::ShellHandle::no_limit);  // returns at once: woken
}

TEST(ExportProgressTest, AClosedChannelDropsTheEventQuietlyAndStillWakes) {
    int attempts = 0;
    zorvane_shell::ShellHandle shell;
    auto callback = export_progress::make_callback(
        [&](ExportProgressEvent) {
            ++attempts;
            return false;
        },
        shell, 1);
    callback("10 of 20 messages");
    EXPECT_EQ(attempts, 1);
    shell.wait_for_wake(zorvane_shell::ShellHandle::no_limit);  // returns at once: woken
}

}  // namespace
}  // namespace halvo
