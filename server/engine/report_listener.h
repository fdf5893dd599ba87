#pragma once
// The report listener: one thread drains the report port over UDP and TCP and does nothing
// else, so that a burst of reports never overflows the system's buffer; a second one behind it
// judges the reports (report_gate.h), matches delivery, confirmation and check reports to
// client records, and hands presence answers to the scanner, the senders taking turns. What
// the reports changed goes to the facade through the core's event channel.
#include <QString>
#include <cstddef>
#include <memory>
#include <optional>
#include <vector>

#include "common/auth.h"
#include "common/net_async.h"
#include "common/packet_pump.h"
#include "common/packets.h"
#include "server/data/clients.h"
#include "server/engine/event_channel.h"
#include "server/engine/report_gate.h"
#include "server/engine/report_matcher.h"

namespace tw::server::engine {

struct Core;

class ReportListener {
public:
    struct Options {
        std::size_t replayMemory = std::size_t{1} << 20;  // nonces remembered at most
        int receiveBuffer = net::PacketReceiver::kReceiveBufferBytes;  // asked of the system
    };

    explicit ReportListener(Core& core);
    ~ReportListener();

    // UDP first; when it fails the TCP port is not tried. False when either is unavailable
    // (refusedHalf() says which).
    bool open(int port, const Options& options);
    Transport refusedHalf() const;
    // The UDP buffer the system granted, in bytes as it counts them; 0 when it cannot say.
    int receiveBufferBytes() const;
    void start();
    // Returns when both threads have ended; reports not yet judged are dropped.
    void stop();
    bool running() const { return pump_ != nullptr; }

    // Handles one round of received reports as the judging thread does: admit(), apply(),
    // then the debug lines and the events. Public so that the matching benchmark measures the
    // real path.
    void handle(const std::vector<net::Received>& batch);

private:
    // A report that may change something: what matching needs, read from its bytes; a
    // presence answer also as the record the scanner takes.
    struct Admitted {
        ReportKey key;
        std::optional<ReportPacket> presence;
    };
    struct Admission {
        std::vector<Admitted> reports;
        std::vector<QString> rejected;  // a debug line for each report refused
    };
    // What one round changed, gathered under the clients lock and told after it.
    struct Applied {
        std::vector<int> changed;  // tree items whose image changed, ascending, each once
        std::vector<LateReport> late;
        // The debug lines of the matches; report n's lines start at firstMatchLine[n].
        std::vector<QString> matchLines;
        std::vector<std::size_t> firstMatchLine;
    };

    // Without the lock: with an office key, each report passes the gate or changes no record
    // and reaches no scan; the others are read for matching.
    Admission admit(const std::vector<net::Received>& batch);
    // Under the clients lock: presence answers go to a running scan; other reports set the
    // state and time of the records they match.
    Applied apply(const std::vector<Admitted>& reports, bool broadcast, bool debug);
    // Without the lock: a slow disk must not hold up the sender or the window.
    static void writeDebugLines(const Admission& admission, const Applied& applied);

    Core& core_;
    Transport refused_ = Transport::Udp;
    std::unique_ptr<net::PacketReceiver> receiver_;
    std::unique_ptr<ReportGate> gate_;  // used by the judging thread only
    std::vector<Match> matches_;        // one report's matches, reused under the clients lock
    std::unique_ptr<net::PacketPump> pump_;  // last: it stops before what it uses goes
};

}  // namespace tw::server::engine
