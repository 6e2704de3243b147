#include "halvo_startup/run.hpp"

#include <gtest/gtest.h>

namespace halvo {
namespace {

using zorvane_shell::StartFailure;

TEST(Run, DefaultLogFilter) {
    EXPECT_EQ(default_log_filter(true), "info,halvo=debug,corvana=debug,corvana_core=debug");
    EXPECT_EQ(default_log_filter(false).substr(0, 36), "warn,halvo=info,zorvane_fonts=info,C");
}

TEST(Run, StartsHiddenOnlyWhenAskedAndNoChatIsToOpen) {
    struct Case {
        bool start_hidden;
        bool toast_activated;
        bool target_given;
        bool hidden;
    };
    const Case cases[] = {
        {false, false, false, false}, {true, false, false, true}, {false, true, false, true},
        {true, false, true, false},   {false, true, true, false},
    };
    for (const auto& c : cases) {
        Cli cli;
        cli.start_hidden = c.start_hidden;
        cli.toast_activated = c.toast_activated;
        EXPECT_EQ(start_hidden_flag(cli, c.target_given), c.hidden)
            << c.start_hidden << c.toast_activated << c.target_given;
    }
}

TEST(Run, FailureTextNamesTheKindTheDetailsAndTheLog) {
    const StartFailure logger{StartFailure::Setup{"a logger is already installed"}};
    EXPECT_EQ(failure_text(logger, "/home/u/.local/state/Mivo/halvo.log"),
              "Mivo could not start.\n\nDetails: app creation error: a logger is already "
              "installed\n\nThe log may say more: /home/u/.local/state/Mivo/halvo.log");

    const StartFailure window{StartFailure::Window{"no window"}};
    EXPECT_TRUE(failure_text(window, "x").starts_with("Mivo could not start.\n\n"));

    const StartFailure gl{StartFailure::GlContext{"no context"}};
    const std::string text = failure_text(gl, "x");
    EXPECT_TRUE(text.starts_with("Mivo could not start because the graphics driver does not "
                                 "offer OpenGL 2.1 or newer"));
    EXPECT_NE(text.find("offer no usable OpenGL.\n\nDetails: no context\n\n"), std::string::npos);
}

}  // namespace
}  // namespace halvo
