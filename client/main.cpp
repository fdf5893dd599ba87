// tellwick_client: the resident receiver. No window while idle; each text message is shown
// in a window of its own until the user presses OK.
#include <QApplication>
#include <cstdlib>
#include <string>

#include "client/client_app.h"
#include "client/end_of_session.h"
#include "common/packet_pump.h"
#include "client/report_sender.h"
#include "client/start_up.h"
#include "common/diagnostics.h"
#include "common/events.h"

using namespace tw;

namespace {

client::MessageWindowOptions windowOptions() {
    client::MessageWindowOptions o;
    // Test hooks only: let tests that run without a keyboard confirm a message, and watch
    // the minute count without waiting for minutes.
    if (const char* v = std::getenv("TELLWICK_TEST_CONFIRM_AFTER_MS"); v && *v)
        o.autoConfirm = std::chrono::milliseconds(std::atoi(v));
    if (const char* v = std::getenv("TELLWICK_TEST_MINUTE_MS"); v && std::atoi(v) > 0)
        o.minuteInterval = std::chrono::milliseconds(std::atoi(v));
    return o;
}

// On a Wayland desktop a window cannot ask to stay above the others; through XWayland it can,
// and the X window managers of the large desktops honour it (weston's does not). So when
// both displays are there and the user has not picked a platform, X11 comes first, Wayland
// only when the X server cannot be reached.
void preferX11OnWayland() {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM") &&
        !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") && !qEnvironmentVariableIsEmpty("DISPLAY"))
        qputenv("QT_QPA_PLATFORM", "xcb;wayland");
}

}  // namespace

int main(int argc, char** argv) {
    preferX11OnWayland();
    QApplication app(argc, argv);
    // The client has no window while idle; closing a message window must not end it.
    app.setQuitOnLastWindowClosed(false);
    diag::setProgram(diag::kClientIdentity);

    const std::unique_ptr<client::Started> started = client::startUp(argc, argv);
    if (!started) return 0;
    client::PacketGate gate(started->trust);

    // Destroyed in reverse: the pump stops reading first, the report thread goes last.
    client::ReportSender reports;
    client::ClientApp client(started->config, started->names, reports, windowOptions());
    if (started->trust.officeKey) client.setOfficeKey(*started->trust.officeKey);
    client::EndOfSessionWatcher endOfSession;
    QObject::connect(&endOfSession, &client::EndOfSessionWatcher::requested, &client,
                     &client::ClientApp::endSession);
    if (!started->trust.allowFrom.empty() || started->trust.operatorKey)
        client.handler().setGate(&gate);
    net::PacketPump pump(*started->receiver,
                            [&client](const std::vector<net::Received>& packets,
                                      client::Clock::time_point arrival) {
                                client.handler().handle(packets, arrival);
                            },
                            started->trust.operatorKey.has_value());

    diag::writeEventLog(kEventInformation, eventId(ClientEvent::Launched));
    pump.start();
    return app.exec();
}
