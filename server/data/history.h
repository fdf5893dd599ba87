#pragma once
// A mailing's outcome as the record keeps it (history_store.h), and the formats it is
// exported in: CSV for one mailing, and JSON lines for the whole record, the format of the
// older mailings.jsonl: one object per mailing with its clients, and after it one short
// update line per report that came after its summary.
#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <vector>

#include "server/data/clients.h"
#include "server/data/texts.h"

namespace tw::server {

struct MailingCounts {
    int confirmed = 0;
    int delivered = 0;
    int notDelivered = 0;  // failed, or without news when the waiting time ended
    int waiting = 0;       // no news yet while the waiting time runs
    int total = 0;
    void add(DeliveryState state);
    void remove(DeliveryState state);  // undoes add(state)
    bool operator==(const MailingCounts&) const = default;
};

struct MailingClient {
    MailingClient() = default;
    MailingClient(QString name_, QString address_, DeliveryState state_, QString reportTime_,
                  QDateTime lateAt_ = {})
        : name(std::move(name_)),
          address(std::move(address_)),
          state(state_),
          reportTime(std::move(reportTime_)),
          lateAt(std::move(lateAt_)) {}

    QString name;
    QString address;
    DeliveryState state = DeliveryState::None;  // the record's delivery state
    QString reportTime;      // "hh:mm:ss", empty without a report
    QDateTime lateAt;        // when a report after the summary set the state; else invalid
    // The MsgGUID it was sent, kept while its mailing goes on trying; empty otherwise.
    QString guid;
};

struct MailingRecord {
    QString rootId;
    QDateTime time;  // when it was sent, local time
    QString text;
    QString transport;                   // "TCP", "UDP" or "broadcast"
    std::vector<MailingClient> clients;  // the checked clients, in list order
    // Until when it goes on trying to reach the clients it has not reached (their GUIDs are
    // then kept with them); invalid when it does not.
    QDateTime tryingUntil;
    MailingCounts counts() const;
};

// A mailing's line in pieces, for writing one of any size as it is read: the head up to its
// clients, one client, and the end.
QByteArray mailingLineHead(const QString& rootId, const QDateTime& time, const QString& transport,
                           const QString& text, const MailingCounts& counts);
QByteArray mailingLineClient(const MailingClient& client);
inline constexpr char kMailingLineEnd[] = "]}\n";

// The line of a mailing, and the update line of a late report about its client number
// `ordinal` (0-based, in the order of MailingRecord::clients), each ending in a line feed.
QByteArray mailingLine(const MailingRecord& mailing);
QByteArray lateReportLine(const QString& rootId, int ordinal, const MailingClient& client,
                          const MailingCounts& counts);

// The words for a delivery state in the interface language ("Confirmed", "No news", ...).
QString stateWord(DeliveryState state, const InterfaceTexts& texts);

// The mailing as CSV (UTF-8, CR LF, a header row), one row per client. Fields that a
// spreadsheet would take for a formula are prefixed with an apostrophe: names come from the
// network.
QByteArray mailingCsv(const MailingRecord& mailing, const InterfaceTexts& texts);
// One field of a CSV row, quoted where it must be, with an apostrophe before what a
// spreadsheet would take for a formula.
QByteArray csvField(QString s);
// The same in pieces: the header row, and the row of one client.
QByteArray csvHeader(const InterfaceTexts& texts);
QByteArray csvRow(const MailingClient& client, const InterfaceTexts& texts);

}  // namespace tw::server
