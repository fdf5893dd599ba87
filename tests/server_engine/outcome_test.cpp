// What the operator learns of a mailing besides the tree: its counts, the follow-up lists,
// the mailing record and the records of reports that come after the summary.
#include "server/data/history_store.h"
#include "tests/server_engine/engine_test_support.h"

using namespace tw::server;
using namespace tw::test;

// A fire-drill mailing to three clients is followed from sending to its summary and then past it,
// checking the live counts, the follow-up lists, the stored history row and the event log once a
// report arrives after the summary.
TEST_F(EngineTest, mailingOutcome_countsHistoryFollowUpAndALateConfirmation) {
    loadClients(kOffice);
    check(2);
    check(3);
    check(4);
    // Kept short so the waiting time ends inside the test; C stays silent until after it and so is
    // counted not delivered in the summary.
    cfg.waitTime = 2;  // seconds
    // A is the only client whose record reaches Delivered without an explicit answer call here; B
    // and C report only when answer is called on them.
    FakeClient a(clientAt("127.0.0.2", cfg.clientPort, cfg.reportPort, true));
    FakeClient b(clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort, false));
    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort, false));
    HistoryStore::Options options;
    options.database = dir / "history.sqlite";
    options.olderHistory = dir / "mailings.jsonl";
    HistoryStore store(options);
    startEngine();
    engine->setHistory(&store);
    HistoryReader history(options.database);
    // Polls the history database through a reader of its own until it holds exactly the given
    // number of mailings.
    const auto recorded = [&](std::int64_t mailings) {
        return waitUntil([&] { return history.mailingCount() == mailings; });
    };
    EXPECT_FALSE(engine->mailingProgress().has_value()) << "no mailing yet";

    engine->sendRequest(QStringLiteral("Fire drill at 11"));
    ASSERT_TRUE(waitUntil([&] { return state(2) == 1; }));
    auto progress = engine->mailingProgress();
    ASSERT_TRUE(progress.has_value());
    EXPECT_FALSE(progress->ended);
    // The counts read confirmed, delivered, not delivered, waiting, total: A delivered, B and C
    // still waiting, 3 sent.
    EXPECT_EQ(progress->counts, (MailingCounts{0, 1, 0, 2, 3}));
    EXPECT_GT(progress->waitEnds, QDateTime::currentDateTime().addSecs(-1));
    ASSERT_TRUE(b.waitForCount(1));
    b.answer(b.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return state(3) == 2; }));
    // Unconfirmed lists the sent records without a confirmation (A only delivered, C silent);
    // Undelivered lists those with no report at all, so only C.
    EXPECT_EQ(engine->followUp(ServerEngine::FollowUp::Unconfirmed), (std::vector<int>{2, 4}));
    EXPECT_EQ(engine->followUp(ServerEngine::FollowUp::Undelivered), (std::vector<int>{4}));

    // The waiting time ends: C is not delivered, and the mailing goes into the record.
    ASSERT_TRUE(waitUntil([&] { return !engine->mailingWaiting(); }));
    progress = engine->mailingProgress();
    EXPECT_TRUE(progress->ended);
    EXPECT_EQ(progress->counts, (MailingCounts{1, 1, 1, 0, 3}));
    // The summary at the end of the waiting time hands the mailing to the history store, which
    // writes it on its own time, hence the wait.
    ASSERT_TRUE(recorded(1));
    const RecordedMailing mailing = history.mailings(0, 1).at(0);
    EXPECT_EQ(mailing.text, QStringLiteral("Fire drill at 11"));
    EXPECT_EQ(mailing.transport, QStringLiteral("UDP"));
    const QString rootId = mailing.rootId;
    // The history keeps the root id that the tree records carry, and the late report below is
    // matched by that id.
    EXPECT_EQ(rootId, record(2).messageId);
    EXPECT_EQ(mailing.counts, (MailingCounts{1, 1, 1, 0, 3}));

    // C confirms after the summary: the tree, a record of its own, the history and the counts.
    ASSERT_TRUE(c.waitForCount(1));
    c.answer(c.received()[0], tw::ReportKind::Confirmed);
    // Waiting on the stored counts rather than the tree shows the late confirmation reached the
    // history row of the existing mailing.
    ASSERT_TRUE(waitUntil([&] { return history.mailings(0, 1).at(0).counts.confirmed == 2; }));
    EXPECT_EQ(state(4), 2);
    // One row per recipient; only C's row, confirmed after the summary, has a lateAt time, while
    // B's confirmation before the summary has none.
    const auto late = history.clients(mailing.id, 0, 10);
    ASSERT_EQ(late.size(), 3u);
    EXPECT_EQ(late[0].state, DeliveryState::Delivered);
    EXPECT_EQ(late[1].state, DeliveryState::Confirmed);
    EXPECT_FALSE(late[1].lateAt.isValid());
    EXPECT_EQ(late[2].state, DeliveryState::Confirmed);
    EXPECT_TRUE(late[2].lateAt.isValid());
    EXPECT_EQ(late[2].name, QStringLiteral("PC-C"));
    EXPECT_EQ(late[2].reportTime, record(4).reportTime);
    // C moves from not delivered to confirmed, both in the stored counts and in the live progress.
    EXPECT_EQ(history.mailings(0, 1).at(0).counts, (MailingCounts{2, 1, 0, 0, 3}));
    EXPECT_EQ(engine->mailingProgress()->counts, (MailingCounts{2, 1, 0, 0, 3}));
    const std::string events = eventLogText();
    // The late report is logged as event 104 with the root id, the client as name and address, and
    // the new state with its report time.
    EXPECT_NE(events.find("\"id\":104,\"category\":0,\"strings\":[\"" + rootId.toStdString() +
                          "\",\"PC-C (127.0.0.4)\",\"Confirmed in " +
                          record(4).reportTime.toStdString() + "\"]"),
              std::string::npos)
        << events;
    // C leaves the unconfirmed list; A, only delivered so far, remains on it.
    EXPECT_EQ(engine->followUp(ServerEngine::FollowUp::Unconfirmed), (std::vector<int>{2}));
    EXPECT_EQ(engine->lastMailingText(), QStringLiteral("Fire drill at 11"));

    // A second report of the same state changes nothing more.
    c.answer(c.received()[0], tw::ReportKind::Confirmed);
    // A's confirmation is sent after C's repeat; the exact counts once confirmed reaches 3 show
    // that C was not counted twice.
    a.answer(a.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return history.mailings(0, 1).at(0).counts.confirmed == 3; }));
    EXPECT_EQ(history.mailings(0, 1).at(0).counts, (MailingCounts{3, 0, 0, 0, 3}));
    // After the store has flushed its queue there is still one mailing row: late reports update
    // the existing row and add none.
    ASSERT_TRUE(store.flush(std::chrono::seconds(30)));
    EXPECT_EQ(history.mailingCount(), 1);
    EXPECT_TRUE(std::filesystem::exists(options.database));
    EXPECT_FALSE(std::filesystem::exists(options.olderHistory)) << "the older file is not written";
    // The store is a local of this test body and is destroyed at its end, while the fixture's
    // engine would otherwise outlive it.
    engine.reset();  // before the record it hands mailings to
}
