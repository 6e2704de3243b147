#include <gtest/gtest.h>

#include <memory>

#include <QGuiApplication>
#include <QtGlobal>

#include "gui_application.hpp"

namespace {
std::unique_ptr<QGuiApplication> application;
}

void end_gui_application() {
    application.reset();
}

// The window shell renders the icon inside a running QGuiApplication; the tests do the same,
// headless.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    application = std::make_unique<QGuiApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    application.reset();
    return result;
}
