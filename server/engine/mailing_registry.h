#pragma once
// The mailings whose reports still count: this session's last mailing, every mailing that goes
// on trying to reach the clients it has not reached, and the ones that stopped trying lately.
// Each keeps its own recipients, apart from the tree's records, so that a new mailing, a check
// or a scan (which reset or reload the records) loses none of them, and a report is matched
// against all of them. Guarded by the clients lock, like the records.
#include <QDateTime>
#include <QHash>
#include <QString>
#include <array>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "server/data/clients.h"
#include "server/data/history.h"
#include "server/engine/event_channel.h"
#include "server/engine/report_matcher.h"

namespace tw::server::engine {

// Names a tracked mailing for as long as the engine lives; 0 names none.
using MailingSerial = std::uint64_t;

// A MsgGUID as its 16 bytes. All zero: none (the records of a broadcast, a client never sent
// to).
struct Guid {
    std::array<std::uint8_t, 16> bytes{};
    bool empty() const;
    auto operator<=>(const Guid&) const = default;
};
// The 32 hex digits of the 8-4-4-4-12 text form, either case; nothing for anything else.
std::optional<Guid> parseGuid(QStringView text);
QString guidText(const Guid& guid);  // upper case, without braces, as the sender writes it

struct TrackedMailing {
    MailingSerial serial = 0;
    // Its root id, time, text and transport, and its recipients as they stand now.
    MailingRecord record;
    MailingCounts counts;     // of record.clients, kept as reports change them
    std::vector<Guid> guids;  // per recipient: the MsgGUID it was sent
    QString language;         // of its packet
    bool broadcast = false;   // one packet for all: reports are matched by address and names

    // A mailing of this session: where its recipients are in the list it was sent from.
    std::vector<int> positions;  // ascending
    std::uint64_t listGeneration = 0;
    // Its GUIDs are in the records, where its pass (still running) writes them; detach()
    // copies them over once no pass writes any more.
    bool attached = false;

    bool summaryWritten = false;  // its waiting time ended; what comes now is a late report
    QDateTime waitEnds;           // when the waiting time ends, or ended
    bool trying = false;          // repeats go on, until tryingUntil
    QDateTime tryingUntil;        // record.tryingUntil as chosen; kept when trying stops
    bool recorded = false;             // its summary went to the record
    bool outstandingRecorded = false;  // the record keeps it as trying (GUIDs, `outstanding`)
    bool resumed = false;              // read back from the record at start-up

    // Neither delivered nor confirmed.
    bool pending(std::size_t recipient) const;
    int pendingCount() const;

private:
    friend class MailingRegistry;
    std::vector<std::pair<Guid, std::uint32_t>> byGuid_;  // sorted; once detached
    QHash<QString, std::vector<std::uint32_t>> byName_;   // broadcast: upper-cased address
};

// A recipient a report is about.
struct Heard {
    TrackedMailing* mailing = nullptr;
    std::uint32_t recipient = 0;
};

class MailingRegistry {
public:
    // At most this many mailings and recipients (added up) are tracked; beyond either the
    // oldest that stopped trying go first, then the oldest still trying stop early. The newest
    // always stays, however large.
    struct Limits {
        std::size_t mailings = 64;
        std::size_t recipients = 1'048'576;
    };
    MailingRegistry();
    explicit MailingRegistry(Limits limits) : limits_(limits) {}

    // Why a mailing was let go to make room.
    struct LetGo {
        MailingSerial serial = 0;
        QString rootId;
        std::size_t recipients = 0;
        bool wasTrying = false;            // it stopped trying early
        bool outstandingRecorded = false;  // the record keeps it as trying
    };
    // Adds `m` as the newest (its serial is given here); the mailings let go for it are
    // appended to `letGo`.
    TrackedMailing& add(TrackedMailing m, std::vector<LetGo>& letGo);

    TrackedMailing* find(MailingSerial serial);
    const TrackedMailing* find(MailingSerial serial) const;
    // Oldest first.
    const std::deque<TrackedMailing>& mailings() const { return mailings_; }
    std::size_t recipients() const { return recipients_; }

    // The records of `list` no longer carry the mailing's GUIDs from now on (no pass writes
    // them, a reset or reload is coming): its recipients keep the ones they were sent. Those
    // never sent one get a fresh one when the mailing goes on trying, so that a repeat can
    // reach them and their report be matched.
    void detach(TrackedMailing& m, const ClientsList& list, std::uint64_t listGeneration);

    // The recipients a report is about: those of an attached mailing among the records the
    // report matched in the tree (`treeMatches`, in a list of `listGeneration`), those of the
    // others by their own GUIDs, or for a broadcast by address and names as the tree would.
    std::vector<Heard> match(const ReportKey& report, const std::vector<Match>& treeMatches,
                             std::uint64_t listGeneration);

    // Recipient `h` reported `state` at `reportTime` (hh:mm:ss). After the summary a change
    // is a late report: its entry as it stands now, with the mailing's counts.
    std::optional<LateReport> hear(const Heard& h, DeliveryState state, const QString& reportTime,
                                   const QDateTime& now);

    // The summary of `m`: its recipients' states as written.
    void summarise(TrackedMailing& m, const std::vector<MailingClient>& clients);

private:
    void index(TrackedMailing& m);

    Limits limits_;
    std::deque<TrackedMailing> mailings_;
    std::size_t recipients_ = 0;
    MailingSerial lastSerial_ = 0;
};

}  // namespace tw::server::engine
