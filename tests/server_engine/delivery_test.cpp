// Mailings that go on trying after their waiting time, over real sockets: a workstation that
// was off gets its message when it comes back, its reports land as late reports, several
// mailings try side by side, and trying ends when the operator says so or its time is over.
// Repeats run every 200 ms here and a minute of "keep trying for" lasts a second.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <set>

#include "server/data/history_store.h"
#include "tests/server_engine/engine_test_support.h"

using namespace tw::server;
using namespace tw::test;
using tw::server::engine::RoundEnded;
using tw::server::engine::WorkerEvent;

namespace {

class DeliveryTest : public EngineTest {
protected:
    void SetUp() override {
        EngineTest::SetUp();
        cfg.waitTime = 1;
        options.database = dir / "history.sqlite";
        options.olderHistory = dir / "mailings.jsonl";
        store = std::make_unique<HistoryStore>(options);
    }
    void TearDown() override {
        engine.reset();  // before the record it hands mailings to
        store.reset();
    }

    void start() {
        ServerEngine::Timing t;
        t.repeatEvery = std::chrono::milliseconds(200);
        t.keepTryingMinuteMs = 1000;
        startEngine(t);
        engine->setHistory(store.get());
        engine->setWorkerTap([this](const WorkerEvent& e) {
            if (std::holds_alternative<RoundEnded>(e)) ++rounds;
            if (std::holds_alternative<tw::server::engine::PassEnded>(e)) ++passesEnded;
        });
    }

    // Ticks exactly these records.
    void tickOnly(std::initializer_list<int> indices) {
        for (int i = 0; i < 5; ++i) check(i, CheckMark::Unchecked);
        for (int i : indices) check(i);
    }

    // Sends and waits for the end of the waiting time.
    // The second turns before it returns: mailings sent within one second share their message
    // ID, and a coarse waiting timer may end a second's wait a little early.
    void mailAndWait(const QString& text, KeepTrying keepTrying) {
        const qint64 sentIn = QDateTime::currentSecsSinceEpoch();
        const int passes = passesEnded;
        engine->sendRequest(text, keepTrying);
        // On a busy machine the waiting time may end before the pass has reached every client.
        ASSERT_TRUE(waitUntil([&] { return passesEnded > passes; }));
        ASSERT_TRUE(waitUntil([&] {
            const auto p = engine->mailingProgress();
            return p && p->ended && !engine->mailingWaiting();
        }));
        ASSERT_TRUE(waitUntil([&] { return QDateTime::currentSecsSinceEpoch() > sentIn; }));
    }

    // Waits until `n` more rounds of repeats are over.
    bool roundsPass(int n) {
        const int target = rounds + n;
        return waitUntil([&] { return rounds >= target; });
    }

    // The recorded mailing of `rootId`.
    std::optional<RecordedMailing> recorded(HistoryReader& reader, const QString& rootId) {
        for (const auto& m : reader.mailings(0, 100))
            if (m.rootId == rootId) return m;
        return std::nullopt;
    }

    HistoryStore::Options options;
    std::unique_ptr<HistoryStore> store;
    std::atomic<int> rounds{0};
    std::atomic<int> passesEnded{0};
};

std::size_t countOf(const std::string& haystack, const std::string& needle) {
    std::size_t n = 0;
    for (auto at = haystack.find(needle); at != std::string::npos;
         at = haystack.find(needle, at + 1))
        ++n;
    return n;
}

}  // namespace

// PC-B and PC-C are off when the mailing goes out; C comes back after its waiting time: it
// gets the message once, with its own GUID, and its delivery and confirmation are late reports
// (event 104, the record, the counts). PC-A, which confirmed at once, is never sent it again,
// nor C once it has answered, while the repeats to B go on.
TEST_F(DeliveryTest, aClientSwitchedOnAfterTheWaitingTimeGetsItOnceAndItsReportsLandLate) {
    loadClients(kOffice);
    tickOnly({2, 3, 4});
    FakeClient a(clientAt("127.0.0.2", cfg.clientPort, cfg.reportPort, false));
    start();
    HistoryReader reader(options.database);

    engine->sendRequest(QStringLiteral("Lunch is served"), KeepTrying::forMinutes(60));
    ASSERT_TRUE(a.waitForCount(1));
    a.answer(a.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return state(2) == 2; }));
    ASSERT_TRUE(waitUntil([&] { return engine->mailingProgress()->ended; }));
    auto progress = engine->mailingProgress();
    EXPECT_TRUE(progress->trying);
    EXPECT_EQ(progress->pending, 2);
    EXPECT_EQ(progress->counts, (MailingCounts{1, 0, 2, 0, 3}));
    EXPECT_EQ(state(4), 4) << "the summary says not delivered, as it always did";
    const QString rootId = record(4).messageId;
    const QString guid = record(4).messageGuid;
    ASSERT_TRUE(waitUntil(
        [&] { return reader.outstanding(QDateTime::currentDateTime(), 100).size() == 1; }));
    EXPECT_EQ(reader.outstanding(QDateTime::currentDateTime(), 100)[0].clients[2].guid, guid)
        << "the record keeps the GUID its repeats use";
    ASSERT_TRUE(roundsPass(2)) << "repeats go on while nobody answers";

    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort, true));
    ASSERT_TRUE(c.waitForCount(1));
    EXPECT_EQ(c.received()[0].msgRootId, rootId.toStdU16String());
    EXPECT_EQ(c.received()[0].msgGuid, guid.toStdU16String());
    EXPECT_EQ(c.received()[0].msgText, u"Lunch is served");
    ASSERT_TRUE(waitUntil([&] {
        const auto m = recorded(reader, rootId);
        return m && m->counts.delivered == 1;
    }));
    EXPECT_EQ(state(4), 1) << "the tree shows it while that mailing is shown";
    c.answer(c.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] {
        const auto m = recorded(reader, rootId);
        return m && m->counts.confirmed == 2;
    }));
    progress = engine->mailingProgress();
    EXPECT_EQ(progress->counts, (MailingCounts{2, 0, 1, 0, 3}));
    EXPECT_EQ(progress->pending, 1);
    const auto clients = reader.clients(recorded(reader, rootId)->id, 0, 10);
    ASSERT_EQ(clients.size(), 3u);
    EXPECT_EQ(clients[2].state, DeliveryState::Confirmed);
    EXPECT_TRUE(clients[2].lateAt.isValid());
    EXPECT_FALSE(clients[0].lateAt.isValid());
    const std::string events = eventLogText();
    EXPECT_EQ(
        countOf(events, "\"" + rootId.toStdString() + "\",\"PC-C (127.0.0.4)\",\"Delivered in "),
        1u)
        << events;
    EXPECT_EQ(
        countOf(events, "\"" + rootId.toStdString() + "\",\"PC-C (127.0.0.4)\",\"Confirmed in "),
        1u)
        << events;

    // Neither is sent it again while the repeats to B go on.
    ASSERT_TRUE(roundsPass(3));
    EXPECT_EQ(c.count(), 1u);
    EXPECT_EQ(a.count(), 1u);
}

// A mailing whose every client has confirmed, within its waiting time or later, has nothing
// more to try for: it stops trying, and the record no longer keeps it as trying.
TEST_F(DeliveryTest, aMailingEveryClientConfirmedStopsTrying) {
    loadClients(kOffice);
    FakeClient a(clientAt("127.0.0.2", cfg.clientPort, cfg.reportPort, false));
    start();
    HistoryReader reader(options.database);
    tickOnly({2});
    engine->sendRequest(QStringLiteral("all at once"), KeepTrying::forMinutes(60));
    ASSERT_TRUE(a.waitForCount(1));
    a.answer(a.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return engine->mailingProgress()->ended; }));
    ASSERT_TRUE(waitUntil([&] { return engine->tryingMailings().empty(); }));
    EXPECT_FALSE(engine->mailingProgress()->trying);

    tickOnly({2, 4});
    mailAndWait(QStringLiteral("one late"), KeepTrying::forMinutes(60));
    ASSERT_TRUE(a.waitForCount(2));
    a.answer(a.received()[1], tw::ReportKind::Confirmed);
    ASSERT_EQ(engine->tryingMailings().size(), 1u) << "PC-C is still off";
    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort, false));
    ASSERT_TRUE(c.waitForCount(1));
    c.answer(c.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return engine->tryingMailings().empty(); }));
    ASSERT_TRUE(
        waitUntil([&] { return reader.outstanding(QDateTime::currentDateTime(), 100).empty(); },
                  std::chrono::seconds(60)));
    EXPECT_TRUE(waitUntil([&] {
        return debugLogText().find("stopped trying (every client confirmed)") != std::string::npos;
    }));
}

// A second mailing while the first still tries: both try side by side, and a client in both
// answers each on its own mailing.
TEST_F(DeliveryTest, aSecondMailingKeepsTheFirstTryingAndEachReportLandsOnItsOwnMailing) {
    loadClients(kOffice);
    start();
    HistoryReader reader(options.database);
    tickOnly({3, 4});
    mailAndWait(QStringLiteral("first"), KeepTrying::forMinutes(60));
    const QString first = record(4).messageId;
    tickOnly({4});
    mailAndWait(QStringLiteral("second"), KeepTrying::endOfDay());
    const QString second = record(4).messageId;
    ASSERT_NE(first, second);
    ASSERT_EQ(engine->tryingMailings().size(), 2u);
    EXPECT_EQ(engine->tryingMailings()[0].rootId, second) << "newest first";
    EXPECT_EQ(engine->mailingProgress()->othersTrying, 1);

    // A check resets the tree in between; the mailings keep their own recipients.
    engine->startCheck(true);
    ASSERT_TRUE(waitUntil([&] { return record(4).messageId != second; }));

    FakeClient b(clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort, true));
    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort, true));
    ASSERT_TRUE(waitUntil(
        [&] {
            const auto m1 = recorded(reader, first);
            const auto m2 = recorded(reader, second);
            return m1 && m2 && m1->counts.delivered == 2 && m2->counts.delivered == 1;
        },
        std::chrono::seconds(20)));
    std::set<std::u16string> roots;
    for (const auto& p : c.received())
        if (p.systemMessage == tw::kSysReportsWanted) roots.insert(p.msgRootId);
    EXPECT_EQ(roots, (std::set<std::u16string>{first.toStdU16String(), second.toStdU16String()}));
    for (const auto& p : b.received()) {
        if (p.systemMessage == tw::kSysReportsWanted) {
            EXPECT_EQ(p.msgRootId, first.toStdU16String());
        }
    }
    const std::string events = eventLogText();
    EXPECT_EQ(countOf(events, "\"" + first.toStdString() + "\",\"PC-C (127.0.0.4)\""), 1u);
    EXPECT_EQ(countOf(events, "\"" + second.toStdString() + "\",\"PC-C (127.0.0.4)\""), 1u);
    EXPECT_EQ(countOf(events, "\"" + first.toStdString() + "\",\"PC-B (127.0.0.3)\""), 1u);
}

// "Stop trying" ends one mailing's repeats at once, the end of its time another's; a client
// that comes back after that gets nothing, while a third mailing still tries.
TEST_F(DeliveryTest, stopTryingAndTheEndOfItsTimeEndTheRepeats) {
    loadClients(kOffice);
    start();
    HistoryReader reader(options.database);
    tickOnly({3});
    mailAndWait(QStringLiteral("stopped"), KeepTrying::forMinutes(60));
    tickOnly({4});
    // Long enough to be still trying when looked at below on a busy machine.
    mailAndWait(QStringLiteral("short"), KeepTrying::forMinutes(8));
    ASSERT_EQ(engine->tryingMailings().size(), 2u);
    const auto stopped = engine->tryingMailings()[1];
    EXPECT_EQ(stopped.text, QStringLiteral("stopped"));
    engine->stopTrying(stopped.serial);
    ASSERT_EQ(engine->tryingMailings().size(), 1u);
    ASSERT_TRUE(
        waitUntil([&] { return engine->tryingMailings().empty(); }, std::chrono::seconds(60)));
    EXPECT_FALSE(engine->mailingProgress()->trying);
    EXPECT_EQ(engine->mailingProgress()->counts.notDelivered, 1);
    ASSERT_TRUE(
        waitUntil([&] { return reader.outstanding(QDateTime::currentDateTime(), 100).empty(); },
                  std::chrono::seconds(60)))
        << "the record forgets both";

    // A third mailing tries on (its client stays off) and drives the rounds.
    tickOnly({2});
    mailAndWait(QStringLiteral("third"), KeepTrying::forMinutes(60));
    FakeClient b(clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort, true));
    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort, true));
    ASSERT_TRUE(roundsPass(3));
    EXPECT_EQ(b.count(), 0u);
    EXPECT_EQ(c.count(), 0u);
    ASSERT_EQ(engine->tryingMailings().size(), 1u);
    EXPECT_EQ(engine->tryingMailings()[0].text, QStringLiteral("third"));
}

// The operator's Stop while the pass is still under way ends the mailing's trying as well:
// nothing repeats it to a client that comes back, and a server closed straight after the Stop
// does not take it up at its next start. The pass holds the clients list while it gives a
// client its ids, and is held right there: Stop must not wait for it.
TEST_F(DeliveryTest, theOperatorsStopDuringThePassEndsItsTrying) {
    loadClients(kOffice);
    start();
    HistoryReader reader(options.database);
    // The tap is set once, before any worker runs: the next pass told of is held until released.
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, released = false;
    std::atomic<bool> armed{false}, timedOut{false};
    engine->setWorkerTap([&](const WorkerEvent& e) {
        if (std::holds_alternative<RoundEnded>(e)) ++rounds;
        if (std::holds_alternative<tw::server::engine::PassEnded>(e)) ++passesEnded;
        if (!std::holds_alternative<tw::server::engine::PassProgress>(e) || !armed.exchange(false))
            return;
        std::unique_lock held(lock);
        holding = true;
        if (!changed.wait_for(held, std::chrono::seconds(30), [&] { return released; }))
            timedOut = true;
        holding = false;
    });
    const auto stopDuringThePass = [&](const QString& text) {
        {
            std::lock_guard l(lock);
            released = false;
        }
        armed = true;
        engine->sendRequest(text, KeepTrying::forMinutes(60));
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard l(lock);
            return holding;
        }));
        engine->sendRequest(text);  // the same button: Stop
        {
            std::lock_guard l(lock);
            released = true;
        }
        changed.notify_all();
        EXPECT_FALSE(timedOut) << "Stop waited for the pass";
    };

    tickOnly({3});
    int passes = passesEnded;
    stopDuringThePass(QStringLiteral("stopped"));
    ASSERT_TRUE(waitUntil([&] { return passesEnded > passes; }));
    EXPECT_TRUE(engine->tryingMailings().empty());
    EXPECT_FALSE(engine->mailingProgress()->trying);
    {
        // Another mailing tries on (its client stays off) and drives the rounds.
        tickOnly({4});
        mailAndWait(QStringLiteral("driver"), KeepTrying::forMinutes(60));
        FakeClient b(clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort, true));
        ASSERT_TRUE(roundsPass(3));
        EXPECT_EQ(b.count(), 0u);
        ASSERT_EQ(engine->tryingMailings().size(), 1u);
    }

    tickOnly({3});
    stopDuringThePass(QStringLiteral("closed at once"));
    engine.reset();
    ASSERT_TRUE(store->flush(std::chrono::seconds(30)));
    const auto outstanding = reader.outstanding(QDateTime::currentDateTime(), 100);
    ASSERT_EQ(outstanding.size(), 1u);
    EXPECT_EQ(outstanding[0].text, QStringLiteral("driver"));
}

// A mailing sent with the waiting time only is sent once, as mailings always were.
TEST_F(DeliveryTest, theWaitingTimeOnlySendsOnce) {
    loadClients(kOffice);
    start();
    tickOnly({2});
    mailAndWait(QStringLiteral("once"), KeepTrying::waitingTime());
    EXPECT_TRUE(engine->tryingMailings().empty());
    EXPECT_FALSE(engine->mailingProgress()->trying);
    tickOnly({3});
    mailAndWait(QStringLiteral("driver"), KeepTrying::forMinutes(60));
    FakeClient a(clientAt("127.0.0.2", cfg.clientPort, cfg.reportPort, true));
    ASSERT_TRUE(roundsPass(3));
    EXPECT_EQ(a.count(), 0u);
}

// The server closes while the mailing waits; the next one takes it up from the record, and a
// client that comes back afterwards gets it with the GUID it was sent first.
TEST_F(DeliveryTest, aMailingStillTryingIsTakenUpAgainAfterTheServerClosed) {
    loadClients(kOffice);
    tickOnly({3, 4});
    cfg.waitTime = 60;
    start();
    engine->sendRequest(QStringLiteral("after the restart"), KeepTrying::forMinutes(60));
    ASSERT_TRUE(waitUntil([&] { return captions.contains(QStringLiteral("Send message")); }));
    const QString rootId = record(3).messageId;
    const QString guid = record(3).messageGuid;
    engine.reset();  // the window is closed during the waiting time
    ASSERT_TRUE(store->flush(std::chrono::seconds(30)));
    {
        HistoryReader reader(options.database);
        ASSERT_EQ(reader.mailingCount(), 1);
        EXPECT_EQ(reader.mailings(0, 1)[0].counts.notDelivered, 2) << "the summary was written";
        EXPECT_TRUE(reader.mailings(0, 1)[0].tryingUntil.isValid());
    }

    start();
    EXPECT_FALSE(engine->mailingProgress().has_value());
    engine->resumeOutstanding();
    ASSERT_TRUE(waitUntil([&] { return engine->tryingMailings().size() == 1; }));
    const auto progress = engine->mailingProgress();
    ASSERT_TRUE(progress.has_value());
    EXPECT_TRUE(progress->trying);
    EXPECT_EQ(progress->pending, 2);
    FakeClient b(clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort, true));
    ASSERT_TRUE(b.waitForCount(1));
    EXPECT_EQ(b.received()[0].msgRootId, rootId.toStdU16String());
    EXPECT_EQ(b.received()[0].msgGuid, guid.toStdU16String());
    EXPECT_EQ(b.received()[0].msgText, u"after the restart");
    EXPECT_EQ(b.received()[0].serverName, u"TESTHOST");
    HistoryReader reader(options.database);
    ASSERT_TRUE(waitUntil([&] { return reader.mailings(0, 1)[0].counts.delivered == 1; }));
    EXPECT_EQ(engine->mailingProgress()->pending, 1);
    EXPECT_NE(eventLogText().find("\"" + rootId.toStdString() +
                                  "\",\"PC-B (127.0.0.3)\",\"Delivered in "),
              std::string::npos);
}

// A broadcast goes to everyone at once; its repeats go to each client not reached, one by
// one, and the reports are matched by address as the broadcast's were.
TEST_F(DeliveryTest, aBroadcastMailingRepeatsToEachClientNotReached) {
    loadClients(kOffice);
    cfg.broadcast = true;
    start();
    HistoryReader reader(options.database);
    check(0);
    for (int i = 1; i < 5; ++i) check(i);
    mailAndWait(QStringLiteral("to all"), KeepTrying::forMinutes(60));
    const QString rootId = record(2).messageId;
    EXPECT_EQ(engine->mailingProgress()->pending, 3);
    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort, true));
    ASSERT_TRUE(c.waitForCount(1));
    EXPECT_EQ(c.received()[0].msgRootId, rootId.toStdU16String());
    ASSERT_TRUE(waitUntil([&] {
        const auto m = recorded(reader, rootId);
        return m && m->counts.delivered == 1;
    }));
    EXPECT_EQ(engine->mailingProgress()->pending, 2);
    EXPECT_EQ(reader.mailings(0, 1)[0].transport, QStringLiteral("broadcast"));
}

// A TCP mailing is repeated over TCP; a workstation that refuses the connection is only not
// reached yet, and one that comes back answers on its own mailing.
TEST_F(DeliveryTest, aTcpMailingIsRepeatedOverTcp) {
    loadClients(kOffice);
    cfg.transport = MailingTransport::Tcp;
    start();
    HistoryReader reader(options.database);
    tickOnly({3, 4});
    mailAndWait(QStringLiteral("over TCP"), KeepTrying::forMinutes(60));
    const QString rootId = record(3).messageId;

    std::mutex lock;
    std::vector<tw::Transport> transports;
    auto o = clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort, false);
    o.onPacket = [&](const tw::MessagePacket&, const std::string&, tw::Transport t) {
        std::lock_guard l(lock);
        transports.push_back(t);
    };
    FakeClient b(o);
    ASSERT_TRUE(b.waitForCount(2, std::chrono::seconds(20))) << "two rounds reach it";
    {
        std::lock_guard l(lock);
        for (const tw::Transport t : transports) EXPECT_EQ(t, tw::Transport::Tcp);
    }
    b.answer(b.received()[0], tw::ReportKind::Confirmed, tw::Transport::Tcp);
    ASSERT_TRUE(waitUntil([&] {
        const auto m = recorded(reader, rootId);
        return m && m->counts.confirmed == 1;
    }));
    EXPECT_EQ(engine->mailingProgress()->pending, 1);
    EXPECT_EQ(engine->mailingProgress()->counts.notDelivered, 1);
}
