#include "halvo_app/app.hpp"

#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "mivo_test_service/temp_dir.hpp"

namespace halvo {
namespace {

namespace fs = std::filesystem;
using instance::LaunchRequest;

corvana_binary::Jid phone(std::string digits) {
    return corvana_binary::Jid(std::move(digits), corvana_binary::JidServer::Pn);
}

struct AppTest : ::testing::Test {
    void SetUp() override {
        dirs = {root / "config", root / "state", root / "cache", root / "run"};
        fs::create_directories(dirs.config);
        app = std::move(*App::make(handle, dirs, Settings{}, true));
        queue = std::make_shared<instance::RequestQueue>();
        app->attach_instance_queue(queue);
    }
    mivo_test_service::TempDir root;
    AppDirs dirs;
    zorvane_shell::ShellHandle handle;
    std::unique_ptr<App> app;
    std::shared_ptr<instance::RequestQueue> queue;
    zorvane_ui::Context context;
};

TEST_F(AppTest, LaunchRequestsAreTakenInArrivalOrderAtTheNextFrame) {
    queue->push({LaunchRequest::Ping{}});
    queue->push({LaunchRequest::Open{"491701234567@pn.ruvevidu.net", "hello there"}});
    queue->push({LaunchRequest::Share{"look at this"}});
    app->update(context);

    ASSERT_TRUE(app->open_chat());
    EXPECT_EQ(app->open_chat()->chat, phone("491701234567"));
    EXPECT_EQ(app->open_chat()->composer_text, "hello there");
    EXPECT_EQ(app->share_text(), "look at this");
    EXPECT_TRUE(queue->take_all().empty());
}

TEST_F(AppTest, StartActionsApplyAtTheFirstFrameInTheirOrder) {
    app->queue_action({UiAction::OpenChat{phone("491701234567"), "+491701234567"}});
    app->queue_action({UiAction::OpenChatWithText{phone("491701234567"), "draft"}});
    EXPECT_FALSE(app->open_chat());

    app->update(context);

    EXPECT_EQ(app->open_chat(), (OpenChatView{phone("491701234567"), "+491701234567", "draft"}));
}

TEST_F(AppTest, ShowWhileHiddenAsksTheShellForTheWindow) {
    app->window_close_requested();
    ASSERT_TRUE(app->runs_hidden());
    queue->push({LaunchRequest::Show{}});

    app->update(context);

    EXPECT_TRUE(app->window_requested());
    EXPECT_FALSE(app->runs_hidden());
    app->enter_background();
    EXPECT_FALSE(app->window_requested());
}

TEST_F(AppTest, PlacementChangesAreSavedOnlyWhenMarked) {
    app->save_changed_settings();
    EXPECT_FALSE(fs::exists(paths::settings_file(dirs)));

    zorvane_ui::RawInput input;
    auto& info = input.viewports[zorvane_ui::ViewportId::root()];
    info.inner_rect = zorvane_ui::Rect{{0, 0}, {800, 600}};
    info.outer_rect = zorvane_ui::Rect{{40, 30}, {840, 660}};
    context.begin_frame(input);
    app->viewport_input(context);
    context.end_frame();
    ASSERT_TRUE(app->settings_changed());

    app->save_changed_settings();
    EXPECT_FALSE(app->settings_changed());
    const Settings saved = Settings::load(paths::settings_file(dirs));
    EXPECT_EQ(saved.window_width, 800.0f);
    EXPECT_EQ(saved.window_height, 600.0f);
    EXPECT_EQ(saved.window_x, 40.0f);
    EXPECT_EQ(saved.window_y, 30.0f);
}

TEST_F(AppTest, CannotStartHiddenWithoutATray) {
    EXPECT_FALSE(app->can_start_hidden());
}

}  // namespace
}  // namespace halvo
