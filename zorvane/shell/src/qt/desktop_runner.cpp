#include <cmath>
#include <memory>

#include <QEventLoop>
#include <QGuiApplication>
#include <QIcon>
#include <QImage>
#include <QPixmap>

#include "corvana_runtime/log.hpp"
#include "gui_application.hpp"
#include "qt/render.hpp"
#include "viewport_window.hpp"
#include "zorvane_shell/window_app.hpp"

namespace zorvane_shell {
namespace {

QIcon to_icon(const zorvane_ui::RgbaImage& image) {
    const QImage converted = zorvane_ui::qt::to_qimage(image);
    if (converted.isNull()) return {};  // no icon, or pixels that do not fit its size
    return QIcon(QPixmap::fromImage(converted));
}

QSize to_size(zorvane_ui::Vec2 size) {
    return QSize(static_cast<int>(std::lround(size.x)), static_cast<int>(std::lround(size.y)));
}

class DesktopWindowRunner final : public WindowRunner {
  public:
    std::expected<void, StartFailure> run_window(const WindowOptions& options,
                                                 const WindowCreator& create) override {
        if (auto ready = qt::ensure_gui_application(); !ready) return ready;
        QCoreApplication::setApplicationName(QString::fromStdString(options.app_name));
        QGuiApplication::setDesktopFileName(QString::fromStdString(options.app_id));

        const qt::OpenGlSupport& gl = qt::opengl_support();
        zorvane_ui::Context context;
        auto window = std::make_unique<qt::ViewportWindow>(context, zorvane_ui::ViewportId::root(),
                                                           gl.available);
        if (gl.available) window->setFormat(gl.format);
        window->setTitle(QString::fromStdString(options.title));
        window->setIcon(to_icon(options.icon));
        window->setMinimumSize(to_size(options.min_inner_size));
        window->resize(to_size(options.inner_size));
        if (options.position && qt::platform_places_windows())
            window->setFramePosition(QPoint(static_cast<int>(std::lround(options.position->x)),
                                            static_cast<int>(std::lround(options.position->y))));
        window->create();
        if (!window->handle())
            return std::unexpected(
                StartFailure{StartFailure::Window{"the native window could not be created"}});
        if (gl.available) {
            if (auto failure = window->init_opengl(gl.format)) return std::unexpected(*failure);
        }

        const std::shared_ptr<qt::WakeBridge> bridge = window->bridge();
        context.set_request_repaint_callback(
            [bridge](const zorvane_ui::RepaintRequest& request) { bridge->request(request); });

        std::unique_ptr<WindowApp> app = create(context);
        window->set_app(app.get());
        QEventLoop loop;
        window->set_on_finished([&loop] { loop.quit(); });
        if (options.maximized)
            window->showMaximized();
        else
            window->show();
        window->schedule_frame_now();
        loop.exec();

        window->hide();
        window->set_app(nullptr);
        context.set_request_repaint_callback({});
        if (app) {
            app->save();
            app->on_exit();
            app.reset();
        }
        std::optional<StartFailure> failure = window->failure();
        window.reset();
        if (failure) return std::unexpected(std::move(*failure));
        return {};
    }
};

}  // namespace

std::unique_ptr<WindowRunner> make_desktop_window_runner() {
    return std::make_unique<DesktopWindowRunner>();
}

}  // namespace zorvane_shell
