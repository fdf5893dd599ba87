#pragma once
// The server's record of its mailings: history.sqlite in the working folder (SQLite, with a
// write-ahead log). Each mailing is written when its waiting time ends, with its recipients
// and their states and times; a report that comes later changes its recipient and is kept as
// a late report of its own. The older mailings.jsonl is read into it once and left in place.
//
// HistoryStore is the one writer. It writes on a thread of its own, in transactions, so the
// window and the engine only hand records over and never wait for the disk. A record that
// cannot be written now (the file is locked, the disk is full) is kept and written later; a
// file that cannot be used (cut, damaged, someone else's) is moved aside and a new one made;
// either is told to the operator once, and neither stops the server.
//
// HistoryReader reads it, on any thread, through a connection of its own: a page at a time,
// so that what it holds in memory does not grow with the record.
#include <QDateTime>
#include <QString>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "server/data/history.h"
#include "server/data/texts.h"

class QIODevice;

namespace tw::server {

inline constexpr char kHistoryDatabaseName[] = "history.sqlite";
inline constexpr char kOlderHistoryName[] = "mailings.jsonl";

// How much the record keeps. When a new mailing takes it beyond either bound, the oldest
// mailings are removed until it is within both again (the newest mailing always stays), and
// the record keeps the number removed and when, for the History window to tell.
struct HistoryLimits {
    std::int64_t keepMailings = 10'000;
    std::int64_t keepEntries = 20'000'000;  // recipients, added up over the mailings
};

class HistoryStore {
public:
    struct Options {
        std::filesystem::path database{kHistoryDatabaseName};
        std::filesystem::path olderHistory{kOlderHistoryName};  // read once when it exists
        HistoryLimits limits;
        const InterfaceTexts* texts = nullptr;  // the words of `tell`; English without
        // A message for the operator, called on the writer's thread.
        std::function<void(const QString& text)> tell;
    };

    explicit HistoryStore(Options options);
    // Writes everything handed over, then ends the writer; an import still running stops at
    // its last complete piece and goes on at the next start.
    ~HistoryStore();
    HistoryStore(const HistoryStore&) = delete;
    HistoryStore& operator=(const HistoryStore&) = delete;

    // Hand a record over; each returns at once, on any thread. A mailing whose tryingUntil is
    // valid is kept as still trying, with its recipients' GUIDs, until then.
    void recordMailing(MailingRecord mailing);
    void recordLateReport(const QString& rootId, int ordinal, const MailingClient& client,
                          const MailingCounts& counts);
    // The mailing of `rootId`, recorded before, goes on trying until `until`; `guids` are its
    // recipients' GUIDs in their order (empty: none).
    void recordOutstanding(const QString& rootId, const QDateTime& until,
                           std::vector<QString> guids);
    // The mailing of `rootId` tries no more: its GUIDs are forgotten, and the bounds may
    // remove it again.
    void endOutstanding(const QString& rootId);

    // Waits until everything handed over before the call is written or given up, and the
    // older history is read. False when `limit` passed first.
    bool flush(std::chrono::milliseconds limit);

    const std::filesystem::path& databaseFile() const;

    struct Status {
        bool importing = false;  // mailings.jsonl is being read
        int importPercent = 0;
        bool busy = false;  // records wait, or are being written or copied into the file
    };
    Status status() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// A mailing as the list of mailings shows it.
struct RecordedMailing {
    std::int64_t id = 0;
    QDateTime tryingUntil;  // while it goes on trying; invalid otherwise
    QString rootId;
    QDateTime time;     // sent
    QDateTime endedAt;  // its waiting time ended (invalid for imported mailings)
    QString transport;
    QString text;       // the list's line: at most 200 characters
    MailingCounts counts;
    std::int64_t clients = 0;  // recipients kept
};

// One mailing one client was sent, as that client's history shows it.
struct ClientMailing {
    std::int64_t mailing = 0;
    QString rootId;
    QDateTime time;
    QString transport;
    QString text;  // at most 200 characters
    MailingClient client;
};

class HistoryReader {
public:
    // `texts` words the reasons of error(); English without.
    explicit HistoryReader(std::filesystem::path database, const InterfaceTexts* texts = nullptr);
    ~HistoryReader();
    HistoryReader(const HistoryReader&) = delete;
    HistoryReader& operator=(const HistoryReader&) = delete;

    // Empty while the record reads; otherwise why not (the list then reads as empty). A record
    // that does not exist yet reads as an empty one.
    QString error() const { return error_; }

    std::int64_t mailingCount();
    // Mailings from position `first` on, newest first.
    std::vector<RecordedMailing> mailings(std::int64_t first, int count);
    std::optional<RecordedMailing> mailing(std::int64_t id);
    // The recipients of a mailing from position `first` on, in the order they were sent to.
    std::vector<MailingClient> clients(std::int64_t mailing, std::int64_t first, int count);
    // Every mailing the client at `address` was sent, newest first.
    std::vector<ClientMailing> clientHistory(const QString& address, std::int64_t first,
                                             int count);

    // The mailings still trying at `now`, oldest first, with their whole text, their
    // recipients (GUIDs included) and tryingUntil; the newest within `maxRecipients` in all.
    std::vector<MailingRecord> outstanding(const QDateTime& now, std::int64_t maxRecipients);
    // How many mailings the client at `address` was sent, and that history as CSV (UTF-8,
    // CR LF, a header row), newest first.
    std::int64_t clientHistoryCount(const QString& address);
    bool writeClientCsv(const QString& address, QIODevice& out, const InterfaceTexts& texts);

    // Mailings removed by the record's bounds so far, and when the last were.
    struct Pruned {
        std::int64_t mailings = 0;
        QDateTime last;
    };
    Pruned pruned();

    // A mailing's recipients as CSV (UTF-8, CR LF, a header row), written as they are read.
    bool writeCsv(std::int64_t mailing, QIODevice& out, const InterfaceTexts& texts);
    // The whole record in the format of mailings.jsonl, oldest first: each mailing's line as
    // its summary left it, followed by the updates of its late reports. `stop` ends it early
    // (false); `progress` hears the percentage done.
    bool writeJsonLines(QIODevice& out, const std::atomic<bool>& stop,
                        const std::function<void(int)>& progress = {});

private:
    bool ready();
    void fail();

    std::filesystem::path file_;
    const InterfaceTexts& texts_;
    struct Connection;
    std::unique_ptr<Connection> c_;
    QString error_;
};

}  // namespace tw::server
