#include "halvo_startup/run.hpp"

#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "halvo_instance/instance.hpp"
#include "mivo_test_service/temp_dir.hpp"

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

// When the usual run folder is a link, the running copy and every later launch meet in the
// private one; before, the launch looked through the link and found no copy.
TEST(Run, AReloadReachesTheCopyInThePrivateRunFolder) {
    namespace fs = std::filesystem;
    const mivo_test_service::TempDir home;
    fs::create_directory(home.path() / "elsewhere");
    fs::create_directory_symlink(home.path() / "elsewhere", home.path() / "run");
    ::setenv("MIVO_HOME", home.path().c_str(), 1);

    instance::StartOutcome running = instance::start_listener(
        instance::open_run_folder(home.path() / "run", home.path() / "state" / "run"), {},
        "show");
    ASSERT_TRUE(std::holds_alternative<instance::StartOutcome::Primary>(running.kind));

    auto exit_code = run({"/opt/mivo/mivo", "reload-themes"});
    ::unsetenv("MIVO_HOME");
    ASSERT_TRUE(exit_code.has_value());
    EXPECT_EQ(*exit_code, 0);
    using R = instance::LaunchRequest;
    EXPECT_EQ(running.queue()->take_all(), std::vector<R>{R{R::ReloadThemes{}}});
    EXPECT_TRUE(fs::is_empty(home.path() / "elsewhere"));
}

}  // namespace
}  // namespace halvo
