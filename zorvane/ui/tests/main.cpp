#include <gtest/gtest.h>

#include <memory>

#include <QGuiApplication>
#include <QtGlobal>

// The toolkit's Qt side (text, pictures, the accessibility bridge) works inside a running
// QGuiApplication; the tests run one, headless.
int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    auto application = std::make_unique<QGuiApplication>(argc, argv);
    const int result = RUN_ALL_TESTS();
    application.reset();
    return result;
}
