#pragma once
// The Linux client's shell around the client core: the message window in Qt Widgets, the
// core's timers on Qt's event loop, and the packet handler that hands texts over to it.
#include <QObject>
#include <QTimer>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "client/client_core.h"

namespace tw::client {

class MessageWindow;

struct MessageWindowOptions {
    std::chrono::milliseconds minuteInterval{60000};
    std::chrono::milliseconds keyGuard = KeyGuard::kDefault;
    // Test hook: press OK by itself this long after the window is up.
    std::optional<std::chrono::milliseconds> autoConfirm;
};

class ClientApp : public QObject, private ClientShell {
    Q_OBJECT
public:
    static constexpr std::size_t kMaxWaiting = ClientCore::kMaxWaiting;
    static constexpr std::chrono::milliseconds kTcpReadLimit = ClientCore::kTcpReadLimit;

    ClientApp(const ClientConfig& config, ClientNames names, ReportSender& reports,
              MessageWindowOptions options = {});
    ~ClientApp() override;

    // Packets as the network delivered them, in order, all taken at `arrival`. From the
    // receiving thread texts reach the window through the event loop; on the window's own
    // thread they go there at once.
    void handlePackets(const std::vector<net::Received>& packets, Clock::time_point arrival) {
        handler_.handle(packets, arrival);
    }
    PacketHandler& handler() { return handler_; }
    // Before packets come: every report carries a MAC under this office key.
    void setOfficeKey(auth::Key key) { reporter_.setOfficeKey(std::move(key)); }
    void noteRefused(std::size_t count, const std::string& lastPeer, const std::string& lastReason) {
        core_.noteRefused(count, lastPeer, lastReason);
    }
    // Event 103, then the event loop ends and the program exits with 0.
    void endSession() { core_.endSession(); }

    const std::u16string& lastConfirmedRootId() const { return core_.lastConfirmedRootId(); }
    std::size_t waitingCount() const { return core_.waitingCount(); }
    // The window on screen, if any.
    MessageWindow* window() const { return window_; }

private:
    void openMessageWindow(const std::u16string& text, const std::u16string& title) override;
    void setMessageTitle(const std::u16string& title) override;
    void closeMessageWindow() override;
    void startTimer(Timer timer, std::chrono::milliseconds after) override;
    void stopTimer(Timer timer) override;
    void quit() override;
    QTimer& timer(Timer which);

    MessageWindowOptions options_;
    QTimer minuteTimer_, refusedTimer_, autoConfirmTimer_;
    MessageWindow* window_ = nullptr;
    Reporter reporter_;
    LastConfirmed last_;
    ClientCore core_;
    PacketHandler handler_;
};

}  // namespace tw::client
