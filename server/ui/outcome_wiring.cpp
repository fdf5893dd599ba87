/*
 * Wires the main window and the client tree to the engine, once, through connectOutcome. The
 * engine's item and progress reports are gathered by one single-shot 100 ms timer, which redraws
 * the status bar's outcome field and the follow-up actions from the engine's current progress. The
 * window's requests (follow-up, filter, sends that keep trying, stopping a mailing, the two
 * history dialogs) are handed on to the engine or the tree. The window, tree and engine are
 * captured by reference in the lambdas and sources set here, so they must stay alive as long as
 * the window can call them.
 */
#include "server/ui/outcome_wiring.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <memory>

#include "server/data/texts.h"
#include "server/engine/engine.h"
#include "server/ui/client_tree_view.h"
#include "server/ui/history_dialog.h"
#include "server/ui/main_window.h"

namespace tw::ui {

using tw::server::ServerEngine;
using tw::server::Text;

void connectOutcome(MainWindow& window, ClientTreeView& tree, ServerEngine& engine) {
    // A burst of reports changes many items at once: the counts are read again at most every
    // 100 ms, never once per report.
    auto* refresh = new QTimer(&window);
    refresh->setSingleShot(true);
    refresh->setInterval(100);
    // The end of the waiting time is also told in the first field, once per mailing: in a
    // narrow window the third field may be cut off.
    auto endTold = std::make_shared<QDateTime>();
    // Follow-up actions are enabled only while the engine reports a mailing's progress; with none,
    // the outcome field keeps its last text.
    QObject::connect(refresh, &QTimer::timeout, &window, [&window, &engine, endTold] {
        const auto progress = engine.mailingProgress();
        window.setFollowUpAvailable(progress.has_value());
        if (!progress) return;
        std::optional<OutcomeTrying> trying;
        if (progress->trying)
            trying = OutcomeTrying{progress->pending, progress->tryingUntil, progress->othersTrying};
        window.showOutcome(progress->counts, progress->waitEnds, progress->ended, trying);
        // endTold starts invalid, so the first ended mailing is always told. Later timeouts with
        // the same waitEnds stay silent, while a mailing whose waiting ends at another moment is
        // told again.
        if (progress->ended && *endTold != progress->waitEnds) {
            *endTold = progress->waitEnds;
            window.showStatus(window.outcomeFieldText());
        }
    });
    // A running timer is not restarted, so a burst of reports yields one refresh 100 ms after its
    // first report, rather than being pushed back by each new report.
    const auto later = [refresh] {
        if (!refresh->isActive()) refresh->start();
    };
    // Queued, so the refresh is started from the window's thread.
    QObject::connect(&engine, &ServerEngine::itemsChanged, &window, later, Qt::QueuedConnection);
    QObject::connect(&engine, &ServerEngine::mailingProgressChanged, &window, later,
                     Qt::QueuedConnection);

    QObject::connect(&window, &MainWindow::followUpRequested, &window,
                     [&window, &tree, &engine](bool undeliveredOnly) {
                         const auto positions =
                             engine.followUp(undeliveredOnly ? ServerEngine::FollowUp::Undelivered
                                                             : ServerEngine::FollowUp::Unconfirmed);
                         // Without mailing progress after followUp, the tree's ticks and the
                         // editor are left untouched.
                         if (!engine.mailingProgress()) return;
                         tree.checkOnly(positions);
                         // The operator sends it; an editor that holds other words keeps them.
                         if (QPlainTextEdit* ed = window.editor();
                             ed && ed->toPlainText().isEmpty())
                             ed->setPlainText(engine.lastMailingText());
                         // The count is appended to the text; three positions give the text
                         // followed by "3".
                         window.showStatus(window.texts()[Text::FollowUpTicked] +
                                           QString::number(positions.size()));
                     });
    QObject::connect(&window, &MainWindow::filterChanged, &tree,
                     [&tree](const QString& text) { tree.setFilter(text); });
    // How long a mailing keeps trying, chosen for one mailing from the send button's menu.
    QObject::connect(&window, &MainWindow::sendKeepTryingRequested, &engine,
                     [&engine](const QString& text, tw::server::KeepTrying keepTrying) {
                         engine.sendRequest(text, keepTrying);
                     });
    // The tree's menu: the mailings still trying, each of which can be stopped now.
    window.setTryingSource([&engine, &window] {
        std::vector<MainWindow::TryingEntry> entries;
        const auto& texts = window.texts();
        // The text is put on one line and cut to 40 characters plus "...", so a 50-character text
        // shows as 43. The "&" is doubled only after the cut.
        for (const auto& m : engine.tryingMailings()) {
            QString text = m.text;
            text.replace(u'\n', u' ');
            if (text.size() > 40) text = text.left(40) + QStringLiteral("...");
            // A menu entry takes "&" for its shortcut key; the operator's text means it as is.
            text.replace(u'&', QStringLiteral("&&"));
            // A moment of today shows its time alone; any other day shows its date as well.
            const auto moment = [](const QDateTime& t) {
                return t.toString(t.date() == QDate::currentDate()
                                      ? QStringLiteral("hh:mm:ss")
                                      : QStringLiteral("yyyy-MM-dd hh:mm"));
            };
            // Each arg fills the lowest placeholder left: first the start moment and the text,
            // then pending, total and the until moment in turn.
            entries.push_back({m.serial, texts[Text::StopTryingItem]
                                             .arg(moment(m.time), text)
                                             .arg(m.pending)
                                             .arg(m.total)
                                             .arg(moment(m.until))});
        }
        return entries;
    });
    QObject::connect(&window, &MainWindow::stopTryingRequested, &window,
                     [&window, &engine](quint64 serial) {
                         // The root id is read before stopTrying; an unknown serial leaves it
                         // empty, and then no status line is shown.
                         QString rootId;
                         for (const auto& m : engine.tryingMailings())
                             if (m.serial == serial) rootId = m.rootId;
                         engine.stopTrying(serial);
                         if (!rootId.isEmpty())
                             window.showStatus(window.texts()[Text::StoppedTrying].arg(rootId));
                     });
    // The tree's menu offers a client's history only while the tree has a current client.
    window.setCurrentClientSource([&tree] { return tree.currentClient().has_value(); });
    QObject::connect(&window, &MainWindow::clientHistoryRequested, &window,
                     [&window, &tree, &engine] {
                         const auto client = tree.currentClient();
                         if (!client) return;
                         // Without a history store, the dialog is given the default database name
                         // as its path.
                         const tw::server::HistoryStore* store = engine.history();
                         ClientHistoryDialog dialog(
                             store ? store->databaseFile()
                                   : std::filesystem::path(tw::server::kHistoryDatabaseName),
                             client->name, client->address, window.texts(), &window);
                         // Modal: it blocks until closed, and the dialog lives on the stack only
                         // for that time.
                         dialog.exec();
                     });
    QObject::connect(&window, &MainWindow::historyRequested, &window, [&window, &engine] {
        const tw::server::HistoryStore* store = engine.history();
        // The store pointer is handed on as is, including when it is null.
        HistoryDialog dialog(store ? store->databaseFile()
                                   : std::filesystem::path(tw::server::kHistoryDatabaseName),
                             window.texts(), &window, store);
        dialog.exec();
    });
}

}  // namespace tw::ui
