// The box of the Linux programs, drawn with Qt Widgets.
#include "common/platform/message_box.h"

#include <QApplication>
#include <QMessageBox>
#include <QThread>

namespace tw::platform {

namespace {

void showBox(const QString& title, const QString& text, BoxIcon icon) {
    QMessageBox box;
    box.setWindowTitle(title);
    // Box texts may carry names and texts from the network: never read them as markup.
    box.setTextFormat(Qt::PlainText);
    box.setText(text);
    switch (icon) {
        case BoxIcon::None:
            box.setIcon(QMessageBox::NoIcon);
            break;
        case BoxIcon::Error:
            box.setIcon(QMessageBox::Critical);
            break;
        case BoxIcon::Warning:
            box.setIcon(QMessageBox::Warning);
            break;
        case BoxIcon::Information:
            box.setIcon(QMessageBox::Information);
            break;
    }
    box.setStandardButtons(QMessageBox::Ok);
    box.exec();
}

}  // namespace

void displayMessageBox(const std::string& title, const std::string& text, BoxIcon icon) {
    // Without a widget application (a console start, an early failure) the standard-error
    // line is all there is.
    auto* app = qobject_cast<QApplication*>(QCoreApplication::instance());
    if (!app) return;
    const QString t = QString::fromStdString(title), x = QString::fromStdString(text);
    if (QThread::currentThread() == app->thread()) {
        showBox(t, x, icon);
    } else {
        // Widgets belong to the user-interface thread; a worker waits for the OK there.
        QMetaObject::invokeMethod(
            app, [&] { showBox(t, x, icon); }, Qt::BlockingQueuedConnection);
    }
}

}  // namespace tw::platform
