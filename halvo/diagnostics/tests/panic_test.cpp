#include "halvo_diagnostics/panic.hpp"

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "zorvane_log/panic.hpp"

namespace halvo::panic {
namespace {

TEST(InstallHook, TheHookInstalledBeforeStillReportsEveryPanic) {
    std::vector<std::string> reported;
    zorvane_log::set_panic_hook([&](const zorvane_log::PanicInfo& info) {
        reported.emplace_back(info.message.value_or("?"));
    });
    install_hook();
    zorvane_log::report_panic("first");
    zorvane_log::report_panic(
        zorvane_log::PanicInfo{std::nullopt, zorvane_log::PanicLocation::unknown()});
    zorvane_log::set_panic_hook({});
    EXPECT_EQ(reported, (std::vector<std::string>{"first", "?"}));
}

}  // namespace
}  // namespace halvo::panic
