#pragma once
// The report listener: one thread that watches the report port over UDP and TCP, matches
// delivery, confirmation and check reports to client records, and hands presence answers to
// the scanner. What the reports changed goes to the facade through the core's event channel.
#include <QString>
#include <cstddef>
#include <optional>
#include <vector>

#include "common/auth.h"
#include "common/net_async.h"
#include "common/packets.h"
#include "server/data/clients.h"
#include "server/engine/event_channel.h"
#include "server/engine/report_matcher.h"
#include "server/engine/worker.h"

namespace tw::server::engine {

struct Core;

class ReportListener {
public:
    explicit ReportListener(Core& core);
    ~ReportListener();

    // UDP first; when it fails the TCP port is not tried. False when either is unavailable.
    bool open(int port);
    void start();
    void stop();  // returns when the thread has ended
    bool running() const { return thread_.running(); }

    // Handles one round of received reports as the thread does: admit(), apply(), then the
    // debug lines and the events. Public so that the matching benchmark measures the real path.
    void handle(std::vector<net::Received>& batch);

private:
    // A report that may change something: its record parsed, with what matching needs.
    struct Admitted {
        ReportPacket report;
        ReportKey key;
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

    void run();
    // Without the lock: with an office key, each report's MAC, time stamp and nonce are
    // checked, and one that fails changes no record and reaches no scan; the others are parsed.
    Admission admit(std::vector<net::Received>& batch);
    // Under the clients lock: presence answers go to a running scan; other reports set the
    // state and time of the records they match.
    Applied apply(const std::vector<Admitted>& reports, bool broadcast, bool debug);
    // Without the lock: a slow disk must not hold up the sender or the window.
    static void writeDebugLines(const Admission& admission, const Applied& applied);

    Core& core_;
    net::PacketReceiver receiver_;
    auth::ReplayGuard replayGuard_;  // used by the thread that handles the reports only
    Worker thread_;                  // last: it stops and ends before the receiver goes
};

}  // namespace tw::server::engine
