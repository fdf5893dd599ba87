/*
 * Keeps the mailing history in an SQLite file that a single background thread writes, while
 * HistoryReader opens its own connections to read it. Callers of HistoryStore turn each record
 * into a Job and push it onto a queue guarded by `lock`. The writer thread in run() opens and
 * checks the file, writes every queued job in one transaction, prunes the oldest mailings beyond
 * the limits, and imports the older mailings.jsonl in short slices through HistoryLinesReader and
 * ImportSink whenever the queue is empty. The counters `handed` and `settled`, together with
 * `importSettled`, let flush() wait until every record handed so far has been written or given up.
 */
#include "server/data/history_store.h"

#include <QFile>
#include <QHash>
#include <QIODevice>
#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "common/diagnostics.h"
#include "common/platform/fault_report.h"
#include "server/data/history_lines.h"
#include "server/data/sqlite_db.h"

namespace tw::server {

namespace fs = std::filesystem;

namespace {

// "TWLH" in the file's header: what tells our record from any other SQLite file.
constexpr std::int64_t kApplicationId = 0x54574C48;
constexpr std::int64_t kSchemaVersion = 1;

// Times are seconds since 1970 (UTC). `seq` orders the mailings: the lines of mailings.jsonl
// get negative numbers by their place in the file, the mailings of the server positive ones
// as they come, so that an import resumed at a later start still sorts before them.
constexpr char kSchema[] = R"sql(
CREATE TABLE mailings(
    id INTEGER PRIMARY KEY,
    seq INTEGER NOT NULL,
    root_id TEXT NOT NULL,
    sent_at INTEGER,
    ended_at INTEGER,
    transport TEXT NOT NULL,
    text TEXT NOT NULL,
    confirmed INTEGER NOT NULL,
    delivered INTEGER NOT NULL,
    not_delivered INTEGER NOT NULL,
    waiting INTEGER NOT NULL,
    total INTEGER NOT NULL,
    clients INTEGER NOT NULL DEFAULT 0
);
CREATE INDEX mailings_in_order ON mailings(seq);
CREATE INDEX mailings_by_root ON mailings(root_id, seq);
CREATE TABLE clients(
    id INTEGER PRIMARY KEY,
    name TEXT NOT NULL,
    address TEXT NOT NULL,
    UNIQUE(address, name)
);
CREATE TABLE recipients(
    mailing INTEGER NOT NULL,
    ordinal INTEGER NOT NULL,
    client INTEGER NOT NULL,
    state INTEGER NOT NULL,
    report_time TEXT NOT NULL,
    late_at INTEGER,
    guid TEXT,
    PRIMARY KEY(mailing, ordinal)
) WITHOUT ROWID;
CREATE INDEX recipients_by_client ON recipients(client, mailing, state, report_time, late_at);
CREATE TABLE late_reports(
    id INTEGER PRIMARY KEY,
    mailing INTEGER NOT NULL,
    ordinal INTEGER NOT NULL,
    name TEXT NOT NULL,
    address TEXT NOT NULL,
    state INTEGER NOT NULL,
    report_time TEXT NOT NULL,
    received_at INTEGER,
    previous_state INTEGER,
    previous_time TEXT
);
CREATE INDEX late_reports_of_mailing ON late_reports(mailing, id);
CREATE TABLE outstanding(
    mailing INTEGER PRIMARY KEY,
    valid_until INTEGER NOT NULL,
    next_round INTEGER
);
CREATE TABLE meta(key TEXT PRIMARY KEY, value) WITHOUT ROWID;
)sql";
// A client (name and address) is stored once and named by its number, so that each recipient
// is a few bytes and a new client's entries in `recipients_by_client` are appended at its end.
// One client's history reads that index alone: it holds every column the history shows, so
// the client's rows need not be fetched one page each from the mailings they are in.
// `recipients.guid` (the MsgGUID a recipient was sent) and `outstanding` (mailings still
// being delivered past their waiting time, until `valid_until`) are kept for the repeats of
// undelivered mailings; a mailing in `outstanding` is never pruned.

// Reports and imports never wait long for the lock; a reader in the window waits less.
constexpr int kWriterBusyMs = 2000;
// The busy wait of each HistoryReader connection opened in ready(). The writer's own connection
// gets kWriterBusyMs.
constexpr int kReaderBusyMs = 200;
// An import gives way to the records of this session after about this long.
constexpr auto kImportSlice = std::chrono::milliseconds(250);
// How long waitForRetry sleeps after the file was locked or could not be written. A stop cuts it
// short; new records do not.
constexpr auto kRetryAfter = std::chrono::seconds(2);
// Records kept while the file cannot be written; beyond this the oldest are given up.
constexpr std::size_t kMaxWaitingRecords = 4096;

// The source of sent-side times: ended_at of live mailings, received_at of late reports,
// pruned_at, and the expiry test in dropExpired.
std::int64_t nowSecs() { return QDateTime::currentSecsSinceEpoch(); }

// An invalid time becomes an empty optional, which binds as NULL in sent_at; timeOf turns NULL
// back into an invalid QDateTime.
std::optional<std::int64_t> secsOf(const QDateTime& t) {
    if (!t.isValid()) return std::nullopt;
    return t.toSecsSinceEpoch();
}

// In UTC: turning ten thousand times into local ones costs more than reading them; whoever
// shows one turns it.
QDateTime timeOf(const sql::Statement& s, int column) {
    // A NULL column gives an invalid QDateTime, so a missing time survives the round trip through
    // secsOf.
    return s.isNull(column) ? QDateTime()
                            : QDateTime::fromSecsSinceEpoch(s.integer(column), Qt::UTC);
}

// Every line goes to the debug log with the same prefix, so the store's lines can be told from the
// others.
void debugLine(const QString& line) {
    tw::diag::debugLog((QStringLiteral("HISTORY: ") + line).toStdU16String());
}

// Converts through the path's narrow string; the same text is used for messages and for QFile.
QString pathText(const fs::path& p) { return QString::fromStdString(p.string()); }

// What the first 100 bytes of the file say before SQLite reads it.
enum class Header { Empty, Sound, Cut, NotSqlite };

// The file is judged here before SQLite sees it. When it cannot be opened, Sound is returned so
// the open error comes from SQLite. A zero-byte file is Empty, which callers treat like Sound, so
// SQLite can build the schema in it.
Header readHeader(const fs::path& file) {
    QFile f(pathText(file));
    if (!f.open(QIODevice::ReadOnly)) return Header::Sound;  // SQLite will say why
    const qint64 size = f.size();
    if (size == 0) return Header::Empty;
    // Up to the 100 header bytes. Fewer means the file is shorter than an SQLite header.
    const QByteArray h = f.read(100);
    static constexpr char kMagic[] = "SQLite format 3";
    // The 16 bytes compared include the terminating NUL of kMagic. A shorter file whose bytes are
    // a prefix of the magic (for example the 10 bytes "SQLite for") counts as Cut; anything else
    // that differs is NotSqlite.
    if (h.size() < 16 || std::memcmp(h.constData(), kMagic, 16) != 0)
        return h.size() < 16 && QByteArray(kMagic, 16).startsWith(h) ? Header::Cut
                                                                      : Header::NotSqlite;
    // The whole magic is present but part of the header is missing, so the file lost its end.
    if (h.size() < 100) return Header::Cut;
    // Reads `n` bytes big-endian from offset `at`. For example, the bytes 0x10 0x00 at offset 16
    // give 4096.
    const auto u = [&](int at, int n) {
        std::uint32_t v = 0;
        for (int i = 0; i < n; ++i) v = (v << 8) | static_cast<std::uint8_t>(h[at + i]);
        return v;
    };
    // The page size field is two bytes at offset 16. The value 1 stands for 65536, which does not
    // fit in two bytes.
    const std::uint32_t pageSize = u(16, 2) == 1 ? 65536 : u(16, 2);
    // The page count is valid when the file's change counter matches the version it was
    // written with; then a shorter file lost its end.
    if (u(24, 4) == u(92, 4) && pageSize >= 512) {
        // Page count at offset 28. For example, 10 pages of 4096 bytes need 40960 bytes, so a
        // 30000-byte file is Cut. The pageSize >= 512 test keeps a zero or garbage size from
        // passing.
        const auto pages = static_cast<qint64>(u(28, 4));
        if (pages * pageSize > size) return Header::Cut;
    }
    // When the change counter and the version-valid-for field differ, the page count cannot be
    // relied on, and the size goes unchecked.
    return Header::Sound;
}

// One unit handed from a caller's thread to the writer. `kind` decides which fields count: Mailing
// uses `mailing`; Late uses rootId, ordinal, client, counts and receivedAt; Outstanding uses
// rootId, mailing.tryingUntil and the GUIDs in mailing.clients; EndOutstanding uses rootId alone.
struct Job {
    enum class Kind : std::uint8_t { Mailing, Late, Outstanding, EndOutstanding } kind =
        Kind::Mailing;
    MailingRecord mailing;  // Outstanding: its tryingUntil and the GUIDs of its clients
    QString rootId;
    int ordinal = 0;
    MailingClient client;
    MailingCounts counts;
    std::int64_t receivedAt = 0;
};

// Everything the writer prepares once per connection.
struct Writes {
    // All statements are prepared once on the connection and then reset and rebound at each use.
    // `oldest` yields at most 256 of the oldest mailings that are not in `outstanding`, which is
    // why prune works in batches. closeDb drops this object before it closes the database.
    explicit Writes(sql::Database& db)
        : mailing(db,
                  "INSERT INTO mailings(seq, root_id, sent_at, ended_at, transport, text, "
                  "confirmed, delivered, not_delivered, waiting, total, clients) "
                  "VALUES(?,?,?,?,?,?,?,?,?,?,?,?)"),
          recipient(db,
                    "INSERT INTO recipients(mailing, ordinal, client, state, report_time, guid) "
                    "VALUES(?,?,?,?,?,?)"),
          setGuid(db, "UPDATE recipients SET guid = ? WHERE mailing = ? AND ordinal = ?"),
          dropGuids(db, "UPDATE recipients SET guid = NULL WHERE mailing = ?"),
          addOutstanding(db,
                         "INSERT OR REPLACE INTO outstanding(mailing, valid_until) VALUES(?, ?)"),
          dropOutstanding(db, "DELETE FROM outstanding WHERE mailing = ?"),
          findClient(db, "SELECT id FROM clients WHERE address = ? AND name = ?"),
          addClient(db, "INSERT INTO clients(name, address) VALUES(?, ?)"),
          clientsOf(db, "UPDATE mailings SET clients = ? WHERE id = ?"),
          latestLive(db,
                     "SELECT id FROM mailings WHERE root_id = ? ORDER BY seq DESC, id DESC "
                     "LIMIT 1"),
          latestImported(db,
                         "SELECT id FROM mailings WHERE root_id = ? AND seq < 0 "
                         "ORDER BY seq DESC, id DESC LIMIT 1"),
          recipientState(db,
                         "SELECT state, report_time FROM recipients WHERE mailing = ? AND "
                         "ordinal = ?"),
          setRecipient(db,
                       "UPDATE recipients SET client = ?, state = ?, report_time = ?, "
                       "late_at = ? WHERE mailing = ? AND ordinal = ?"),
          late(db,
               "INSERT INTO late_reports(mailing, ordinal, name, address, state, report_time, "
               "received_at, previous_state, previous_time) VALUES(?,?,?,?,?,?,?,?,?)"),
          setCounts(db,
                    "UPDATE mailings SET confirmed = ?, delivered = ?, not_delivered = ?, "
                    "waiting = ?, total = ? WHERE id = ?"),
          setMeta(db, "INSERT OR REPLACE INTO meta(key, value) VALUES(?, ?)"),
          oldest(db,
                 "SELECT id, clients FROM mailings WHERE id NOT IN (SELECT mailing FROM "
                 "outstanding) ORDER BY seq, id LIMIT 256"),
          dropRecipients(db, "DELETE FROM recipients WHERE mailing = ?"),
          dropLate(db, "DELETE FROM late_reports WHERE mailing = ?"),
          dropMailing(db, "DELETE FROM mailings WHERE id = ?") {}

    // Checks all 20 statements. ensureOpen treats any one that failed to prepare as a failure to
    // open.
    bool ok() const {
        for (const sql::Statement* s :
             {&mailing, &recipient, &setGuid, &dropGuids, &addOutstanding, &dropOutstanding, &findClient, &addClient, &clientsOf, &latestLive, &latestImported, &recipientState,
              &setRecipient, &late, &setCounts, &setMeta, &oldest, &dropRecipients, &dropLate,
              &dropMailing})
            if (!s->ok()) return false;
        return true;
    }

    // Declared in the same order as the initializer list, which is the order C++ constructs them
    // in.
    sql::Statement mailing, recipient, setGuid, dropGuids, addOutstanding, dropOutstanding, findClient, addClient, clientsOf, latestLive, latestImported, recipientState,
        setRecipient, late, setCounts, setMeta, oldest, dropRecipients, dropLate, dropMailing;
};

// Built once on first use. Both the store and the reader fall back to it when they are given no
// texts.
const InterfaceTexts& englishTexts() {
    static const InterfaceTexts texts = [] {
        InterfaceTexts t;
        t.setLanguage(QStringLiteral("EN"), 47128, nullptr);
        return t;
    }();
    return texts;
}

}  // namespace

// The fields under `lock` are shared with the callers' threads. The rest belongs to the writer
// thread, apart from the constructor and the atomics read by status().
struct HistoryStore::Impl {
    // Fills in the English texts, so texts() can always dereference opt.texts.
    explicit Impl(Options o) : opt(std::move(o)) {
        if (!opt.texts) opt.texts = &englishTexts();
    }

    Options opt;

    // Shared with the threads that hand records over.
    mutable std::mutex lock;
    std::condition_variable wake;  // a record came, or the end
    std::condition_variable idle;  // records were written or given up
    std::deque<Job> queue;
    // `handed` counts the jobs given to hand(); `settled` counts jobs written, dropped beyond the
    // bound, or given up. flush() waits for `settled` to reach the value `handed` had when it was
    // called.
    std::uint64_t handed = 0, settled = 0;
    bool stopping = false;
    bool importSettled = false;  // the older history is read, or there is none to read
    // Read by status(). importPercent runs from 0 to 100, and stays at 99 at most until the import
    // is done.
    std::atomic<bool> importing{false};
    std::atomic<int> importPercent{0};
    // Starts true, so status() reports work until the thread first idles in waitForJobs.
    std::atomic<bool> busy{true};  // anything but waiting for records

    // The writer's own.
    sql::Database db;
    std::unique_ptr<Writes> w;
    // `mailings` and `entries` mirror count(*) and sum(clients) of the mailings table, so prune
    // can decide without a query. `nextSeq` is one past the largest positive seq.
    std::int64_t mailings = 0, entries = 0, nextSeq = 1;
    bool unusable = false;  // could be neither used nor moved aside
    // The last trouble told, so the same one is not told again at every retry. It goes back to
    // None after a successful open or write.
    enum class Trouble : std::uint8_t { None, Locked, CantWrite } told = Trouble::None;
    // Stays Unknown until readImportState runs at the first successful open.
    enum class Import : std::uint8_t { Unknown, Pending, Done } import = Import::Unknown;
    // importOffset is the byte of olderHistory where the next piece begins. importSize is the
    // file's size when the import began, kept in meta as older_size so that seq numbers stay the
    // same across resumes.
    std::int64_t importOffset = 0, importSize = 0;

    std::thread thread;

    // Valid because the constructor filled in opt.texts.
    const InterfaceTexts& texts() const { return *opt.texts; }

    // Goes both to the debug log and, when given, to the caller's callback.
    void tell(const QString& text) {
        debugLine(text);
        if (opt.tell) opt.tell(text);
    }

    // Told only when the kind changes, so a file that stays locked is reported once and not at
    // every retry.
    void trouble(Trouble kind) {
        if (told == kind) return;
        told = kind;
        const QString file = pathText(opt.database);
        tell(kind == Trouble::Locked
                 ? texts()[Text::HistoryLocked].arg(file)
                 : texts()[Text::CantWriteHistory].arg(file, db.lastError()));
    }

    // ---- the file ----

    void closeDb() {
        // The statements go before the connection closes. The cached client numbers may not match
        // the file that is opened next.
        w.reset();
        db.close();
        clientIds.clear();
    }

    // Client numbers by address and name, so that a mailing to the same office asks the file
    // once per client at most. Cleared with every rollback, which may take new numbers back.
    QHash<QString, std::int64_t> clientIds;
    // When the cache reaches this size it is cleared whole, rather than losing single entries.
    static constexpr qsizetype kMaxClientIds = 1'000'000;

    // The key joins address and name with a NUL character, so ("a", "bc") and ("ab", "c") give
    // different keys. The cache is checked first, then the SELECT, then an INSERT. Returns nullopt
    // when a statement fails. It runs inside the writer's open transaction, so a new number lasts
    // only if that transaction commits.
    std::optional<std::int64_t> clientId(const QString& name, const QString& address) {
        QString key;
        key.reserve(address.size() + 1 + name.size());
        key += address;
        key += QChar(0);
        key += name;
        if (const auto it = clientIds.constFind(key); it != clientIds.constEnd()) return *it;
        auto& find = w->findClient.reset().bind(1, address).bind(2, name);
        std::int64_t id = 0;
        if (find.next()) {
            id = find.integer(0);
        } else {
            // failed() tells a query error apart from no matching row; only the latter leads to
            // the INSERT.
            if (find.failed() || !w->addClient.reset().bind(1, name).bind(2, address).run())
                return std::nullopt;
            id = db.lastInsertId();
        }
        if (clientIds.size() >= kMaxClientIds) clientIds.clear();
        clientIds.insert(key, id);
        return id;
    }

    void setAside(Text reason, const char* word) {
        closeDb();
        const QString file = pathText(opt.database);
        // A local time, so the name matches the clock of whoever looks at the folder.
        const QString stamp =
            QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-HHmmss"));
        QString aside = file + QLatin1Char('.') + QLatin1String(word) + QLatin1Char('-') + stamp;
        for (int n = 2; QFile::exists(aside); ++n)
            aside = file + QLatin1Char('.') + QLatin1String(word) + QLatin1Char('-') + stamp +
                    QLatin1Char('-') + QString::number(n);
        std::error_code ec;
        // The error_code form does not throw; the failure is handled just below.
        fs::rename(opt.database, aside.toStdString(), ec);
        if (ec) {
            unusable = true;
            tell(texts()[Text::CantWriteHistory].arg(
                file, texts()[reason] + QStringLiteral("; ") + QString::fromStdString(ec.message())));
            return;
        }
        // The log and its index belong to the file they were written for.
        for (const char* part : {"-wal", "-shm"}) {
            const fs::path from = opt.database.string() + part;
            std::error_code e;
            // Failures to move these are not reported; the main file has already moved.
            if (fs::exists(from, e)) fs::rename(from, aside.toStdString() + part, e);
        }
        tell(texts()[Text::HistorySetAside].arg(file, texts()[reason], aside));
    }

    // The file opened, checked and ready for writing; false (told) when it cannot be now.
    bool ensureOpen() {
        if (db.isOpen()) return true;
        if (unusable) return false;
        std::error_code ec;
        // The header is checked only when the file exists. Empty and Sound go on to the open,
        // while Cut and NotSqlite are moved aside first, so a fresh file is created in their
        // place.
        if (fs::exists(opt.database, ec)) {
            switch (readHeader(opt.database)) {
                case Header::Cut:
                    setAside(Text::HistoryCut, "broken");
                    break;
                case Header::NotSqlite:
                    setAside(Text::HistoryForeign, "foreign");
                    break;
                default:
                    break;
            }
            if (unusable) return false;
        }
        // Read-write with the writer's longer busy wait.
        if (!db.open(opt.database, sql::Database::Mode::ReadWrite, kWriterBusyMs))
            return openFailed();
        const auto appId = db.integer("PRAGMA application_id");
        const auto version = db.integer("PRAGMA user_version");
        const auto tables = db.integer("SELECT count(*) FROM sqlite_schema");
        // Any of these reads failing goes through openFailed, which may set a damaged file aside
        // and try again.
        if (!appId || !version || !tables) return openFailed();
        // A file with no tables whose application id is zero or ours gets the schema, the id and
        // the version in one immediate transaction, so no half-made schema is left behind.
        if (*tables == 0 && (*appId == 0 || *appId == kApplicationId)) {
            const std::string create = std::string("BEGIN IMMEDIATE;") + kSchema +
                                       "PRAGMA application_id = " + std::to_string(kApplicationId) +
                                       "; PRAGMA user_version = " +
                                       std::to_string(kSchemaVersion) + "; COMMIT;";
            if (!db.exec(create.c_str())) {
                db.rollback();
                return openFailed();
            }
        } else if (*appId != kApplicationId) {
            setAside(Text::HistoryForeign, "foreign");
            // Opens a new file at the same path; false if the old one could not be moved.
            return ensureOpenAgain();
        } else if (*version > kSchemaVersion) {
            setAside(Text::HistoryNewer, "newer");
            return ensureOpenAgain();
        }
        // The log is copied back into the file when the writer has nothing else to do, not
        // inside the commit of a mailing (checkpoint()).
        if (!db.exec("PRAGMA journal_mode = WAL") || !db.exec("PRAGMA synchronous = NORMAL") ||
            !db.exec("PRAGMA cache_size = -16384") || !db.exec("PRAGMA wal_autocheckpoint = 0"))
            return openFailed();
        w = std::make_unique<Writes>(db);
        if (!w->ok()) return openFailed();
        // The in-memory counters are rebuilt from the file at each open.
        const auto count = db.integer("SELECT count(*) FROM mailings");
        const auto sum = db.integer("SELECT coalesce(sum(clients), 0) FROM mailings");
        const auto top = db.integer("SELECT coalesce(max(seq), 0) FROM mailings");
        if (!count || !sum || !top) return openFailed();
        mailings = *count;
        entries = *sum;
        // With only imported mailings (all seq values negative), the result is max(-5, 0) + 1 = 1.
        // With live mailings up to seq 42, it is 43.
        nextSeq = std::max<std::int64_t>(*top, 0) + 1;
        // A failure here is only logged; the file is still used.
        if (!dropExpired()) debugLine(QStringLiteral("cannot end expired mailings: ") + db.lastError());
        readImportState();
        // Told in the log only when a trouble had been reported, so recovery is visible there.
        if (told != Trouble::None) debugLine(QStringLiteral("the record can be written again"));
        told = Trouble::None;
        return db.isOpen();
    }

    bool ensureOpenAgain() { return !unusable && ensureOpen(); }

    // The error code is read before closeDb, which would lose it. A damaged file is set aside and
    // a new one opened. A busy file counts as Locked, and anything else as CantWrite.
    bool openFailed() {
        const int code = db.lastCode();
        closeDb();
        if (sql::isDamaged(code)) {
            setAside(Text::HistoryDamaged, "broken");
            return ensureOpenAgain();
        }
        trouble(sql::isBusy(code) ? Trouble::Locked : Trouble::CantWrite);
        return false;
    }

    // Prepared at each call rather than in Writes. A missing key or a NULL value gives nullopt.
    std::optional<std::int64_t> meta(const char* key) {
        sql::Statement s(db, "SELECT value FROM meta WHERE key = ?");
        s.bind(1, QString::fromLatin1(key));
        if (!s.next() || s.isNull(0)) return std::nullopt;
        return s.integer(0);
    }
    // INSERT OR REPLACE, so a key holds one value and is overwritten each time.
    bool setMeta(const char* key, std::int64_t value) {
        return w->setMeta.reset().bind(1, QString::fromLatin1(key)).bind(2, value).run();
    }

    // ---- writing ----

    // The outcome of a batch: written, or why not.
    enum class Result : std::uint8_t { Written, Busy, Damaged, Failed };
    // The code is taken before the rollback, which drops the whole batch. Client numbers inserted
    // in that transaction are gone, so the cache is cleared.
    Result failure() {
        const int code = db.lastCode();
        db.rollback();
        clientIds.clear();
        return sql::isBusy(code) ? Result::Busy : sql::isDamaged(code) ? Result::Damaged
                                                                       : Result::Failed;
    }

    // Every text is cut to its bound before it is stored. `clients` starts at 0 and is set by
    // setClients once the recipients are in. `id` receives the new row's id.
    bool insertMailing(std::int64_t seq, const QString& rootId, const QDateTime& sent,
                       std::optional<std::int64_t> endedAt, const QString& transport,
                       const QString& text, const MailingCounts& c, std::int64_t& id) {
        auto& s = w->mailing.reset();
        s.bind(1, seq)
            .bind(2, cutToUtf8(rootId, kMaxShortBytes))
            .bind(3, secsOf(sent))
            .bind(4, endedAt)
            .bind(5, cutToUtf8(transport, kMaxShortBytes))
            .bind(6, cutToUtf8(text, kMaxTextBytes))
            .bind(7, std::int64_t{c.confirmed})
            .bind(8, std::int64_t{c.delivered})
            .bind(9, std::int64_t{c.notDelivered})
            .bind(10, std::int64_t{c.waiting})
            .bind(11, std::int64_t{c.total})
            .bind(12, std::int64_t{0});
        if (!s.run()) return false;
        id = db.lastInsertId();
        ++mailings;
        return true;
    }

    // The recipient's client row is found or made first, from the cut name and address, so the
    // same cut values always map to one client number.
    bool insertRecipient(std::int64_t mailing, std::int64_t ordinal, const MailingClient& c) {
        const auto client =
            clientId(cutToUtf8(c.name, kMaxNameBytes), cutToUtf8(c.address, kMaxNameBytes));
        if (!client) return false;
        ++entries;
        auto& s = w->recipient.reset();
        s.bind(1, mailing)
            .bind(2, ordinal)
            .bind(3, *client)
            .bind(4, std::int64_t{bitsOf(c.state)})
            .bind(5, cutToUtf8(c.reportTime, kMaxShortBytes));
        // A GUID is kept only while its mailing goes on trying.
        if (!c.guid.isEmpty()) s.bind(6, cutToUtf8(c.guid, kMaxShortBytes));
        return s.run();
    }

    bool setClients(std::int64_t mailing, std::int64_t clients) {
        return w->clientsOf.reset().bind(1, clients).bind(2, mailing).run();
    }

    // A live mailing takes nextSeq and has ended_at set to now. Its recipients get ordinals 0 to
    // n−1. nextSeq advances only after the rows and the clients count are in.
    bool writeMailing(const MailingRecord& m) {
        std::int64_t id = 0;
        if (!insertMailing(nextSeq, m.rootId, m.time, nowSecs(), m.transport, m.text, m.counts(),
                           id))
            return false;
        // For example, 3,000,000 clients store 2,097,152 recipients, and `clients` records that
        // number.
        const auto n = std::min<std::int64_t>(static_cast<std::int64_t>(m.clients.size()),
                                              kMaxMailingClients);
        for (std::int64_t i = 0; i < n; ++i)
            if (!insertRecipient(id, i, m.clients[static_cast<std::size_t>(i)])) return false;
        if (!setClients(id, n)) return false;
        ++nextSeq;
        if (m.tryingUntil.isValid() &&
            !w->addOutstanding.reset().bind(1, id).bind(2, m.tryingUntil.toSecsSinceEpoch()).run())
            return false;
        return true;
    }

    // Acts on the newest mailing with this root id, live or imported. An unknown root id is logged
    // and returns true, so one such job does not hold back its batch. An end drops the
    // `outstanding` row and every GUID of the mailing. A start writes each non-empty GUID k onto
    // ordinal k, then inserts or replaces valid_until.
    bool writeOutstanding(const Job& j) {
        const auto id = latest(w->latestLive, j.rootId);
        if (w->latestLive.failed()) return false;
        if (!id) {
            debugLine(QStringLiteral("mailing %1 goes on trying, but is not in the record")
                          .arg(j.rootId));
            return true;
        }
        if (j.kind == Job::Kind::EndOutstanding)
            return w->dropOutstanding.reset().bind(1, *id).run() &&
                   w->dropGuids.reset().bind(1, *id).run();
        const auto& clients = j.mailing.clients;
        for (std::size_t k = 0; k < clients.size() && k < std::size_t(kMaxMailingClients); ++k) {
            if (clients[k].guid.isEmpty()) continue;
            if (!w->setGuid.reset()
                     .bind(1, cutToUtf8(clients[k].guid, kMaxShortBytes))
                     .bind(2, *id)
                     .bind(3, static_cast<std::int64_t>(k))
                     .run())
                return false;
        }
        return w->addOutstanding.reset()
            .bind(1, *id)
            .bind(2, j.mailing.tryingUntil.toSecsSinceEpoch())
            .run();
    }

    // Mailings whose trying ended while no server ran: their GUIDs are of no use any more.
    bool dropExpired() {
        // Runs at each open. The ids are collected first and then cleared in a transaction of
        // their own; `logged` makes the next checkpoint copy that commit.
        sql::Statement s(db, "SELECT mailing FROM outstanding WHERE valid_until <= ?");
        s.bind(1, nowSecs());
        std::vector<std::int64_t> ids;
        while (s.next()) ids.push_back(s.integer(0));
        if (s.failed()) return false;
        if (ids.empty()) return true;
        if (!db.begin()) return false;
        for (const std::int64_t id : ids)
            if (!w->dropOutstanding.reset().bind(1, id).run() ||
                !w->dropGuids.reset().bind(1, id).run()) {
                db.rollback();
                return false;
            }
        if (!db.commit()) {
            db.rollback();
            return false;
        }
        debugLine(QStringLiteral("%1 mailings stopped trying while the server was closed")
                      .arg(ids.size()));
        logged = true;
        return true;
    }

    // Client `ordinal` of mailing `id` now stands as `c`, and the mailing's counts as `counts`.
    bool applyLate(std::int64_t id, int ordinal, const MailingClient& c,
                   const MailingCounts& counts, std::optional<std::int64_t> receivedAt) {
        auto& before = w->recipientState.reset().bind(1, id).bind(2, std::int64_t{ordinal});
        std::optional<std::int64_t> previousState;
        QString previousTime;
        if (before.next()) {
            previousState = before.integer(0);
            previousTime = before.text(1);
        }
        if (before.failed()) return false;
        const QString name = cutToUtf8(c.name, kMaxNameBytes);
        const QString address = cutToUtf8(c.address, kMaxNameBytes);
        const QString time = cutToUtf8(c.reportTime, kMaxShortBytes);
        if (previousState) {
            const auto client = clientId(name, address);
            if (!client || !w->setRecipient.reset()
                                .bind(1, *client)
                                .bind(2, std::int64_t{bitsOf(c.state)})
                                .bind(3, time)
                                .bind(4, receivedAt)
                                .bind(5, id)
                                .bind(6, std::int64_t{ordinal})
                                .run())
                return false;
        }
        auto& l = w->late.reset();
        l.bind(1, id)
            .bind(2, std::int64_t{ordinal})
            .bind(3, name)
            .bind(4, address)
            .bind(5, std::int64_t{bitsOf(c.state)})
            .bind(6, time)
            .bind(7, receivedAt)
            .bind(8, previousState);
        // With no earlier row, previous_time stays unbound, and previous_state binds as NULL from
        // the empty optional.
        if (previousState) l.bind(9, previousTime);
        if (!l.run()) return false;
        return w->setCounts.reset()
            .bind(1, std::int64_t{counts.confirmed})
            .bind(2, std::int64_t{counts.delivered})
            .bind(3, std::int64_t{counts.notDelivered})
            .bind(4, std::int64_t{counts.waiting})
            .bind(5, std::int64_t{counts.total})
            .bind(6, id)
            .run();
    }

    // The root id is cut to the same bound it was stored with, so a long one still matches.
    std::optional<std::int64_t> latest(sql::Statement& s, const QString& rootId) {
        s.reset().bind(1, cutToUtf8(rootId, kMaxShortBytes));
        if (s.next()) return s.integer(0);
        return std::nullopt;
    }

    // The newest mailing with the root id receives the report. An unknown root id is logged and
    // counts as written.
    bool writeLate(const Job& j) {
        const auto id = latest(w->latestLive, j.rootId);
        if (w->latestLive.failed()) return false;
        if (!id) {
            debugLine(QStringLiteral("late report for mailing %1, which is not in the record")
                          .arg(j.rootId));
            return true;
        }
        MailingClient c = j.client;
        return applyLate(*id, j.ordinal, c, j.counts, j.receivedAt);
    }

    // The whole batch is one transaction: any job that fails rolls back all of them, and run()
    // puts them back on the queue. Both outstanding kinds go to writeOutstanding.
    Result write(const std::vector<Job>& jobs) {
        if (!db.begin()) return failure();
        for (const Job& j : jobs) {
            const bool ok = j.kind == Job::Kind::Mailing ? writeMailing(j.mailing)
                            : j.kind == Job::Kind::Late  ? writeLate(j)
                                                         : writeOutstanding(j);
            if (!ok) return failure();
        }
        if (!db.commit()) return failure();
        logged = true;
        return Result::Written;
    }

    // The oldest mailings go while the record is beyond its bounds; the newest stays.
    void prune() {
        const HistoryLimits& lim = opt.limits;
        if (mailings <= std::max<std::int64_t>(lim.keepMailings, 1) && entries <= lim.keepEntries)
            return;
        if (!db.begin()) {
            failure();
            return;
        }
        std::int64_t removed = 0, removedEntries = 0;
        bool more = true;
        while (more && mailings - removed > 1 &&
               (mailings - removed > lim.keepMailings || entries - removedEntries > lim.keepEntries)) {
            std::vector<std::pair<std::int64_t, std::int64_t>> batch;
            auto& s = w->oldest.reset();
            while (s.next()) batch.emplace_back(s.integer(0), s.integer(1));
            if (s.failed()) {
                failure();
                return;
            }
            more = !batch.empty();
            for (const auto& [id, clients] : batch) {
                if (mailings - removed <= 1 || (mailings - removed <= lim.keepMailings &&
                                                entries - removedEntries <= lim.keepEntries))
                    break;
                if (!w->dropRecipients.reset().bind(1, id).run() ||
                    !w->dropLate.reset().bind(1, id).run() ||
                    !w->dropMailing.reset().bind(1, id).run()) {
                    failure();
                    return;
                }
                ++removed;
                removedEntries += clients;
            }
        }
        // A running total across all prunes, kept in meta for HistoryReader::pruned.
        const std::int64_t total = meta("pruned").value_or(0) + removed;
        // When nothing could be removed, for example because every old mailing is outstanding, the
        // transaction is rolled back through failure().
        if (removed == 0 || !setMeta("pruned", total) || !setMeta("pruned_at", nowSecs()) ||
            !db.commit()) {
            failure();
            return;
        }
        logged = true;
        // The counters change only after the commit succeeded.
        mailings -= removed;
        entries -= removedEntries;
        debugLine(QStringLiteral("removed the %1 oldest mailings (%2 recipients) to keep within "
                                 "KeepMailings = %3, KeepEntries = %4")
                      .arg(removed)
                      .arg(removedEntries)
                      .arg(lim.keepMailings)
                      .arg(lim.keepEntries));
    }

    // Set after each commit; checkpoint() looks at it.
    bool logged = false;  // commits since the last checkpoint

    // PASSIVE does not wait for readers. It runs only when something was committed since the last
    // one, and run() calls it when no records are waiting.
    void checkpoint() {
        if (!logged) return;
        logged = false;
        if (!db.exec("PRAGMA wal_checkpoint(PASSIVE)"))
            debugLine(QStringLiteral("checkpoint: ") + db.lastError());
    }

    // ---- the older history ----

    void readImportState() {
        std::error_code ec;
        if (meta("older_done").value_or(0) != 0) {
            import = Import::Done;
        } else if (fs::is_regular_file(opt.olderHistory, ec)) {
            import = Import::Pending;
            importOffset = meta("older_offset").value_or(0);
            importSize = meta("older_size").value_or(0);
        } else {
            import = Import::Done;  // nothing to read; a file that turns up later is read then
            settleImport(false);
            return;
        }
        if (import == Import::Done) settleImport(false);
    }

    // importSettled is set under the lock and `idle` is notified, because flush() waits on both.
    // Only a full read sets the percentage to 100.
    void settleImport(bool read) {
        importing = false;
        if (read) importPercent = 100;
        std::lock_guard l(lock);
        importSettled = true;
        idle.notify_all();
    }

    // Receives the lines of the older file from HistoryLinesReader and writes them into the
    // transaction that importPiece began. Once ok_ is false, nothing more is written. endedAt_ is
    // set when a line ends after kImportSlice and the piece has been committed; from then on ok()
    // is false, so the rest of the fed chunk is ignored and read again by the next piece.
    class ImportSink final : public HistoryLinesSink {
    public:
        ImportSink(Impl& store, std::int64_t size) : s_(store), size_(size) {}

        void beginMailing(const MailingHead& h) override {
            if (!ok()) return;
            ordinal_ = 0;
            // Before the file's end: negative, in the order of the file.
            const std::int64_t seq = std::min<std::int64_t>(lineStart_ - size_ - 1, -1);
            ok_ = s_.insertMailing(seq, h.rootId, h.time, std::nullopt, h.transport, h.text,
                                   h.counts, mailing_);
            open_ = ok_;
        }
        void client(const MailingClient& c) override {
            if (!ok() || !open_) return;
            ok_ = s_.insertRecipient(mailing_, ordinal_++, c);
        }
        // `whole` is not used: a broken mailing keeps the clients read so far, with its count set
        // to those.
        void endMailing(bool) override {
            if (!ok() || !open_) return;
            open_ = false;
            ok_ = s_.setClients(mailing_, ordinal_);
        }
        // Only imported mailings (seq < 0) are searched, so a live mailing with the same root id
        // is not touched. An unknown root id is skipped without failing.
        void update(const QString& rootId, int ordinal, const MailingClient& c,
                    const MailingCounts& counts) override {
            if (!ok()) return;
            const auto id = s_.latest(s_.w->latestImported, rootId);
            if (s_.w->latestImported.failed()) {
                ok_ = false;
            } else if (id) {
                ok_ = s_.applyLate(*id, ordinal, c, counts, std::nullopt);
            }
        }
        // lineStart_ moves on even after a failure or an end, so the next mailing's seq stays
        // right.
        void lineEnded(LineVerdict, std::int64_t nextLine) override {
            lineStart_ = nextLine;
            if (!ok()) return;
            // A piece ends at a line's end: what was read so far and where to go on are one
            // transaction, so a later start never reads a line twice.
            if (std::chrono::steady_clock::now() - began_ < kImportSlice) return;
            // The commit ends the transaction importPiece began; importPiece sees endedAt() and
            // returns.
            ok_ = s_.setMeta("older_offset", nextLine) && s_.db.commit();
            endedAt_ = nextLine;
        }

        bool ok() const { return ok_ && !endedAt_; }
        bool failed() const { return !ok_; }
        std::optional<std::int64_t> endedAt() const { return endedAt_; }
        void start(std::int64_t offset) { lineStart_ = offset; }

    private:
        Impl& s_;
        std::int64_t size_;
        std::int64_t lineStart_ = 0;
        std::int64_t mailing_ = 0, ordinal_ = 0;
        bool open_ = false, ok_ = true;
        std::optional<std::int64_t> endedAt_;
        // Set when the sink is made, so each importPiece gets a slice of its own.
        std::chrono::steady_clock::time_point began_ = std::chrono::steady_clock::now();
    };

    // Reads the older history on from where the last piece ended, for about kImportSlice.
    Result importPiece() {
        QFile f(pathText(opt.olderHistory));
        if (!f.open(QIODevice::ReadOnly)) {
            debugLine(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
            import = Import::Done;
            settleImport(false);
            return Result::Written;
        }
        if (!db.begin()) return failure();
        // Only the first piece finds both values at 0, so the size is stored once.
        if (importOffset == 0 && importSize == 0) {
            importSize = f.size();
            if (!setMeta("older_size", importSize)) return failure();
            debugLine(QStringLiteral("reading %1 (%2 bytes)").arg(f.fileName()).arg(importSize));
        }
        importing = true;
        // A file that shrank below the offset, or a failed seek, jumps to the end, so the finish
        // path marks the import done.
        if (importOffset > f.size() || !f.seek(importOffset)) importOffset = f.size();
        ImportSink sink(*this, importSize);
        sink.start(importOffset);
        HistoryLinesReader reader(sink, importOffset);
        // One 1 MiB buffer reused for every read; its contents need no initializing.
        QByteArray chunk(1 << 20, Qt::Uninitialized);
        for (;;) {
            {
                std::lock_guard l(lock);
                if (stopping) {
                    db.rollback();
                    clientIds.clear();
                    return Result::Written;
                }
            }
            const qint64 n = f.read(chunk.data(), chunk.size());
            if (n < 0) {
                debugLine(QStringLiteral("cannot read %1: %2").arg(f.fileName(), f.errorString()));
                db.rollback();
                clientIds.clear();
                import = Import::Done;
                settleImport(false);
                return Result::Written;
            }
            if (n == 0) {
                reader.finish();
                break;
            }
            // A chunk may end inside a line or a character; the reader keeps that partial state
            // between feeds.
            reader.feed(chunk.constData(), static_cast<std::size_t>(n));
            if (sink.failed()) return failure();
            // The transaction was already committed inside lineEnded, together with the new
            // offset.
            if (sink.endedAt()) {
                logged = true;
                importOffset = *sink.endedAt();
                importPercent = importSize > 0 ? static_cast<int>(std::min<std::int64_t>(
                                                     importOffset * 100 / importSize, 99))
                                               : 0;
                return Result::Written;
            }
        }
        if (sink.failed()) return failure();
        // The last line may have ended a piece, and its transaction, on its own.
        if (sink.endedAt() && !db.begin()) return failure();
        // The offset is set to the file's current size together with older_done, so a later start
        // does not read it again.
        if (!setMeta("older_offset", f.size()) || !setMeta("older_done", 1) || !db.commit())
            return failure();
        logged = true;
        debugLine(QStringLiteral("read %1: %2 mailings in the record").arg(f.fileName()).arg(mailings));
        import = Import::Done;
        settleImport(true);
        return Result::Written;
    }

    // ---- the thread ----

    std::vector<Job> takeAll() {
        std::lock_guard l(lock);
        std::vector<Job> jobs(std::make_move_iterator(queue.begin()),
                              std::make_move_iterator(queue.end()));
        queue.clear();
        return jobs;
    }

    // Pushing to the front in reverse keeps the failed jobs in their order, ahead of any handed
    // since. The bound then drops from the front, so these are the first to go.
    void putBack(std::vector<Job>& jobs) {
        std::lock_guard l(lock);
        for (auto it = jobs.rbegin(); it != jobs.rend(); ++it) queue.push_front(std::move(*it));
        dropBeyondBound();
    }

    // With the lock held.
    void dropBeyondBound() {
        std::size_t dropped = 0;
        while (queue.size() > kMaxWaitingRecords) {
            queue.pop_front();
            ++dropped;
            ++settled;
        }
        if (dropped) {
            debugLine(QStringLiteral("gave up %1 records waiting to be written").arg(dropped));
            idle.notify_all();
        }
    }

    // Wakes flush() after a batch was written.
    void settle(std::size_t n) {
        std::lock_guard l(lock);
        settled += n;
        idle.notify_all();
    }

    // Every queued job counts as settled, so a waiting flush() can return.
    void giveUp(const char* why) {
        std::lock_guard l(lock);
        if (!queue.empty())
            debugLine(QStringLiteral("%1 records not written: %2")
                          .arg(queue.size())
                          .arg(QLatin1String(why)));
        settled += queue.size();
        queue.clear();
        idle.notify_all();
    }

    bool queueEmpty() {
        std::lock_guard l(lock);
        return queue.empty();
    }

    bool stopRequested() {
        std::lock_guard l(lock);
        return stopping;
    }

    // Only a stop ends the wait early; new records wait for the full kRetryAfter.
    void waitForRetry() {
        std::unique_lock l(lock);
        wake.wait_for(l, kRetryAfter, [&] { return stopping; });
    }

    // Each pass opens the file if needed, then writes whatever is queued; with nothing queued it
    // imports one piece; otherwise it checkpoints and idles. After a stop, a failing batch gets
    // one more attempt before it is given up. When the file cannot be used at all, the thread
    // keeps waiting for records and giving them up until the stop.
    void run() {
        tw::platform::prepareFaultStackForThread();
        bool lastTry = false;
        for (;;) {
            const bool stop = stopRequested();
            if (!ensureOpen()) {
                if (stop || unusable) {
                    giveUp(unusable ? "the record cannot be used" : "the record is not free");
                    // Unknown means readImportState never ran; settling lets flush() return.
                    if (import == Import::Unknown) settleImport(false);
                    if (stop) break;
                    // After this wait the loop fails to open again and gives up the new records as
                    // well.
                    waitForJobs();
                    continue;
                }
                waitForRetry();
                continue;
            }
            std::vector<Job> jobs = takeAll();
            if (!jobs.empty()) {
                const Result r = write(jobs);
                if (r == Result::Written) {
                    told = Trouble::None;  // a later trouble is told again
                    settle(jobs.size());
                    // Pruning follows each written batch, outside its transaction.
                    prune();
                    lastTry = false;
                    continue;
                }
                // Put back before any set-aside, so the same records are written into the new
                // file.
                putBack(jobs);
                if (r == Result::Damaged) {
                    setAside(Text::HistoryDamaged, "broken");
                    continue;
                }
                trouble(r == Result::Busy ? Trouble::Locked : Trouble::CantWrite);
                // For example, a stop is requested and the write fails: lastTry becomes true and
                // the loop tries again at once; a second failure gives up and ends.
                if (stop && lastTry) {
                    giveUp("the record could not be written");
                    break;
                }
                lastTry = stop;
                if (!stop) waitForRetry();
                continue;
            }
            // The older history is read only when no records of this session are waiting, and not
            // after a stop.
            if (import == Import::Pending && !stop) {
                const Result r = importPiece();
                if (r == Result::Damaged) {
                    setAside(Text::HistoryDamaged, "broken");
                } else if (r != Result::Written) {
                    trouble(r == Result::Busy ? Trouble::Locked : Trouble::CantWrite);
                    waitForRetry();
                } else {
                    prune();
                    // Checkpoints only when no records arrived during the piece.
                    if (queueEmpty()) checkpoint();
                }
                continue;
            }
            if (stop) break;
            checkpoint();
            waitForJobs();
        }
        // status() stops reporting an import once the thread ends.
        importing = false;
        closeDb();
    }

    // Idle until a record comes or the end.
    void waitForJobs() {
        // `busy` is false only while this wait lasts, which is what status() reports as idle.
        std::unique_lock l(lock);
        busy = false;
        wake.wait(l, [&] { return stopping || !queue.empty(); });
        busy = true;
    }

    // The bound is applied under the lock, so the oldest waiting record may be dropped here. The
    // notify happens after the lock is released.
    void hand(Job job) {
        {
            std::lock_guard l(lock);
            queue.push_back(std::move(job));
            ++handed;
            dropBeyondBound();
        }
        wake.notify_one();
    }
};

// The thread starts only after Impl exists; run() reaches it through `this`.
HistoryStore::HistoryStore(Options options) : d_(std::make_unique<Impl>(std::move(options))) {
    d_->thread = std::thread([this] { d_->run(); });
}

// `stopping` is set under the lock, so the predicates of the waits see it. The join waits until
// the writer has left its loop, including a last attempt at writing.
HistoryStore::~HistoryStore() {
    {
        std::lock_guard l(d_->lock);
        d_->stopping = true;
    }
    d_->wake.notify_all();
    d_->thread.join();
}

void HistoryStore::recordMailing(MailingRecord mailing) {
    Job j;
    j.kind = Job::Kind::Mailing;
    j.mailing = std::move(mailing);
    d_->hand(std::move(j));
}

// The receiving time is taken when the report is handed, not when it is written.
void HistoryStore::recordLateReport(const QString& rootId, int ordinal, const MailingClient& client,
                                    const MailingCounts& counts) {
    Job j;
    j.kind = Job::Kind::Late;
    j.rootId = rootId;
    j.ordinal = ordinal;
    j.client = client;
    j.counts = counts;
    j.receivedAt = nowSecs();
    d_->hand(std::move(j));
}

// GUID k becomes the GUID of ordinal k; only the guid field of each client is filled in.
void HistoryStore::recordOutstanding(const QString& rootId, const QDateTime& until,
                                     std::vector<QString> guids) {
    Job j;
    j.kind = Job::Kind::Outstanding;
    j.rootId = rootId;
    j.mailing.tryingUntil = until;
    j.mailing.clients.resize(guids.size());
    for (std::size_t k = 0; k < guids.size(); ++k) j.mailing.clients[k].guid = std::move(guids[k]);
    d_->hand(std::move(j));
}

void HistoryStore::endOutstanding(const QString& rootId) {
    Job j;
    j.kind = Job::Kind::EndOutstanding;
    j.rootId = rootId;
    d_->hand(std::move(j));
}

// Only records handed before the call are waited for. importSettled stays false while an import is
// pending, so until the older history is read or given up, this returns false once `limit` has
// passed.
bool HistoryStore::flush(std::chrono::milliseconds limit) {
    std::unique_lock l(d_->lock);
    const std::uint64_t target = d_->handed;
    return d_->idle.wait_for(l, limit,
                             [&] { return d_->settled >= target && d_->importSettled; });
}

const std::filesystem::path& HistoryStore::databaseFile() const { return d_->opt.database; }

// Busy while the writer works or records are waiting.
HistoryStore::Status HistoryStore::status() const {
    std::lock_guard l(d_->lock);
    return Status{d_->importing.load(), d_->importPercent.load(),
                  d_->busy.load() || !d_->queue.empty()};
}

// ---- reading ----

struct HistoryReader::Connection {
    sql::Database db;
};

// No file is opened until ready() is first called.
HistoryReader::HistoryReader(std::filesystem::path database, const InterfaceTexts* texts)
    : file_(std::move(database)),
      texts_(texts ? *texts : englishTexts()),
      c_(std::make_unique<Connection>()) {}

HistoryReader::~HistoryReader() = default;

// Opens lazily. While error_ holds text, it returns false without trying again. A missing file is
// no error: it returns false with error_ empty and tries again at the next call.
bool HistoryReader::ready() {
    if (c_->db.isOpen()) return true;
    if (!error_.isEmpty()) return false;
    std::error_code ec;
    if (!fs::exists(file_, ec)) return false;  // nothing recorded yet
    switch (readHeader(file_)) {
        case Header::Cut:
            error_ = texts_[Text::HistoryCut];
            return false;
        case Header::NotSqlite:
            error_ = texts_[Text::HistoryForeign];
            return false;
        default:
            break;
    }
    // Reader mode with the short busy wait.
    if (!c_->db.open(file_, sql::Database::Mode::Reader, kReaderBusyMs)) {
        fail();
        return false;
    }
    const auto appId = c_->db.integer("PRAGMA application_id");
    if (!appId) {
        fail();
        return false;
    }
    if (*appId != kApplicationId) {
        // A file the writer has not made its own yet reads as empty.
        const auto tables = c_->db.integer("SELECT count(*) FROM sqlite_schema");
        // A failed count is taken as tables being present, which makes the file foreign. A file
        // with no tables is closed quietly and tried again later.
        if (tables.value_or(1) != 0) error_ = texts_[Text::HistoryForeign];
        c_->db.close();
        return false;
    }
    return true;
}

// The message is taken before the close. The fallback text ensures error_ is never empty after a
// failure, so ready() stops trying.
void HistoryReader::fail() {
    error_ = c_->db.lastError();
    if (error_.isEmpty()) error_ = QStringLiteral("unknown error");
    c_->db.close();
}

std::int64_t HistoryReader::mailingCount() {
    if (!ready()) return 0;
    const auto n = c_->db.integer("SELECT count(*) FROM mailings");
    if (!n) fail();
    return n.value_or(0);
}

namespace {

// The message is cut to its first 200 characters for lists. The last column is valid_until, or
// NULL when the mailing is not outstanding. The trailing space separates the clause appended to
// it. The column order matches the indices in mailingFrom.
constexpr char kMailingColumns[] =
    "SELECT id, root_id, sent_at, ended_at, transport, substr(text, 1, 200), confirmed, "
    "delivered, not_delivered, waiting, total, clients, "
    "(SELECT valid_until FROM outstanding o WHERE o.mailing = mailings.id) FROM mailings ";

RecordedMailing mailingFrom(const sql::Statement& s) {
    RecordedMailing m;
    m.id = s.integer(0);
    m.rootId = s.text(1);
    m.time = timeOf(s, 2);
    m.endedAt = timeOf(s, 3);
    m.transport = s.text(4);
    m.text = s.text(5);
    m.counts = MailingCounts{static_cast<int>(s.integer(6)), static_cast<int>(s.integer(7)),
                             static_cast<int>(s.integer(8)), static_cast<int>(s.integer(9)),
                             static_cast<int>(s.integer(10))};
    m.clients = s.integer(11);
    m.tryingUntil = timeOf(s, 12);
    return m;
}

// Reads five columns from `at`: name, address, state (stored as its bits), report_time and
// late_at.
MailingClient clientFrom(const sql::Statement& s, int at) {
    MailingClient c;
    c.name = s.text(at);
    c.address = s.text(at + 1);
    c.state = static_cast<DeliveryState>(static_cast<std::uint8_t>(s.integer(at + 2)));
    c.reportTime = s.text(at + 3);
    c.lateAt = timeOf(s, at + 4);
    return c;
}

// Shown in local time; an invalid time gives an empty field.
QString csvTime(const QDateTime& t) {
    return t.isValid() ? t.toLocalTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")) : QString();
}

// Eight columns, in the same order clientHistoryCsvRow writes them.
QByteArray clientHistoryCsvHeader(const InterfaceTexts& texts) {
    return csvField(texts[Text::HistoryTime]) + ',' + csvField(texts[Text::HistoryMessage]) + ',' +
           csvField(texts[Text::HistoryTransport]) + ',' + csvField(texts[Text::ScanName]) + ',' +
           csvField(texts[Text::ScanAddress]) + ',' + csvField(texts[Text::HistoryState]) + ',' +
           csvField(texts[Text::HistoryReportTime]) + ',' + csvField(texts[Text::HistoryLateReport]) +
           "\r\n";
}

QByteArray clientHistoryCsvRow(const ClientMailing& m, const InterfaceTexts& texts) {
    return csvField(csvTime(m.time)) + ',' + csvField(m.text) + ',' + csvField(m.transport) +
           ',' + csvField(m.client.name) + ',' + csvField(m.client.address) + ',' +
           csvField(stateWord(m.client.state, texts)) + ',' + csvField(m.client.reportTime) + ',' +
           csvField(csvTime(m.client.lateAt)) + "\r\n";
}

}  // namespace

// Newest first; `first` is the number of mailings to skip.
std::vector<RecordedMailing> HistoryReader::mailings(std::int64_t first, int count) {
    std::vector<RecordedMailing> out;
    if (!ready()) return out;
    const std::string sql = std::string(kMailingColumns) +
                            "ORDER BY seq DESC, id DESC LIMIT ? OFFSET ?";
    sql::Statement s(c_->db, sql.c_str());
    s.bind(1, std::int64_t{count}).bind(2, first);
    while (s.next()) out.push_back(mailingFrom(s));
    if (s.failed()) fail();
    return out;
}

std::optional<RecordedMailing> HistoryReader::mailing(std::int64_t id) {
    if (!ready()) return std::nullopt;
    const std::string sql = std::string(kMailingColumns) + "WHERE id = ?";
    sql::Statement s(c_->db, sql.c_str());
    s.bind(1, id);
    if (s.next()) return mailingFrom(s);
    if (s.failed()) fail();
    return std::nullopt;
}

// In the order the recipients were sent, skipping `first` of them.
std::vector<MailingClient> HistoryReader::clients(std::int64_t mailing, std::int64_t first,
                                                  int count) {
    std::vector<MailingClient> out;
    if (!ready()) return out;
    sql::Statement s(c_->db,
                     "SELECT c.name, c.address, r.state, r.report_time, r.late_at "
                     "FROM recipients r JOIN clients c ON c.id = r.client "
                     "WHERE r.mailing = ? ORDER BY r.ordinal LIMIT ? OFFSET ?");
    s.bind(1, mailing).bind(2, std::int64_t{count}).bind(3, first);
    while (s.next()) out.push_back(clientFrom(s, 0));
    if (s.failed()) fail();
    return out;
}

// Matches the exact address under any name stored with it, newest mailing first. It reads through
// the covering index described at the schema.
std::vector<ClientMailing> HistoryReader::clientHistory(const QString& address,
                                                        std::int64_t first, int count) {
    std::vector<ClientMailing> out;
    if (!ready()) return out;
    sql::Statement s(c_->db,
                     "SELECT m.id, m.root_id, m.sent_at, m.transport, substr(m.text, 1, 200), "
                     "c.name, c.address, r.state, r.report_time, r.late_at "
                     "FROM clients c JOIN recipients r ON r.client = c.id "
                     "JOIN mailings m ON m.id = r.mailing "
                     "WHERE c.address = ? ORDER BY m.seq DESC, m.id DESC LIMIT ? OFFSET ?");
    s.bind(1, address).bind(2, std::int64_t{count}).bind(3, first);
    while (s.next()) {
        ClientMailing m;
        m.mailing = s.integer(0);
        m.rootId = s.text(1);
        m.time = timeOf(s, 2);
        m.transport = s.text(3);
        m.text = s.text(4);
        m.client = clientFrom(s, 5);
        out.push_back(std::move(m));
    }
    if (s.failed()) fail();
    return out;
}

// Takes the mailings still trying after `now`, newest first, while the total recipients stay
// within maxRecipients. The first is taken even when it alone exceeds the bound. The result is
// returned oldest first, with times in local time; a read error returns an empty list.
std::vector<MailingRecord> HistoryReader::outstanding(const QDateTime& now,
                                                      std::int64_t maxRecipients) {
    std::vector<MailingRecord> out;
    if (!ready()) return out;
    sql::Statement list(c_->db,
                        "SELECT m.id, m.root_id, m.sent_at, m.transport, m.text, o.valid_until, "
                        "m.clients FROM outstanding o JOIN mailings m ON m.id = o.mailing "
                        "WHERE o.valid_until > ? ORDER BY m.seq DESC, m.id DESC");
    list.bind(1, now.toSecsSinceEpoch());
    sql::Statement rows(c_->db,
                        "SELECT c.name, c.address, r.state, r.report_time, r.late_at, r.guid "
                        "FROM recipients r JOIN clients c ON c.id = r.client "
                        "WHERE r.mailing = ? ORDER BY r.ordinal");
    std::int64_t taken = 0;
    while (list.next()) {
        // The newest are taken up first; the oldest are left when there are too many.
        if (!out.empty() && taken + list.integer(6) > maxRecipients) break;
        taken += list.integer(6);
        MailingRecord m;
        m.rootId = list.text(1);
        m.time = timeOf(list, 2).toLocalTime();
        m.transport = list.text(3);
        m.text = list.text(4);
        m.tryingUntil = timeOf(list, 5).toLocalTime();
        rows.reset().bind(1, list.integer(0));
        while (rows.next()) {
            MailingClient c = clientFrom(rows, 0);
            c.guid = rows.text(5);
            m.clients.push_back(std::move(c));
        }
        if (rows.failed()) break;
        out.push_back(std::move(m));
    }
    if (list.failed() || rows.failed()) {
        fail();
        out.clear();
    }
    // Reversed so the oldest come first.
    std::reverse(out.begin(), out.end());
    return out;
}

// The same join as clientHistory, so the count agrees with its pages.
std::int64_t HistoryReader::clientHistoryCount(const QString& address) {
    if (!ready()) return 0;
    sql::Statement s(c_->db,
                     "SELECT count(*) FROM clients c JOIN recipients r ON r.client = c.id "
                     "WHERE c.address = ?");
    s.bind(1, address);
    if (s.next()) return s.integer(0);
    if (s.failed()) fail();
    return 0;
}

// With no record yet, only the header is written, and that counts as success; with an error it
// fails. Rows come in pages of 1024, and a shorter page ends the loop. For example, 2048 rows end
// on a third, empty page.
bool HistoryReader::writeClientCsv(const QString& address, QIODevice& out,
                                   const InterfaceTexts& texts) {
    if (!ready()) return error_.isEmpty() && out.write(clientHistoryCsvHeader(texts)) >= 0;
    if (out.write(clientHistoryCsvHeader(texts)) < 0) return false;
    for (std::int64_t first = 0;; first += 1024) {
        const auto page = clientHistory(address, first, 1024);
        for (const ClientMailing& m : page)
            if (out.write(clientHistoryCsvRow(m, texts)) < 0) return false;
        if (!error_.isEmpty()) return false;
        if (page.size() < 1024) return true;
    }
}

// pruned_at is stored as seconds and read back through timeOf.
HistoryReader::Pruned HistoryReader::pruned() {
    Pruned p;
    if (!ready()) return p;
    sql::Statement s(c_->db, "SELECT key, value FROM meta WHERE key IN ('pruned', 'pruned_at')");
    while (s.next()) {
        if (s.text(0) == QLatin1String("pruned"))
            p.mailings = s.integer(1);
        else
            p.last = timeOf(s, 1);
    }
    if (s.failed()) fail();
    return p;
}

// A mailing without recipients gives the header alone and returns true.
bool HistoryReader::writeCsv(std::int64_t mailing, QIODevice& out, const InterfaceTexts& texts) {
    if (!ready()) return false;
    if (out.write(csvHeader(texts)) < 0) return false;
    sql::Statement s(c_->db,
                     "SELECT c.name, c.address, r.state, r.report_time, r.late_at "
                     "FROM recipients r JOIN clients c ON c.id = r.client "
                     "WHERE r.mailing = ? ORDER BY r.ordinal");
    s.bind(1, mailing);
    while (s.next())
        if (out.write(csvRow(clientFrom(s, 0), texts)) < 0) return false;
    if (s.failed()) {
        fail();
        return false;
    }
    return true;
}

// Rewrites the record in the line format of mailings.jsonl. Mailings come in seq order; each gets
// a line stating what it said before any late report, followed by one update line per late report,
// with the counts advanced step by step. Returns false on a stop, a read failure or a short write.
bool HistoryReader::writeJsonLines(QIODevice& out, const std::atomic<bool>& stop,
                                   const std::function<void(int)>& progress) {
    if (!ready()) return error_.isEmpty();  // nothing recorded: an empty file
    auto& db = c_->db;
    const auto total = db.integer("SELECT count(*) FROM mailings");
    if (!total) {
        fail();
        return false;
    }
    sql::Statement list(db,
                        "SELECT id, root_id, sent_at, transport, text FROM mailings "
                        "ORDER BY seq, id");
    // Only reports that replaced an existing recipient carry a previous state. Sorted by id and
    // kept with try_emplace, the first one per ordinal holds the state the mailing first recorded.
    sql::Statement firstLate(db,
                             "SELECT ordinal, previous_state, previous_time FROM late_reports "
                             "WHERE mailing = ? AND previous_state IS NOT NULL ORDER BY id");
    sql::Statement states(db, "SELECT ordinal, state FROM recipients WHERE mailing = ?");
    sql::Statement rows(db,
                        "SELECT r.ordinal, c.name, c.address, r.state, r.report_time, r.late_at "
                        "FROM recipients r JOIN clients c ON c.id = r.client "
                        "WHERE r.mailing = ? ORDER BY r.ordinal");
    sql::Statement updates(db,
                           "SELECT ordinal, name, address, state, report_time, received_at "
                           "FROM late_reports WHERE mailing = ? ORDER BY id");
    std::int64_t done = 0;
    QByteArray buffer;
    // Writes once the buffer reaches 1 MiB, or whenever `always` is set; a short write gives
    // false.
    const auto flushBuffer = [&](bool always) {
        if (!always && buffer.size() < (1 << 20)) return true;
        const bool ok = out.write(buffer) == buffer.size();
        buffer.clear();
        return ok;
    };
    while (list.next()) {
        // Checked once per mailing, so a stop ends between mailings and leaves the last line
        // whole.
        if (stop) return false;
        const std::int64_t id = list.integer(0);
        // A late report replaced what the summary said; its first one per client kept that.
        struct Summary {
            DeliveryState state;
            QString time;
        };
        std::unordered_map<std::int64_t, Summary> summary;
        firstLate.reset().bind(1, id);
        while (firstLate.next())
            summary.try_emplace(firstLate.integer(0),
                                Summary{static_cast<DeliveryState>(
                                            static_cast<std::uint8_t>(firstLate.integer(1))),
                                        firstLate.text(2)});
        // Tracks the current state only of ordinals that had late reports, since only those change
        // in the update lines.
        std::unordered_map<std::int64_t, DeliveryState> now;
        MailingCounts counts;
        states.reset().bind(1, id);
        // The counts are rebuilt from the recipients with the original states put back, rather
        // than taken from the mailing row, which holds the latest counts. For example, a recipient
        // first waiting and later delivered counts as waiting here.
        while (states.next()) {
            const std::int64_t ordinal = states.integer(0);
            const auto it = summary.find(ordinal);
            const DeliveryState s =
                it != summary.end()
                    ? it->second.state
                    : static_cast<DeliveryState>(static_cast<std::uint8_t>(states.integer(1)));
            counts.add(s);
            if (it != summary.end()) now[ordinal] = s;
        }
        buffer += mailingLineHead(list.text(1), timeOf(list, 2), list.text(3), list.text(4),
                                  counts);
        rows.reset().bind(1, id);
        bool firstRow = true;
        while (rows.next()) {
            MailingClient c = clientFrom(rows, 1);
            // late_at is not part of the line format.
            c.lateAt = QDateTime();
            if (const auto it = summary.find(rows.integer(0)); it != summary.end()) {
                c.state = it->second.state;
                c.reportTime = it->second.time;
            }
            // Clients are separated by commas inside the mailing's line.
            if (!firstRow) buffer += ',';
            firstRow = false;
            buffer += mailingLineClient(c);
            if (!flushBuffer(false)) return false;
        }
        buffer += kMailingLineEnd;
        updates.reset().bind(1, id);
        // Every late report gets a line, but the counts move only for ordinals in `now`. For
        // example, waiting then delivered removes one waiting and adds one delivered, and that
        // line carries the new counts.
        while (updates.next()) {
            const std::int64_t ordinal = updates.integer(0);
            MailingClient c = clientFrom(updates, 1);
            c.lateAt = QDateTime();
            if (const auto it = now.find(ordinal); it != now.end()) {
                counts.remove(it->second);
                counts.add(c.state);
                it->second = c.state;
            }
            buffer += lateReportLine(list.text(1), static_cast<int>(ordinal), c, counts);
            if (!flushBuffer(false)) return false;
        }
        if (firstLate.failed() || states.failed() || rows.failed() || updates.failed()) {
            fail();
            return false;
        }
        ++done;
        // The percentage is measured against the count taken before the loop.
        if (progress && *total > 0) progress(static_cast<int>(done * 100 / *total));
    }
    if (list.failed()) {
        fail();
        return false;
    }
    // Writes whatever is left in the buffer.
    return flushBuffer(true);
}

}  // namespace tw::server
