#include "zorvane_shell/message_box.hpp"

#include <cstdlib>
#include <string_view>

#include <QEventLoop>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QRasterWindow>
#include <QString>
#include <QTextOption>

#include "qt/gui_application.hpp"

namespace zorvane_shell::message_box {

namespace {

constexpr int margin = 20;
constexpr int text_width = 420;
constexpr int button_width = 88;
constexpr int button_height = 30;

// A plain window of our own: the text, and an OK button that Enter, Escape and a click press.
class ErrorWindow final : public QRasterWindow {
public:
    ErrorWindow(const QString& caption, const QString& text) : text_(text) {
        setTitle(caption);
        setFlag(Qt::Dialog);
        setFlag(Qt::WindowStaysOnTopHint);
        setModality(Qt::ApplicationModal);
        const QFontMetrics metrics(font_);
        const QRect text_bounds =
            metrics.boundingRect(QRect(0, 0, text_width, 10000), Qt::TextWordWrap, text_);
        text_height_ = text_bounds.height();
        const QSize size(text_width + 2 * margin,
                         text_height_ + 3 * margin + button_height);
        resize(size);
        setMinimumSize(size);
        setMaximumSize(size);
    }

    void run() {
        show();
        raise();
        requestActivate();
        loop_.exec();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(QRect(QPoint(0, 0), size()), QColor(250, 250, 250));
        painter.setFont(font_);
        painter.setPen(QColor(20, 20, 20));
        painter.drawText(QRect(margin, margin, text_width, text_height_), Qt::TextWordWrap, text_);
        painter.setPen(QColor(11, 110, 102));
        painter.setBrush(QColor(11, 110, 102));
        painter.drawRoundedRect(button_rect(), 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(button_rect(), Qt::AlignCenter, QStringLiteral("OK"));
    }
    void keyPressEvent(QKeyEvent* event) override {
        const int key = event->key();
        if (key == Qt::Key_Return || key == Qt::Key_Enter || key == Qt::Key_Escape ||
            key == Qt::Key_Space) {
            dismiss();
        }
    }
    void mouseReleaseEvent(QMouseEvent* event) override {
        if (button_rect().contains(event->position().toPoint())) dismiss();
    }
    bool event(QEvent* event) override {
        if (event->type() == QEvent::Close) loop_.quit();
        return QRasterWindow::event(event);
    }

private:
    QRect button_rect() const {
        return QRect(width() - margin - button_width, height() - margin - button_height,
                     button_width, button_height);
    }
    void dismiss() {
        hide();
        loop_.quit();
    }

    QString text_;
    QFont font_;
    int text_height_ = 0;
    QEventLoop loop_;
};

}  // namespace

bool can_show() {
    const char* platform = std::getenv("QT_QPA_PLATFORM");
    if (platform != nullptr) {
        const std::string_view name(platform);
        if (name == "offscreen" || name == "minimal") return false;
    }
    return qt::environment_set("DISPLAY") || qt::environment_set("WAYLAND_DISPLAY");
}

bool show_error(const std::string& caption, const std::string& text) {
    if (!can_show()) return false;
    if (!qt::ensure_gui_application()) return false;
    ErrorWindow window(QString::fromStdString(caption), QString::fromStdString(text));
    window.run();
    return true;
}

}  // namespace zorvane_shell::message_box
