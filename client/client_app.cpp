/*
 * Puts the client core on Qt. ClientApp acts as the core's ClientShell: window requests become one
 * MessageWindow, and the three timer kinds become single-shot QTimers whose timeouts go back to
 * ClientCore::timerFired(). Packets reach the core through the handler built in the constructor,
 * whose post step keeps core calls on this object's thread. Members are initialised in declaration
 * order, so reporter_, last_ and core_ exist before handler_ is made from them.
 */
#include "client/client_app.h"

#include <QCoreApplication>
#include <QThread>

#include "client/message_window.h"

namespace tw::client {

namespace {

QString toQString(const std::u16string& s) {
    return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

CoreOptions coreOptions(const MessageWindowOptions& o) {
    CoreOptions c;
    c.minuteInterval = o.minuteInterval;
    c.autoConfirm = o.autoConfirm;
    return c;
}

}  // namespace

ClientApp::ClientApp(const ClientConfig& config, ClientNames names, ReportSender& reports,
                     MessageWindowOptions options)
    : options_(options),
      reporter_(std::move(names), reports),
      core_(reporter_, last_, *this, coreOptions(options)),
      handler_(handlerFor(core_, config, reporter_, last_, [this](std::function<void()> task) {
          // On the object's own thread the task runs inside this call, before handle() returns;
          // from any other thread it is queued for the event loop.
          if (QThread::currentThread() == thread())
              task();
          else  // dropped with the client when it goes first
              QMetaObject::invokeMethod(this, std::move(task), Qt::QueuedConnection);
      })) {
    // Single-shot, so each start gives one timerFired(); the core rearms the minute timer itself,
    // counting from the arrival time.
    for (const Timer which : {Timer::Minute, Timer::Refused, Timer::AutoConfirm}) {
        timer(which).setSingleShot(true);
        connect(&timer(which), &QTimer::timeout, this, [this, which] { core_.timerFired(which); });
    }
}

ClientApp::~ClientApp() { delete window_; }

QTimer& ClientApp::timer(Timer which) {
    switch (which) {
        case Timer::Minute:
            return minuteTimer_;
        case Timer::Refused:
            return refusedTimer_;
        case Timer::AutoConfirm:
            break;
    }
    return autoConfirmTimer_;
}

void ClientApp::openMessageWindow(const std::u16string& text, const std::u16string& title) {
    window_ = new MessageWindow(toQString(text), toQString(title));
    connect(window_, &MessageWindow::confirmed, this, [this] { core_.confirmed(); });
    window_->show();
    window_->raise();
    window_->activateWindow();
    window_->armKeyGuard(options_.keyGuard);
}

void ClientApp::setMessageTitle(const std::u16string& title) {
    if (window_) window_->setWindowTitle(toQString(title));
}

void ClientApp::closeMessageWindow() {
    if (!window_) return;
    // The window goes at once; it is deleted once its click has been dealt with.
    MessageWindow* done = window_;
    // Clearing window_ first makes setMessageTitle() and a second close do nothing to the old
    // window. deleteLater() waits for the event loop because this may run inside that window's own
    // confirmed signal.
    window_ = nullptr;
    done->release();
    done->deleteLater();
}

void ClientApp::startTimer(Timer which, std::chrono::milliseconds after) {
    timer(which).start(after);
}

void ClientApp::stopTimer(Timer which) { timer(which).stop(); }

void ClientApp::quit() { QCoreApplication::exit(0); }

}  // namespace tw::client
