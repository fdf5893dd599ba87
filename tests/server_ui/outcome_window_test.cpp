// The operator's view of a mailing's outcome, with the real engine and fake clients on
// loopback: the counts in the status bar, the follow-up ticks, the tree filter, the history
// window and its export.
#include <QLineEdit>
#include <QMenu>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QTest>
#include <QTimer>
#include <QTreeWidget>

#include "server/engine/engine.h"
#include "server/ui/client_tree_view.h"
#include "server/ui/history_dialog.h"
#include "server/ui/outcome_wiring.h"
#include "tests/server_engine/engine_test_support.h"
#include "ui_fixture.h"

namespace tw::ui::test {
namespace {

using tw::test::clientAt;
using tw::test::FakeClient;
using tw::test::waitUntil;

// Runs a real ServerEngine against fake clients on loopback, with the main window and its client
// tree wired to the engine by connectOutcome.
class OutcomeWindowTest : public MainWindowTest {
protected:
    void SetUp() override {
        // Fresh ports for each test; a two-second waiting time keeps the end of a mailing inside
        // the test's waits.
        config.reportPort = tw::test::freePort();
        config.clientPort = tw::test::freePort();
        config.waitTime = 2;
        config.waitUnit = tw::server::TimeUnit::Seconds;
        // The broadcast address lies in the loopback range, like the fake clients.
        config.broadcastAddress = QStringLiteral("127.255.255.255");
        ctx.settings = &settings;
        ctx.hostName = QStringLiteral("TESTHOST");
        makeWindow();
        // The view shares the tree records and the lock with the context the engine reads.
        treeView = std::make_unique<ClientTreeView>(window->tree(), ctx.tree, ctx.clientsLock);
        tw::test::writeFile(dir / "clients.xml",
                            std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
                                        "<root config=\"3.1\">\n") +
                                tw::test::kOffice + "\n</root>\n");
        const auto r = tw::server::loadClientsDatabase(dir / "clients.xml", ctx.tree.records(),
                                                       treeView.get(), texts);
        ASSERT_FALSE(r.failed());
        // The index is rebuilt after loading, before the engine is created over the context.
        ctx.tree.rebuildIndex();
        treeView->expandItem(0);
        treeView->expandItem(1);
        tw::server::HistoryStore::Options o;
        o.database = dir / "history.sqlite";
        o.olderHistory = dir / "mailings.jsonl";
        store = std::make_unique<tw::server::HistoryStore>(o);
        engine = std::make_unique<tw::server::ServerEngine>(ctx, texts);
        // Mailings are recorded to this store, which the History windows below read.
        engine->setHistory(store.get());
        connectOutcome(*window, *treeView, *engine);
        ASSERT_TRUE(engine->startListener());
    }
    void TearDown() override {
        // The engine is released before the store it writes to.
        engine.reset();
        store.reset();
    }

    // Check state of a tree item in column 0: ticked, unticked, or partial for a folder with some
    // clients ticked.
    Qt::CheckState shown(int index) const { return treeView->item(index)->checkState(0); }
    QString outcome() const { return window->outcomeFieldText(); }

    tw::server::ServerContext ctx;
    std::unique_ptr<ClientTreeView> treeView;
    std::unique_ptr<tw::server::HistoryStore> store;
    std::unique_ptr<tw::server::ServerEngine> engine;
};

TEST_F(OutcomeWindowTest, countsFollowUpFilterAndHistoryOfOneMailing) {
    // With true, a reports delivery on its own, which gives the Delivered 1 count; b and c stay
    // silent until answered by hand.
    FakeClient a(clientAt("127.0.0.2", config.clientPort, config.reportPort, true));
    FakeClient b(clientAt("127.0.0.3", config.clientPort, config.reportPort, false));
    FakeClient c(clientAt("127.0.0.4", config.clientPort, config.reportPort, false));
    EXPECT_FALSE(window->followUpAction(false)->isEnabled()) << "no mailing to follow up yet";
    // Ticks the three clients, and their folder shows as ticked because all its clients are.
    treeView->checkOnly({2, 3, 4});
    EXPECT_EQ(shown(1), Qt::Checked);

    engine->sendRequest(QStringLiteral("Fire drill at 11"));
    // While the waiting time runs, a has reported delivery, nothing is confirmed yet, and the line
    // ends with the time it waits until.
    const QRegularExpression during(QStringLiteral(
        "^Confirmed 0 \u00b7 Delivered 1 \u00b7 Not delivered 0 of 3 \u00b7 waiting until "
        "\\d\\d:\\d\\d:\\d\\d$"));
    ASSERT_TRUE(waitUntil([&] { return during.match(outcome()).hasMatch(); }))
        << outcome().toStdString();
    // b answers its first message as confirmed, so Confirmed goes to 1.
    ASSERT_TRUE(b.waitForCount(1));
    b.answer(b.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return outcome().startsWith(QStringLiteral("Confirmed 1 ")); }));

    // The waiting time ends: C never answered.
    ASSERT_TRUE(waitUntil([&] {
        return outcome().startsWith(QStringLiteral(
            "Confirmed 1 \u00b7 Delivered 1 \u00b7 Not delivered 1 of 3 \u00b7 waiting ended "));
    })) << outcome().toStdString();
    ASSERT_TRUE(waitUntil([&] { return window->statusText().endsWith(outcome()); }))
        << "the end is told in the first field too: " << window->statusText().toStdString();

    // Follow-up: exactly those who did not confirm, then those who were not delivered.
    window->editor()->clear();
    // followUpAction(false) ticks everyone who did not confirm, a (delivered only) and c; b is
    // unticked, the folder becomes partial, and the sent text returns to the emptied editor.
    window->followUpAction(false)->trigger();
    EXPECT_EQ(shown(2), Qt::Checked);
    EXPECT_EQ(shown(3), Qt::Unchecked);
    EXPECT_EQ(shown(4), Qt::Checked);
    EXPECT_EQ(shown(1), Qt::PartiallyChecked);
    EXPECT_EQ(window->editor()->toPlainText(), QStringLiteral("Fire drill at 11"));
    EXPECT_TRUE(window->statusText().endsWith(QStringLiteral("Ticked for sending again: 2")));
    window->editor()->setPlainText(QStringLiteral("Reminder: fire drill"));
    // Ctrl+Shift+R ticks only the clients that were not delivered, so c stays and a goes; an
    // editor that is not empty keeps its text.
    QTest::keyClick(window.get(), Qt::Key_R, Qt::ControlModifier | Qt::ShiftModifier);
    EXPECT_EQ(shown(2), Qt::Unchecked);
    EXPECT_EQ(shown(4), Qt::Checked);
    EXPECT_EQ(window->editor()->toPlainText(), QStringLiteral("Reminder: fire drill"))
        << "the operator's own words stay";

    // The filter: by address, by a folder's caption, and Escape shows everything again.
    QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
    QLineEdit* filter = window->filterField();
    ASSERT_TRUE(filter->isVisible());
    EXPECT_TRUE(filter->hasFocus());
    // Part of an address shows client 3 and the folder above it, and hides the other clients.
    QTest::keyClicks(filter, QStringLiteral("0.0.3"));
    EXPECT_FALSE(treeView->item(3)->isHidden());
    EXPECT_FALSE(treeView->item(1)->isHidden()) << "the folder that leads to it";
    EXPECT_TRUE(treeView->item(2)->isHidden());
    EXPECT_TRUE(treeView->item(4)->isHidden());
    filter->setText(QStringLiteral("OFFICE"));
    for (int i = 0; i <= 4; ++i) EXPECT_FALSE(treeView->item(i)->isHidden()) << i;
    // Names match without regard to case, so pc-c shows PC-C.
    filter->setText(QStringLiteral("pc-c"));
    EXPECT_TRUE(treeView->item(2)->isHidden());
    EXPECT_FALSE(treeView->item(4)->isHidden());
    QTest::keyClick(filter, Qt::Key_Escape);
    EXPECT_FALSE(filter->isVisible());
    for (int i = 0; i <= 4; ++i) EXPECT_FALSE(treeView->item(i)->isHidden()) << i;

    // A late confirmation reaches the counts and the history.
    ASSERT_TRUE(c.waitForCount(1));
    c.answer(c.received()[0], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] { return outcome().startsWith(QStringLiteral("Confirmed 2 ")); }));

    // Flushed so that the History window, reading the database file, sees the record.
    ASSERT_TRUE(store->flush(std::chrono::seconds(30)));
    HistoryDialog history(store->databaseFile(), texts, nullptr, store.get());
    const QAbstractItemModel* mailings = history.mailings()->model();
    ASSERT_EQ(mailings->rowCount(), 1);
    const auto cell = [](const QAbstractItemModel* m, int row, int column) {
        return m->index(row, column).data().toString();
    };
    EXPECT_EQ(cell(mailings, 0, 1), QStringLiteral("Fire drill at 11"));
    EXPECT_EQ(cell(mailings, 0, 2), QStringLiteral("UDP"));
    // Column 3 matches the final count of 2 confirmations, c's late one included, and column 6 the
    // 3 recipients.
    EXPECT_EQ(cell(mailings, 0, 3), QStringLiteral("2"));
    EXPECT_EQ(cell(mailings, 0, 6), QStringLiteral("3"));
    const QAbstractItemModel* clients = history.clients()->model();
    ASSERT_EQ(clients->rowCount(), 3);
    // Row 2 is c: its late report is recorded as Confirmed, with a tooltip saying it came late.
    EXPECT_EQ(cell(clients, 2, 2), QStringLiteral("Confirmed"));
    EXPECT_TRUE(clients->index(2, 2).data(Qt::ToolTipRole).toString().startsWith(
        QStringLiteral("late, ")))
        << "a report after the summary says when it came";
    const auto csv = dir / "export.csv";
    history.setExportPathChooser(
        [&](HistoryDialog::Export) { return QString::fromStdString(csv.string()); });
    history.findChild<QPushButton*>(QStringLiteral("History_Export"))->click();
    ASSERT_TRUE(waitUntil([&] { return !history.exporting(); }));
    const std::string exported = tw::test::readFile(csv);
    // The header is 32 bytes: 30 characters of captions plus CR LF.
    EXPECT_EQ(exported.substr(0, 32), "Name,Address,State,Report time\r\n");
    // a only ever reported delivery, so it is exported as Delivered.
    EXPECT_NE(exported.find("PC-A,127.0.0.2,Delivered,"), std::string::npos) << exported;
    EXPECT_NE(exported.find("PC-C,127.0.0.4,Confirmed,"), std::string::npos) << exported;
}

// A mailing sent from the send button's menu to keep trying for an hour: the status bar counts
// the clients not reached as pending and says until when, the History window too; the tree's
// menu stops it, and "History of this client" lists what the client was sent, newest first.
TEST_F(OutcomeWindowTest, aMailingThatKeepsTryingIsCountedPendingAndStoppedFromTheTreeMenu) {
    // Only a answers; the other two ticked clients stay unreached.
    FakeClient a(clientAt("127.0.0.2", config.clientPort, config.reportPort, true));
    treeView->checkOnly({2, 3, 4});
    window->editor()->setPlainText(QStringLiteral("Lunch & coffee"));
    QAction* hour = window->sendMenu()->findChild<QAction*>(
        QStringLiteral("Menu_Send_Keep_Trying_1"));
    ASSERT_NE(hour, nullptr);
    EXPECT_EQ(hour->text(), QStringLiteral("Send and keep trying for 1 hour"));
    // Entry 0, the configured waiting-time-only choice, is ticked; entry 1 keeps trying for an
    // hour.
    EXPECT_TRUE(window->sendMenu()
                    ->findChild<QAction*>(QStringLiteral("Menu_Send_Keep_Trying_0"))
                    ->isChecked())
        << "the configured choice, the waiting time only, is ticked";
    // Sends the editor text with the one-hour keep-trying choice.
    hour->trigger();
    ASSERT_TRUE(a.waitForCount(1));
    a.answer(a.received()[0], tw::ReportKind::Confirmed);

    // After the waiting time, a is confirmed, the two silent clients count as pending rather than
    // not delivered, and the end of trying is shown.
    const QRegularExpression trying(QStringLiteral(
        "^Confirmed 1 \u00b7 Delivered 0 \u00b7 Pending 2 \u00b7 Not delivered 0 of 3 \u00b7 "
        "waiting ended \\d\\d:\\d\\d:\\d\\d \u00b7 trying until .+$"));
    ASSERT_TRUE(waitUntil([&] { return trying.match(outcome()).hasMatch(); }))
        << outcome().toStdString();
    ASSERT_TRUE(store->flush(std::chrono::seconds(30)));
    {
        HistoryDialog history(store->databaseFile(), texts, nullptr, store.get());
        // Column 7 of the mailing row holds the until-when text.
        EXPECT_FALSE(history.mailings()->model()->index(0, 7).data().toString().isEmpty())
            << "the History window says until when it tries";
    }

    // The tree's menu lists it; its entry stops it.
    window->showScannerMenu(QPoint());
    QMenu* stop = window->stopTryingMenu();
    ASSERT_TRUE(stop->menuAction()->isEnabled());
    ASSERT_EQ(stop->actions().size(), 1);
    // The & appears doubled because a single & in an action's text marks a shortcut key.
    EXPECT_TRUE(stop->actions()[0]->text().contains(
        QStringLiteral("\u201cLunch && coffee\u201d: 2 of 3 not reached, until ")))
        << stop->actions()[0]->text().toStdString();
    // Client 2's message id is what the status line names once trying stops.
    const QString rootId = ctx.tree.records()[2].messageId;
    // Stopping turns the two pending clients into not delivered.
    stop->actions()[0]->trigger();
    ASSERT_TRUE(waitUntil([&] {
        return outcome().startsWith(QStringLiteral(
            "Confirmed 1 \u00b7 Delivered 0 \u00b7 Not delivered 2 of 3 \u00b7 waiting ended "));
    })) << outcome().toStdString();
    EXPECT_TRUE(window->statusText().endsWith(QStringLiteral("Stopped trying: ") + rootId));
    window->showScannerMenu(QPoint());
    // With nothing left trying, the submenu is disabled the next time the menu opens.
    EXPECT_FALSE(stop->menuAction()->isEnabled());

    // A second mailing to PC-A alone, then its history from the tree's menu.
    treeView->checkOnly({2});
    // A second mailing to a alone, which a answers as its second message.
    engine->sendRequest(QStringLiteral("Coffee"));
    ASSERT_TRUE(a.waitForCount(2));
    a.answer(a.received()[1], tw::ReportKind::Confirmed);
    ASSERT_TRUE(waitUntil([&] {
        return outcome().startsWith(QStringLiteral("Confirmed 1 \u00b7 Delivered 0 \u00b7 Not "
                                                   "delivered 0 of 1 \u00b7 waiting ended "));
    })) << outcome().toStdString();
    ASSERT_TRUE(store->flush(std::chrono::seconds(30)));
    // The client history entry follows the current tree item, so with none current it is disabled.
    window->tree()->setCurrentItem(nullptr);
    window->showScannerMenu(QPoint());
    EXPECT_FALSE(window->clientHistoryAction()->isEnabled()) << "no client is current";
    window->tree()->setCurrentItem(treeView->item(2));
    window->showScannerMenu(QPoint());
    ASSERT_TRUE(window->clientHistoryAction()->isEnabled());

    QStringList title, texts0, states;
    std::string exported;
    const auto csv = dir / "client.csv";
    // trigger() below blocks while the client history dialog runs, so the dialog is read, exported
    // and closed from a zero-delay timer inside its loop; reject() ends that loop.
    QTimer::singleShot(0, window.get(), [&] {
        auto* d = window->findChild<ClientHistoryDialog*>();
        if (!d) return;
        title << d->windowTitle();
        const QAbstractItemModel* m = d->mailings()->model();
        for (int r = 0; r < m->rowCount(); ++r) {
            texts0 << m->index(r, 1).data().toString();
            states << m->index(r, 3).data().toString();
        }
        d->setExportPathChooser([&] { return QString::fromStdString(csv.string()); });
        d->findChild<QPushButton*>(QStringLiteral("Client_History_Export"))->click();
        waitUntil([&] { return !d->exporting(); });
        exported = tw::test::readFile(csv);
        d->reject();
    });
    window->clientHistoryAction()->trigger();
    EXPECT_EQ(title, QStringList{QStringLiteral("History of PC-A (127.0.0.2)")});
    // Newest first: Coffee, then the keep-trying mailing.
    EXPECT_EQ(texts0, (QStringList{QStringLiteral("Coffee"), QStringLiteral("Lunch & coffee")}));
    EXPECT_EQ(states, (QStringList{QStringLiteral("Confirmed"), QStringLiteral("Confirmed")}));
    // A client export row carries the text, transport, name, address and state.
    EXPECT_NE(exported.find(",Coffee,UDP,PC-A,127.0.0.2,Confirmed,"), std::string::npos)
        << exported;
}

}  // namespace
}  // namespace tw::ui::test
