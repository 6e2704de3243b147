// What frames hand to the system besides their picture: the pointer shape, clipboard text and
// links for the system's opener, as the context collects them and a window carries them out.

#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>

#include "qt/gui_application.hpp"
#include "qt/viewport_window.hpp"
#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {
namespace {

namespace ui = zorvane_ui;
using Commands = std::vector<ui::OutputCommand>;

const bool headless = [] {
    return setenv("QT_QPA_PLATFORM", ZORVANE_SHELL_TEST_PLATFORM, 1) == 0;
}();

TEST(PlatformOutput, TheLastPointerShapeWinsAndCommandsOfDiscardedPassesStillGoOut) {
    ui::Context context;
    const ui::FrameOutput out = context.run({}, [](ui::Context& c) {
        if (c.pass_index() == 0) {
            c.set_cursor_icon(ui::CursorIcon::Grab);
            c.copy_text("copied once");  // a pass after a discard sees no events to copy again
            c.request_discard("layout changed");
            return;
        }
        c.set_cursor_icon(ui::CursorIcon::Text);
        c.set_cursor_icon(ui::CursorIcon::PointingHand);
        c.open_url(ui::OpenUrl{"https://example.org/", true});
    });
    EXPECT_EQ(out.passes, 2);
    EXPECT_EQ(out.platform.cursor_icon, ui::CursorIcon::PointingHand);
    EXPECT_EQ(out.platform.commands, (Commands{ui::output_command::CopyText{"copied once"},
                                               ui::OpenUrl{"https://example.org/", true}}));
    ASSERT_NE(out.platform.copied_text(), nullptr);
    EXPECT_EQ(*out.platform.copied_text(), "copied once");

    // The next frame starts afresh: the default arrow, nothing to hand over.
    EXPECT_EQ(context.run({}, [](ui::Context&) {}).platform, ui::PlatformOutput{});
}

TEST(PlatformOutput, ANestedFrameKeepsItsOwnAndWithoutWindowsAViewportJoinsTheFrame) {
    ui::Context context;
    ASSERT_TRUE(context.embed_viewports());
    const ui::ViewportId chat{7};
    ui::FrameOutput nested;
    std::vector<ui::ViewportId> built_in;
    const ui::FrameOutput out = context.run({}, [&](ui::Context& c) {
        c.copy_text("main");
        ui::RawInput input;
        input.viewport_id = chat;
        nested = c.run(input, [](ui::Context& inner) {
            inner.set_cursor_icon(ui::CursorIcon::ResizeHorizontal);
            inner.copy_text("chat");
        });
        c.show_viewport_immediate(chat, ui::ViewportBuilder{}.with_title("Chat"),
                                  [&](ui::Context& inner) {
                                      built_in.push_back(inner.viewport_id());
                                      inner.set_cursor_icon(ui::CursorIcon::NotAllowed);
                                  });
    });
    EXPECT_EQ(nested.platform.cursor_icon, ui::CursorIcon::ResizeHorizontal);
    EXPECT_EQ(nested.platform.commands, (Commands{ui::output_command::CopyText{"chat"}}));
    EXPECT_EQ(built_in, std::vector<ui::ViewportId>{ui::ViewportId::root()});
    EXPECT_EQ(out.platform.cursor_icon, ui::CursorIcon::NotAllowed);
    EXPECT_EQ(out.platform.commands, (Commands{ui::output_command::CopyText{"main"}}));
}

TEST(PlatformOutput, OnlyWellFormedWebAndMailLinksMayBeOpened) {
    struct Case {
        const char* link;
        bool opened;
    };
    const Case cases[] = {
        {"https://example.org/a?b=c#d", true},
        {"http://example.org", true},
        {"HTTPS://EXAMPLE.ORG/", true},
        {"mailto:bob@example.org", true},
        {"file:///etc/passwd", false},
        {"javascript:alert(1)", false},
        {"halvo://chat/1", false},
        {"ftp://example.org/file", false},
        {"https://", false},
        {"https:///path-without-host", false},
        {"mailto:", false},
        {"example.org", false},
        {"/usr/bin/xterm", false},
        {"https://exa mple.org", false},
        {"", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.link);
        EXPECT_EQ(qt::openable_url(c.link).has_value(), c.opened);
    }
}

struct ScriptedApp final : WindowApp {
    std::function<void(ui::Context&)> script;
    void ui(ui::Context& context) override {
        if (script) script(context);
    }
};

TEST(PlatformOutput, AWindowShowsThePointerShapeFillsTheClipboardAndOpensOnlySafeLinks) {
    ASSERT_TRUE(headless);
    ASSERT_TRUE(qt::ensure_gui_application().has_value());
    ui::Context context;
    qt::ViewportWindow window{context, ui::ViewportId::root(), false};
    ScriptedApp app;
    window.set_app(&app);
    std::vector<QUrl> opened;
    window.set_url_opener([&](const QUrl& url) {
        opened.push_back(url);
        return true;
    });
    const auto run_frame = [&] {
        window.schedule_frame_now();
        QCoreApplication::sendPostedEvents(&window);
    };

    QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    app.script = [](ui::Context& c) {
        c.set_cursor_icon(ui::CursorIcon::PointingHand);
        c.copy_text("first");
        c.copy_text("Hello, Bob");
        c.open_url(ui::OpenUrl{"file:///etc/passwd", false});
        c.open_url(ui::OpenUrl{"https://example.org/page", true});
        c.open_url(ui::OpenUrl{"x-scheme-handler:run?cmd=rm", false});
    };
    run_frame();
    EXPECT_EQ(window.cursor().shape(), Qt::PointingHandCursor);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hello, Bob"));
    EXPECT_EQ(opened, std::vector<QUrl>{QUrl(QStringLiteral("https://example.org/page"))});

    // A frame that asks for no shape shows the arrow and leaves the clipboard as it is.
    app.script = [](ui::Context& c) { c.set_cursor_icon(ui::CursorIcon::ResizeVertical); };
    run_frame();
    EXPECT_EQ(window.cursor().shape(), Qt::SizeVerCursor);
    app.script = nullptr;
    run_frame();
    EXPECT_EQ(window.cursor().shape(), Qt::ArrowCursor);
    EXPECT_EQ(QGuiApplication::clipboard()->text(), QStringLiteral("Hello, Bob"));
    EXPECT_EQ(opened.size(), 1u);
    window.set_app(nullptr);
}

}  // namespace
}  // namespace zorvane_shell
