#pragma once
// What the engine's workers tell its owner, and the one road it travels. A worker (a pass, the
// report listener, the scan's collector) posts an event from its own thread; the channel hands
// the events to the owner on the owner's thread, one at a time and in the order they were
// posted, and hands over nothing once it is closed. Workers only say what happened: what it
// means (a change of the engine's state, the words the operator reads, the signals to the
// window) is for the owner, the ServerEngine facade, to decide.
//
// A new kind of event is a struct below, added to WorkerEvent, and a handler of that struct
// in engine.cpp (ServerEngine::Impl::on); the facade does not build without it.
#include <QObject>
#include <QString>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "server/data/clients.h"
#include "server/data/history.h"

namespace tw::server::engine {

// Names one pass (of a mailing or of a probe) for as long as the engine lives; 0 names none.
using PassId = std::uint64_t;

// A mailing's pass has reached the `number`th of its `total` clients. A pass to many clients
// tells of its first and last client and, in between, of one at most every 25 ms.
struct PassProgress {
    PassId pass = 0;
    int number = 0;
    int total = 0;
};

// Tree items whose delivery state changed (a report, a failed attempt) and so their image.
struct ItemsChanged {
    std::vector<int> indices;
};

// A pass has ended and its thread is about to return. `completed`: it went through all of its
// clients (it was not stopped, and no scan replaced the list under it).
struct PassEnded {
    PassId pass = 0;
    bool completed = false;
};

// A report about a client of the last mailing that came after its summary was written: the
// client's entry as it stands now, and the mailing's counts with it.
struct LateReport {
    QString rootId;
    int ordinal = 0;  // the client's place in MailingRecord::clients
    MailingClient client;
    MailingCounts counts;
};
// The late reports of one round of the listener, in the order they were matched.
struct LateReports {
    std::vector<LateReport> reports;
};

// A new-clients scan has written its database (or could not) and, when it could, reloaded
// the clients list from it. Not posted when the window closes during the scan.
struct ScanFinished {
    bool saved = false;       // the new database replaced the old one
    bool backupKept = false;  // the old one is kept beside it as backupName
    bool copyFailed = false;  // not saved because no copy of the old one could be kept
    QString backupName;       // file name of the copy, e.g. "clients.xml.bak"
    LoadResult reload;        // when saved: how reading the new database went
};

// A round of repeats (the same message again to the clients that mailings still trying have
// not reached) is over and its thread is about to return.
struct RoundEnded {
    PassId round = 0;
    std::size_t sent = 0;         // packets handed to the network
    std::size_t unreachable = 0;  // TCP connects that failed, addresses that did not resolve
};

// The mailings the record keeps as still trying, read back at start-up: each with its
// recipients, their GUIDs and states, and when it stops trying. Oldest first.
struct OutstandingRead {
    std::vector<MailingRecord> mailings;
    QString error;  // why the record could not be read; empty when it could
};

using WorkerEvent = std::variant<PassProgress, ItemsChanged, PassEnded, LateReports, ScanFinished,
                                 RoundEnded, OutstandingRead>;

class EventChannel {
public:
    using Handler = std::function<void(WorkerEvent&)>;

    // Delivers to `handler` on the thread that makes the channel (the owner's thread).
    explicit EventChannel(Handler handler);
    EventChannel(const EventChannel&) = delete;
    EventChannel& operator=(const EventChannel&) = delete;
    ~EventChannel();

    // Any thread. The owner hears of it once its thread gets back to its event loop (or calls
    // deliverPending()); after close() the event is dropped.
    void post(WorkerEvent event);

    // The owner's thread: hands over, now, everything posted so far (and whatever the handler
    // itself causes to be posted meanwhile). The facade calls it before deciding anything that
    // depends on what the workers have done. Safe to call from within the handler.
    void deliverPending();

    // The owner's thread: whatever is still pending is dropped, and nothing is handed over
    // any more.
    void close();
    bool closed() const;

    // Tests: `tap` sees each event on the posting thread as it is posted, before the owner
    // does, and may hold the worker there to catch it at an exact step. Set before any worker
    // runs.
    using Tap = std::function<void(const WorkerEvent&)>;
    void setTap(Tap tap);

private:
    // Takes the next event to hand over, or nothing (and forgets the queued wake-up).
    std::optional<WorkerEvent> next();

    Handler handler_;
    Tap tap_;
    QObject anchor_;            // lives on the owner's thread; a wake-up still queued dies with it
    mutable std::mutex mutex_;  // held only to add or take one event
    std::deque<WorkerEvent> pending_;
    bool wakeQueued_ = false;  // a deliverPending() is on its way to the owner's event loop
    bool closed_ = false;
};

}  // namespace tw::server::engine
