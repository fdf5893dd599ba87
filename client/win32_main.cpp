// tellwick_client.exe: the resident receiver on Windows. No window while idle (a hidden main
// window takes the session's end); each text message is shown in a window of its own until
// the user presses OK.
#include <cstdlib>
#include <functional>
#include <memory>

#include "client/client_core.h"
#include "client/packet_handler.h"
#include "common/packet_pump.h"
#include "client/report_sender.h"
#include "client/start_up.h"
#include "client/win32_shell.h"
#include "common/diagnostics.h"
#include "common/events.h"
#include "common/platform/event_loop.h"

using namespace tw;

namespace {

// Test hooks only, as the Linux client has them.
client::CoreOptions coreOptions() {
    client::CoreOptions o;
    if (const char* v = std::getenv("TELLWICK_TEST_CONFIRM_AFTER_MS"); v && *v)
        o.autoConfirm = std::chrono::milliseconds(std::atoi(v));
    if (const char* v = std::getenv("TELLWICK_TEST_MINUTE_MS"); v && std::atoi(v) > 0)
        o.minuteInterval = std::chrono::milliseconds(std::atoi(v));
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    diag::setProgram(diag::kClientIdentity);
    const std::unique_ptr<client::Started> started = client::startUp(argc, argv);
    if (!started) return 0;

    // The hidden main window: the session's end, the timers and the reading thread's packets
    // reach the program through it.
    platform::EventLoop loop;
    if (!loop.ok()) return 0;
    client::PacketGate gate(started->trust);

    // Destroyed in reverse: the pump stops reading first, the report thread goes last.
    client::ReportSender reports;
    client::Reporter reporter(started->names, reports);
    if (started->trust.officeKey) reporter.setOfficeKey(*started->trust.officeKey);
    client::LastConfirmed last;
    client::Win32Shell shell(loop);
    client::ClientCore core(reporter, last, shell, coreOptions());
    shell.attach(core);
    loop.onEndOfSession([&core] { core.endSession(); });
    client::PacketHandler handler = client::handlerFor(
        core, started->config, reporter, last,
        [&loop](std::function<void()> task) { loop.post(std::move(task)); });
    if (!started->trust.allowFrom.empty() || started->trust.operatorKey) handler.setGate(&gate);
    net::PacketPump pump(*started->receiver,
                            [&handler](const std::vector<net::Received>& packets,
                                       client::Clock::time_point arrival) {
                                handler.handle(packets, arrival);
                            },
                            started->trust.operatorKey.has_value());

    diag::writeEventLog(kEventInformation, eventId(ClientEvent::Launched));
    pump.start();
    return loop.run();
}
