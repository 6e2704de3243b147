#include "gui_application.hpp"

#include <cstdlib>
#include <memory>
#include <string>

#include <QGuiApplication>
#include <QOffscreenSurface>
#include <QOpenGLContext>

#include "corvana_runtime/log.hpp"

namespace zorvane_shell::qt {
namespace {

OpenGlSupport probe_opengl() {
    OpenGlSupport support;
    support.format = QSurfaceFormat::defaultFormat();
    QOpenGLContext context;
    context.setFormat(support.format);
    if (!context.create()) {
        support.description = "no OpenGL context could be created";
        return support;
    }
    QOffscreenSurface surface;
    surface.setFormat(context.format());
    surface.create();
    if (!surface.isValid() || !context.makeCurrent(&surface)) {
        support.description = "the OpenGL context could not be made current";
        return support;
    }
    const QSurfaceFormat made = context.format();
    const auto [major, minor] = made.version();
    context.doneCurrent();
    const bool es = context.isOpenGLES();
    // Desktop OpenGL 2.1 or OpenGL ES 2.0 is what the painter needs.
    const bool enough = es ? major >= 2 : (major > 2 || (major == 2 && minor >= 1));
    support.description =
        (es ? "OpenGL ES " : "OpenGL ") + std::to_string(major) + "." + std::to_string(minor);
    if (!enough) {
        support.description += " is too old";
        return support;
    }
    support.available = true;
    support.format = made;
    return support;
}

}  // namespace

bool environment_set(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr && *value != '\0';
}

std::expected<void, StartFailure> ensure_gui_application() {
    if (QCoreApplication::instance()) {
        if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) return {};
        return std::unexpected(StartFailure{StartFailure::EventLoop{
            "the process already has an application object that cannot show windows"}});
    }
    // Qt ends the process when it finds no display; tell the caller instead.
    if (!environment_set("QT_QPA_PLATFORM") && !environment_set("DISPLAY") &&
        !environment_set("WAYLAND_DISPLAY"))
        return std::unexpected(
            StartFailure{StartFailure::EventLoop{"there is no display to open a window on (neither "
                                                 "DISPLAY nor WAYLAND_DISPLAY is set)"}});

    // Only the program's name goes to Qt: the program's own arguments are not Qt's to read.
    static int argc = 1;
    static char program[] = "mivo";
    static char* argv[] = {program, nullptr};
    // Lives until the process ends: windows come and go, the application object stays.
    static auto* application = new QGuiApplication(argc, argv);
    // The shell decides when the program ends, not the last window.
    application->setQuitOnLastWindowClosed(false);
    corvana_runtime::log::debug("zorvane_shell", "window system: {}",
                                QGuiApplication::platformName().toStdString());
    return {};
}

const OpenGlSupport& opengl_support() {
    static const OpenGlSupport support = [] {
        OpenGlSupport probed = probe_opengl();
        corvana_runtime::log::info("zorvane_shell", "drawing {}: {}",
                                   probed.available ? "with OpenGL" : "without OpenGL",
                                   probed.description);
        return probed;
    }();
    return support;
}

bool platform_places_windows() {
    return !QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace zorvane_shell::qt
