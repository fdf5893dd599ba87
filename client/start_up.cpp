/*
 * startUp runs the client's start-up steps one by one, filling a Started as it goes, and returns
 * it only once every step has worked. Each fatal step shows its box through fail and returns
 * nullptr. The order carries dependencies: the debug log is switched on before the first debugLog
 * call, the config is read before the event log switch and the trust are taken from it, and the
 * socket library is started before the listener is opened.
 */
#include "client/start_up.h"

#include <filesystem>
#include <string>

#include "client/client_core.h"
#include "common/diagnostics.h"
#include "common/event_source.h"
#include "common/platform/host_names.h"
#include "common/platform/message_box.h"
#include "common/platform/network.h"

namespace tw::client {

namespace {

// The box is always shown; the debug line is written only when one is given.
void fail(const std::string& text, const std::string& debugLine = {}) {
    platform::showMessageBox("Error!", text);
    if (!debugLine.empty()) diag::debugLog(debugLine);
}

}  // namespace

std::unique_ptr<Started> startUp(int argc, char** argv) {
    auto s = std::make_unique<Started>();
    // The single-instance check comes before the debug log is set up, so a second copy ends
    // without writing any debug line.
    if (s->instance.acquire("Tellwick Client") == platform::SingleInstance::Result::AlreadyRunning) {
        platform::showMessageBox("Stop", "The client is already running. Terminating...");
        return nullptr;
    }

    diag::initDebugLog(argc, argv);

    diag::debugLog("Config reading...");
    s->config = readClientConfig(std::filesystem::current_path() / "cln_config.ini");
    // Set straight after reading the config, so the event log switch holds for every later step.
    diag::setEventLogSwitch(s->config.useEventLogger);
    // A key that cannot be used stops the client: receiving unsigned instead would look like
    // protection and be none.
    TrustResult trust = loadTrust(s->config);
    // On failure, trust.error already names the file and the fault; it is shown as it is and
    // logged with an "ERROR: " prefix.
    if (!trust.trust) {
        fail(trust.error, "ERROR: " + trust.error);
        return nullptr;
    }
    s->trust = std::move(*trust.trust);

    // Shows "Error!" and ends with 0 when the event source cannot be registered.
    if (s->config.useEventLogger == 1) diag::registerClientEventSourceOrExit();

    diag::debugLog("Network connections initializing...");
    if (!platform::startNetwork()) {
        fail("Can't init TCP/IP stack.", "ERROR: Can't init TCP/IP stack.");
        return nullptr;
    }
    diag::debugLog("Creating udp-listener...");
    // The gate is built here only to learn how many bytes the receiver must read per packet; with
    // an operator key that includes the signature trailer.
    const PacketGate gate(s->trust);
    s->receiver = std::make_unique<net::PacketReceiver>(gate.readSize(), ClientCore::kTcpReadLimit);
    if (!s->receiver->open(s->config.portListen)) {
        const std::string port = std::to_string(s->config.portListen);
        // The UDP port is taken first, and only when that worked the TCP port is tried.
        const bool tcp = s->receiver->refusedHalf() == Transport::Tcp;
        // A refused TCP half means the UDP half opened, so the TCP step's debug line is written
        // before the error, just as on success.
        if (tcp) diag::debugLog("Creating tcp-listener...");
        const std::string text =
            std::string("Can't open ") + (tcp ? "tcp" : "udp") + "-port " + port + ". Already busy?";
        fail(text, "ERROR: " + text);
        return nullptr;
    }
    // Reached only when both halves opened.
    diag::debugLog("Creating tcp-listener...");

    const std::optional<std::string> fqdn = platform::fqdnName();
    if (!fqdn) {
        fail("Some problems with ws2_32.dll were encountered.",
             "ERROR: Some problems With ws2_32.dll were encountered.");
        return nullptr;
    }
    // The FQDN is checked first because only it can fail; the NetBIOS name is taken as returned.
    s->names = ClientNames{platform::netbiosName(), *fqdn};
    diag::debugLog("NameNETBIOS = " + s->names.netbios);
    diag::debugLog("NameFQDN = " + s->names.fqdn);
    return s;
}

}  // namespace tw::client
