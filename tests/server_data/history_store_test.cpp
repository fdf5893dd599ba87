// The mailing record in history.sqlite: what the server writes and reads back, the one-time
// reading of the older mailings.jsonl, its export in that format, the bounds, and files that
// cannot be used.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <QBuffer>
#include <QFile>
#include <mutex>

#include "server/data/history_lines.h"
#include "server/data/history_store.h"
#include "tests/support/support.h"

using namespace tw::server;
using tw::test::TempDir;

namespace {

// Upper bound on every flush and waitFor in this file.
constexpr auto kLimit = std::chrono::seconds(60);

// A fixed day and hour with the minute as the variable, so the minute argument sets the order of
// mailings in time.
QDateTime at(int minute) { return QDateTime(QDate(2026, 12, 10), QTime(10, minute, 7)); }

// Every mailing built here uses TCP as its transport; the caller supplies the clients.
MailingRecord mailing(const QString& rootId, const QString& text, int minute,
                      std::vector<MailingClient> clients) {
    MailingRecord m;
    m.rootId = rootId;
    m.time = at(minute);
    m.text = text;
    m.transport = QStringLiteral("TCP");
    m.clients = std::move(clients);
    return m;
}

MailingClient client(const QString& name, const QString& address, DeliveryState state,
                     const QString& time = {}) {
    return MailingClient{name, address, state, time};
}

// Three clients: one confirmed with a report time, one not delivered whose name begins like a
// spreadsheet formula, and one whose name holds a comma and quotes. They exercise CSV quoting and
// formula disarming.
const std::vector<MailingClient> kOffice = {
    client(QStringLiteral("Anna"), QStringLiteral("10.0.0.5"), DeliveryState::Confirmed,
           QStringLiteral("10:41:09")),
    client(QStringLiteral("=HYPERLINK(\"x\")"), QStringLiteral("PC-7"),
           DeliveryState::NotDelivered),
    client(QStringLiteral("Boris, \"room 3\""), QStringLiteral("10.0.0.6"),
           DeliveryState::Delivered, QStringLiteral("10:41:08")),
};

// The messages the store has for the operator.
struct Told {
    // Guards texts so the sink and the test's count() and all() can run on different threads.
    std::mutex lock;
    std::vector<QString> texts;
    // The lambda captures this, so a Told must outlive every store given its sink; each test
    // declares it before the store's scope.
    std::function<void(const QString&)> sink() {
        return [this](const QString& t) {
            std::lock_guard l(lock);
            texts.push_back(t);
        };
    }
    QString all() {
        std::lock_guard l(lock);
        QString s;
        for (const auto& t : texts) s += t + QLatin1Char('\n');
        return s;
    }
    std::size_t count() {
        std::lock_guard l(lock);
        return texts.size();
    }
};

// The database and the older JSON-lines file both live in dir; tell is set only when told is
// given, and limits are default-constructed unless given.
HistoryStore::Options options(const TempDir& dir, Told* told = nullptr,
                              HistoryLimits limits = {}) {
    HistoryStore::Options o;
    o.database = dir / "history.sqlite";
    o.olderHistory = dir / "mailings.jsonl";
    o.limits = limits;
    if (told) o.tell = told->sink();
    return o;
}

// A mailing as the History window shows it: the list's row and every client.
struct Shown {
    // State is kept as bitsOf(state), so defaulted == compares plain tuples.
    QString rootId, time, transport, text;
    MailingCounts counts;
    std::vector<std::tuple<QString, QString, int, QString>> clients;
    bool operator==(const Shown&) const = default;
};

// Used in gtest failure messages; text is cut to 40 characters and client names to 20 to keep the
// output short.
std::ostream& operator<<(std::ostream& os, const Shown& s) {
    os << s.rootId.toStdString() << " " << s.time.toStdString() << " "
       << s.transport.toStdString() << " [" << s.text.left(40).toStdString() << "] "
       << s.counts.confirmed << "/" << s.counts.delivered << "/" << s.counts.notDelivered << "/"
       << s.counts.waiting << "/" << s.counts.total << " {";
    for (const auto& [n, a, st, t] : s.clients)
        os << n.left(20).toStdString() << "," << a.toStdString() << "," << st << ","
           << t.toStdString() << ";";
    return os << "}";
}

// The whole record, newest first.
std::vector<Shown> shown(const std::filesystem::path& db) {
    // Reads up to 1000 mailings and 100000 clients of each, with times converted to local ISO
    // strings, and fails the test if the reader reports an error.
    HistoryReader reader(db);
    std::vector<Shown> out;
    for (const auto& m : reader.mailings(0, 1000)) {
        Shown s{m.rootId, m.time.toLocalTime().toString(Qt::ISODate), m.transport, m.text,
                m.counts, {}};
        for (const auto& c : reader.clients(m.id, 0, 100000))
            s.clients.emplace_back(c.name, c.address, bitsOf(c.state), c.reportTime);
        out.push_back(std::move(s));
    }
    EXPECT_EQ(reader.error(), QString());
    return out;
}

Shown expect(const MailingRecord& m, MailingCounts counts) {
    // Text is cut to 200 characters, as the mailing list holds only the beginning of a text.
    Shown s{m.rootId, m.time.toString(Qt::ISODate), m.transport, m.text.left(200), counts, {}};
    for (const auto& c : m.clients)
        s.clients.emplace_back(c.name, c.address, bitsOf(c.state), c.reportTime);
    return s;
}

}  // namespace

TEST(HistoryStore, recordsMailingsAndLateReportsAndReadsThemByPages) {
    TempDir dir;
    const MailingRecord first = mailing(QStringLiteral("100"), QStringLiteral("Fire drill"), 1,
                                        kOffice);
    // 300 characters of text and 1000 clients; client 7 is given the first office client's address
    // so that clientHistory finds that address in two mailings.
    MailingRecord second = mailing(QStringLiteral("200"), QString(300, u'x'), 2, {});
    for (int i = 0; i < 1000; ++i)
        second.clients.push_back(client(QStringLiteral("PC-%1").arg(i),
                                        QStringLiteral("10.0.1.%1").arg(i), DeliveryState::None));
    second.clients[7].address = QStringLiteral("10.0.0.5");
    {
        HistoryStore store(options(dir));
        store.recordMailing(first);
        store.recordMailing(second);
        MailingClient late = kOffice[1];
        late.state = DeliveryState::Confirmed;
        late.reportTime = QStringLiteral("10:50:00");
        // A late report for root "100", client index 1, which replaces that client's state and
        // time and the mailing's counts.
        store.recordLateReport(QStringLiteral("100"), 1, late, MailingCounts{2, 1, 0, 0, 3});
        // An unknown root is passed over; the flush below must still succeed.
        store.recordLateReport(QStringLiteral("999"), 0, late, {});  // not in the record
        ASSERT_TRUE(store.flush(kLimit));
    }
    HistoryReader reader(dir / "history.sqlite");
    ASSERT_EQ(reader.mailingCount(), 2);
    const auto list = reader.mailings(0, 10);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rootId, QStringLiteral("200")) << "newest first";
    EXPECT_EQ(list[0].text.size(), 200) << "the list holds the beginning of a text";
    EXPECT_EQ(list[0].clients, 1000);
    EXPECT_EQ(list[1].time, at(1));
    EXPECT_TRUE(list[1].endedAt.isValid());
    EXPECT_EQ(list[1].counts, (MailingCounts{2, 1, 0, 0, 3})) << "as the late report left them";
    EXPECT_EQ(reader.mailings(1, 10).size(), 1u);

    // Offset 995 of 1000 clients leaves 5 on the page, starting at PC-995.
    const auto page = reader.clients(list[0].id, 995, 10);
    ASSERT_EQ(page.size(), 5u);
    EXPECT_EQ(page[0].name, QStringLiteral("PC-995"));
    const auto office = reader.clients(list[1].id, 0, 10);
    ASSERT_EQ(office.size(), 3u);
    EXPECT_EQ(office[1].state, DeliveryState::Confirmed);
    EXPECT_EQ(office[1].reportTime, QStringLiteral("10:50:00"));
    // lateAt is set only on the client a late report changed.
    EXPECT_TRUE(office[1].lateAt.isValid());
    EXPECT_FALSE(office[0].lateAt.isValid());
    EXPECT_EQ(office[2].name, QStringLiteral("Boris, \"room 3\""));

    // One client's history: every mailing it was sent, newest first, with its outcome.
    const auto anna = reader.clientHistory(QStringLiteral("10.0.0.5"), 0, 100);
    ASSERT_EQ(anna.size(), 2u);
    EXPECT_EQ(anna[0].rootId, QStringLiteral("200"));
    EXPECT_EQ(anna[0].client.name, QStringLiteral("PC-7"));
    EXPECT_EQ(anna[0].client.state, DeliveryState::None);
    EXPECT_EQ(anna[1].rootId, QStringLiteral("100"));
    EXPECT_EQ(anna[1].client.state, DeliveryState::Confirmed);
    EXPECT_EQ(anna[1].client.reportTime, QStringLiteral("10:41:09"));
    EXPECT_EQ(anna[1].time, at(1));
    EXPECT_TRUE(reader.clientHistory(QStringLiteral("10.9.9.9"), 0, 100).empty());

    // CSV of one mailing: quoted fields, formulas disarmed.
    InterfaceTexts texts;
    texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    QBuffer csv;
    csv.open(QIODevice::WriteOnly);
    // The header comes from the English texts, and client 1 shows its late-report state. The
    // formula-like name gets a leading apostrophe and is quoted, inner quotes are doubled, and
    // lines end in CRLF.
    ASSERT_TRUE(reader.writeCsv(list[1].id, csv, texts));
    EXPECT_EQ(csv.data().toStdString(),
              "Name,Address,State,Report time\r\n"
              "Anna,10.0.0.5,Confirmed,10:41:09\r\n"
              "\"'=HYPERLINK(\"\"x\"\")\",PC-7,Confirmed,10:50:00\r\n"
              "\"Boris, \"\"room 3\"\"\",10.0.0.6,Delivered,10:41:08\r\n");
    EXPECT_EQ(reader.error(), QString());
}

// The older file read into the record gives the History the older window showed: cut lines,
// lines that are not JSON, updates of mailings that are not there or of clients beyond them,
// and lines far beyond any real one are passed over or cut to the record's bounds; the file
// stays as it was, and a second start does not read it again.
TEST(HistoryStore, olderHistoryWithCutAndHostileLinesIsReadOnceIntoTheSameHistory) {
    TempDir dir;
    const auto older = dir / "mailings.jsonl";
    // Quotes, a backslash, a newline, a fragment that looks like the clients key, a tab, a control
    // character and non-ASCII letters must all survive the JSON lines.
    const QString hostile = QStringLiteral("a \"b\" \\ c\n,\"clients\":[ \t\x01 Привет");
    const MailingRecord a = mailing(QStringLiteral("100"), hostile, 1, kOffice);
    const MailingRecord b = mailing(QStringLiteral("200"), QStringLiteral("x"), 2, kOffice);
    // Three million two-byte characters; import cuts the text to kMaxTextBytes / 2 of them.
    MailingRecord huge = mailing(QStringLiteral("300"), QString(3'000'000, u'я'), 3, kOffice);
    const QByteArray bLine = mailingLine(b);
    // The offset just past "\"clients\":[" (11 bytes); cutting 100 bytes beyond it keeps one
    // client, 200 bytes keeps two, as bCut and bCutAtEnd below expect.
    const qsizetype clientsAt = bLine.indexOf("\"clients\":[") + 11;
    QByteArray bytes = mailingLine(a);
    bytes += bLine.left(clientsAt + 100) + '\n';  // cut by a crash after its first client
    bytes += mailingLine(a).left(40) + '\n';      // cut inside its head: not listed
    MailingClient later = kOffice[1];
    later.state = DeliveryState::Confirmed;
    later.reportTime = QStringLiteral("10:50:00");
    bytes += lateReportLine(QStringLiteral("100"), 1, later, MailingCounts{2, 1, 0, 0, 3});
    // Client 7 is beyond the three clients. The expected record shows that update's counts applied
    // to mailing "100" while its client is passed over.
    bytes += lateReportLine(QStringLiteral("100"), 7, later, MailingCounts{9, 9, 9, 9, 9});
    bytes += lateReportLine(QStringLiteral("999"), 0, later, MailingCounts{});
    // A non-JSON line, an unterminated object, an array and an empty line, each passed over.
    bytes += "not json\n{\"update\":\"100\"\n[1,2,3]\n\n";
    bytes += QByteArray(100000, '[') + '\n';           // nested beyond any line of ours
    // Mailing "400" is not valid UTF-8 and is absent from the expected record.
    bytes += "{\"rootId\":\"400\",\"text\":\"\xff\xfe\",\"clients\":[]}\n";  // not UTF-8
    bytes += mailingLine(huge);
    // The final line is cut and has no line feed, yet it is read and comes first.
    bytes += bLine.left(clientsAt + 200);  // the last line, cut without its line feed
    tw::test::writeFile(older, bytes.toStdString());

    Told told;
    {
        HistoryStore store(options(dir, &told));
        ASSERT_TRUE(store.flush(kLimit));
    }
    MailingRecord aLate = a;
    aLate.clients[1] = later;
    MailingRecord hugeCut = huge;
    hugeCut.text = QString(kMaxTextBytes / 2, u'я');
    MailingRecord bCut = b;
    bCut.clients.resize(1);
    MailingRecord bCutAtEnd = b;
    bCutAtEnd.clients.resize(2);
    // Order follows the lines of the file, last line first, not the mailing times: hugeCut at
    // minute 3 sits between two mailings at minute 2.
    const std::vector<Shown> expected = {
        expect(bCutAtEnd, b.counts()),
        expect(hugeCut, huge.counts()),
        expect(bCut, b.counts()),
        expect(aLate, MailingCounts{9, 9, 9, 9, 9}),
    };
    ASSERT_EQ(shown(dir / "history.sqlite"), expected);
    // Bad lines are passed over without a single message to the operator.
    EXPECT_EQ(told.count(), 0u) << told.all().toStdString();
    EXPECT_EQ(tw::test::readFile(older), bytes.toStdString()) << "the older file stays";

    {
        // A second start must not import the older file again; only the new mailing is added.
        HistoryStore again(options(dir));
        again.recordMailing(mailing(QStringLiteral("500"), QStringLiteral("new"), 5, kOffice));
        ASSERT_TRUE(again.flush(kLimit));
    }
    const auto after = shown(dir / "history.sqlite");
    ASSERT_EQ(after.size(), expected.size() + 1) << "read once";
    EXPECT_EQ(after[0].rootId, QStringLiteral("500"));
}

// An import that the end of the server interrupts goes on at the next start from the line
// where it stopped, and the mailings recorded in between stay the newest.
TEST(HistoryStore, interruptedImportGoesOnWhereItStopped) {
    TempDir dir;
    std::vector<MailingClient> many;
    for (int i = 0; i < 100; ++i)
        many.push_back(client(QStringLiteral("PC-%1").arg(i), QStringLiteral("10.0.2.%1").arg(i),
                              DeliveryState::Confirmed, QStringLiteral("10:41:09")));
    QByteArray bytes;
    // 1500 mailings of 100 clients each give 150000 client rows, a file long enough to still be
    // importing when the store ends.
    constexpr int kMailings = 1500;
    for (int n = 0; n < kMailings; ++n)
        bytes += mailingLine(mailing(QString::number(1000 + n), QStringLiteral("m"), 0, many));
    tw::test::writeFile(dir / "mailings.jsonl", bytes.toStdString());
    {
        // The limits are raised far above the data so that pruning removes nothing during the
        // import.
        HistoryStore store(options(dir, nullptr, HistoryLimits{100000, 100'000'000}));
        store.recordMailing(mailing(QStringLiteral("9"), QStringLiteral("live"), 30, kOffice));
        // Wait until the import has started; leaving the scope then ends the store while it is
        // still reading.
        ASSERT_TRUE(tw::test::waitFor([&] { return store.status().importing; }, kLimit));
    }  // ends while reading
    {
        sqlite3* db = nullptr;
        ASSERT_EQ(sqlite3_open((dir / "history.sqlite").string().c_str(), &db), SQLITE_OK);
        sqlite3_stmt* s = nullptr;
        // Import is complete only once meta holds older_done; a count of 0 shows the first start
        // stopped partway.
        sqlite3_prepare_v2(db, "SELECT count(*) FROM meta WHERE key = 'older_done'", -1, &s,
                           nullptr);
        ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
        EXPECT_EQ(sqlite3_column_int(s, 0), 0) << "the first start did not finish reading";
        sqlite3_finalize(s);
        sqlite3_close(db);
    }
    {
        HistoryStore store(options(dir, nullptr, HistoryLimits{100000, 100'000'000}));
        ASSERT_TRUE(store.flush(kLimit));
        EXPECT_FALSE(store.status().importing);
    }
    HistoryReader reader(dir / "history.sqlite");
    // Exactly one more mailing than the file holds, so nothing from the first, partial pass was
    // recorded twice.
    ASSERT_EQ(reader.mailingCount(), kMailings + 1);
    const auto newest = reader.mailings(0, 2);
    EXPECT_EQ(newest[0].rootId, QStringLiteral("9"));
    // The live mailing stays newest, then the last imported line; "1000", the file's first line,
    // is the oldest.
    EXPECT_EQ(newest[1].rootId, QString::number(1000 + kMailings - 1));
    EXPECT_EQ(reader.mailings(kMailings, 1)[0].rootId, QStringLiteral("1000"));
    for (const auto& m : reader.mailings(1, kMailings))
        ASSERT_EQ(m.clients, 100) << m.rootId.toStdString();
}

// The record exported as JSON lines reads back into a new record as the same history, late
// reports included; the export is the older file's format.
TEST(HistoryStore, jsonLinesExportReadsBackAsTheSameRecord) {
    TempDir dir, other;
    {
        HistoryStore store(options(dir));
        // A text containing a newline, which the JSON line must escape.
        store.recordMailing(mailing(QStringLiteral("100"), QStringLiteral("one\ntwo"), 1, kOffice));
        store.recordMailing(mailing(QStringLiteral("200"), QStringLiteral("three"), 2, kOffice));
        MailingClient late = kOffice[1];
        late.state = DeliveryState::Delivered;
        late.reportTime = QStringLiteral("10:50:00");
        store.recordLateReport(QStringLiteral("100"), 1, late, MailingCounts{1, 2, 0, 0, 3});
        late.state = DeliveryState::Confirmed;
        late.reportTime = QStringLiteral("10:51:00");
        // A second late report for the same client; the export must carry both, and the final
        // state is Confirmed at 10:51:00.
        store.recordLateReport(QStringLiteral("100"), 1, late, MailingCounts{2, 1, 0, 0, 3});
        ASSERT_TRUE(store.flush(kLimit));
    }
    QFile out(QString::fromStdString((other / "mailings.jsonl").string()));
    ASSERT_TRUE(out.open(QIODevice::WriteOnly));
    std::atomic<bool> stop{false};
    int percent = 0;
    HistoryReader reader(dir / "history.sqlite");
    // A stop flag and a progress callback; a finished export reports 100 as its last progress.
    ASSERT_TRUE(reader.writeJsonLines(out, stop, [&](int p) { percent = p; }));
    out.close();
    EXPECT_EQ(percent, 100);
    const std::string lines = tw::test::readFile(other / "mailings.jsonl");
    EXPECT_EQ(lines.substr(0, 60),
              mailingLine(mailing(QStringLiteral("100"), QStringLiteral("one\ntwo"), 1, kOffice))
                  .left(60)
                  .toStdString())
        << "the first line is the mailing as its summary left it";
    // An update line carries the client index, name, address, state bits, outcome word, time and
    // the mailing's counts.
    EXPECT_NE(lines.find("{\"update\":\"100\",\"client\":1,\"name\":\"=HYPERLINK(\\\"x\\\")\","
                         "\"address\":\"PC-7\",\"state\":2,\"outcome\":\"confirmed\",\"time\":"
                         "\"10:51:00\",\"counts\":{\"confirmed\":2,\"delivered\":1,"
                         "\"notDelivered\":0,\"waiting\":0,\"total\":3}}\n"),
              std::string::npos)
        << lines;
    {
        // A fresh store in the other directory imports the exported file as its older history.
        HistoryStore store(options(other));
        ASSERT_TRUE(store.flush(kLimit));
    }
    EXPECT_EQ(shown(other / "history.sqlite"), shown(dir / "history.sqlite"));
}

// Beyond KeepMailings or KeepEntries the oldest mailings go, never a mailing still being
// delivered, and the record keeps how many went and when, for the window to tell.
TEST(HistoryStore, oldestMailingsArePrunedBeyondTheBoundsAndCounted) {
    TempDir dir;
    {
        // Three mailings at most: five recorded leave "2", "3" and "4", with 2 counted as pruned.
        HistoryStore store(options(dir, nullptr, HistoryLimits{3, 1000}));
        for (int n = 0; n < 5; ++n)
            store.recordMailing(mailing(QString::number(n), QStringLiteral("m"), n, kOffice));
        ASSERT_TRUE(store.flush(kLimit));
    }
    {
        HistoryReader reader(dir / "history.sqlite");
        const auto list = reader.mailings(0, 10);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[2].rootId, QStringLiteral("2"));
        EXPECT_EQ(reader.pruned().mailings, 2);
        EXPECT_TRUE(reader.pruned().last.isValid());
    }
    // Mailing "2", the oldest, is still being delivered.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "history.sqlite").string().c_str(), &db), SQLITE_OK);
    // An outstanding row valid one hour ahead marks mailing "2" as still being delivered, which
    // protects it from pruning.
    ASSERT_EQ(sqlite3_exec(db,
                           "INSERT INTO outstanding(mailing, valid_until) SELECT id, "
                           "strftime('%s', 'now') + 3600 FROM mailings WHERE root_id = '2'",
                           nullptr, nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);
    {
        // Seven entries at most: one mailing of three clients more leaves 3 + 3 of them.
        HistoryStore store(options(dir, nullptr, HistoryLimits{10, 7}));
        // Three stored mailings of three clients plus this one make 12 entries, over the limit of
        // 7. "2" is outstanding, so "3" and "4" go, leaving "2" and "5" with 6 entries; pruned
        // becomes 2 + 2 = 4.
        store.recordMailing(mailing(QStringLiteral("5"), QStringLiteral("m"), 5, kOffice));
        ASSERT_TRUE(store.flush(kLimit));
    }
    HistoryReader reader(dir / "history.sqlite");
    const auto list = reader.mailings(0, 10);
    ASSERT_EQ(list.size(), 2u);
    EXPECT_EQ(list[0].rootId, QStringLiteral("5"));
    EXPECT_EQ(list[1].rootId, QStringLiteral("2"));
    EXPECT_EQ(reader.pruned().mailings, 4);
    EXPECT_TRUE(reader.clients(list[1].id, 0, 10).size() == 3u);
}

// A file that cannot be used never stops the server: a cut, damaged or foreign one is moved
// aside with the reason told, and the mailing lands in a new record.
TEST(HistoryStore, unusableFilesAreMovedAsideAndToldAndANewRecordIsMade) {
    // Forty mailings of 2000-character texts give a file for the cut and damage steps to alter.
    const auto sound = [](const TempDir& dir) {
        HistoryStore store(options(dir));
        for (int n = 0; n < 40; ++n)
            store.recordMailing(mailing(QString::number(n), QString(2000, u'z'), 1, kOffice));
        ASSERT_TRUE(store.flush(kLimit));
    };
    struct Case {
        const char* name;
        std::function<void(const TempDir&)> make;
        const char* reason;
        const char* aside;
    };
    const Case cases[] = {
        {"cut",
         [&](const TempDir& dir) {
             sound(dir);
             // The file is truncated to its first 8192 bytes.
             std::filesystem::resize_file(dir / "history.sqlite", 8192);
         },
         "it is cut short", "history.sqlite.broken-"},
        {"damaged",
         [&](const TempDir& dir) {
             sound(dir);
             std::string bytes = tw::test::readFile(dir / "history.sqlite");
             // Every byte from 4096 on is overwritten with a pattern, leaving the first 4096 bytes
             // as they were.
             for (std::size_t i = 4096; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 7);
             tw::test::writeFile(dir / "history.sqlite", bytes);
         },
         "it is damaged", "history.sqlite.broken-"},
        {"another program's database",
         [](const TempDir& dir) {
             sqlite3* db = nullptr;
             sqlite3_open((dir / "history.sqlite").string().c_str(), &db);
             // A valid SQLite file holding an unrelated table counts as foreign, not as damaged.
             sqlite3_exec(db, "CREATE TABLE accounts(id, owner)", nullptr, nullptr, nullptr);
             sqlite3_close(db);
         },
         "it is not a Tellwick mailing history", "history.sqlite.foreign-"},
        {"not a database",
         [](const TempDir& dir) {
             tw::test::writeFile(dir / "history.sqlite", "my notes, not a database\n");
         },
         "it is not a Tellwick mailing history", "history.sqlite.foreign-"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        c.make(dir);
        // Kept to compare, byte for byte, against the file after it is moved aside.
        const std::string before = tw::test::readFile(dir / "history.sqlite");
        Told told;
        {
            HistoryStore store(options(dir, &told));
            store.recordMailing(mailing(QStringLiteral("77"), QStringLiteral("m"), 1, kOffice));
            ASSERT_TRUE(store.flush(kLimit));
        }
        const QString said = told.all();
        EXPECT_TRUE(said.contains(QLatin1String(c.reason))) << said.toStdString();
        std::filesystem::path aside;
        // The moved file is found by its name prefix, skipping the -wal and -shm files SQLite may
        // leave beside it.
        for (const auto& e : std::filesystem::directory_iterator(dir.path()))
            if (e.path().filename().string().starts_with(c.aside) &&
                !e.path().string().ends_with("-wal") && !e.path().string().ends_with("-shm"))
                aside = e.path();
        ASSERT_FALSE(aside.empty()) << said.toStdString();
        // The message names the path the file was moved to.
        EXPECT_TRUE(said.contains(QString::fromStdString(aside.string()))) << said.toStdString();
        EXPECT_EQ(tw::test::readFile(aside), before) << "kept as it was";
        // The new record holds only the mailing made after the move.
        const auto record = shown(dir / "history.sqlite");
        ASSERT_EQ(record.size(), 1u);
        EXPECT_EQ(record[0].rootId, QStringLiteral("77"));
    }
}

// A record locked by another program is told once; what comes meanwhile is kept and written
// when the lock goes. The window's reader says why it cannot read instead of waiting.
TEST(HistoryStore, lockedRecordIsToldAndWrittenOnceFree) {
    TempDir dir;
    {
        HistoryStore store(options(dir));
        store.recordMailing(mailing(QStringLiteral("1"), QStringLiteral("m"), 1, kOffice));
        ASSERT_TRUE(store.flush(kLimit));
    }
    sqlite3* other = nullptr;
    ASSERT_EQ(sqlite3_open((dir / "history.sqlite").string().c_str(), &other), SQLITE_OK);
    // Exclusive locking mode plus an open exclusive transaction hold the lock until the COMMIT
    // below.
    ASSERT_EQ(sqlite3_exec(other, "PRAGMA locking_mode = EXCLUSIVE; BEGIN EXCLUSIVE;", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    Told told;
    {
        HistoryStore store(options(dir, &told));
        store.recordMailing(mailing(QStringLiteral("2"), QStringLiteral("m"), 2, kOffice));
        // Wait until the store has told of the lock; the mailing meanwhile is held in the store.
        ASSERT_TRUE(tw::test::waitFor([&] { return told.count() > 0; }, kLimit));
        EXPECT_TRUE(told.all().contains(QStringLiteral("is locked by another program")))
            << told.all().toStdString();
        HistoryReader blocked(dir / "history.sqlite");
        // The reader returns 0 with an error set instead of waiting for the lock.
        EXPECT_EQ(blocked.mailingCount(), 0);
        EXPECT_NE(blocked.error(), QString());
        // Releasing the lock lets the flush write the held mailing.
        sqlite3_exec(other, "COMMIT", nullptr, nullptr, nullptr);
        sqlite3_close(other);
        ASSERT_TRUE(store.flush(kLimit));
    }
    // Only one message, however long the lock lasted.
    EXPECT_EQ(told.count(), 1u) << told.all().toStdString();
    const auto record = shown(dir / "history.sqlite");
    ASSERT_EQ(record.size(), 2u);
    EXPECT_EQ(record[0].rootId, QStringLiteral("2"));
}
