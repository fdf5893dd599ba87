// The History window over the record: a long record listed by pages, what it says when the
// record is empty, pruned or unreadable, and the export of everything as JSON lines.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QScrollBar>
#include <QTreeView>

#include "server/data/history_store.h"
#include "server/ui/history_dialog.h"
#include "tests/server_engine/engine_test_support.h"
#include "tests/support/support.h"

namespace tw::ui::test {
namespace {

using tw::server::HistoryStore;
using tw::server::MailingRecord;
using tw::test::waitUntil;

// Interface texts switched to English, so the notes and cell captions below can be compared with
// literal strings.
tw::server::InterfaceTexts english() {
    tw::server::InterfaceTexts t;
    t.setLanguage(QStringLiteral("EN"), 47128, nullptr);
    return t;
}

// Display text of one cell of the view's model, used for the mailing list and the clients list
// alike.
QString cell(const QTreeView* view, int row, int column) {
    return view->model()->index(row, column).data().toString();
}

TEST(HistoryWindow, longRecordIsListedByPagesAndExportedWhole) {
    tw::test::TempDir dir;
    const auto texts = english();
    HistoryStore::Options o;
    o.database = dir / "history.sqlite";
    o.olderHistory = dir / "mailings.jsonl";
    // With 2000 as the first limit, the store keeps 2000 of the 2100 mailings written, and the
    // note counts the 100 removed.
    o.limits = {2000, 1'000'000};
    {
        HistoryStore store(o);
        for (int n = 0; n < 2100; ++n) {
            MailingRecord m;
            // Ids and times rise with n, one minute apart, so the newest is n = 2099 and its text
            // leads the list.
            m.rootId = QString::number(420000000 + n);
            m.time = QDateTime(QDate(2026, 1, 1), QTime(8, 0)).addSecs(n * 60);
            // The tags must come back in the cell as plain text, not as markup.
            m.text = QStringLiteral("m%1 <b>not markup</b>").arg(n);
            m.transport = QStringLiteral("UDP");
            m.clients = {{QStringLiteral("PC-1"), QStringLiteral("10.0.0.1"),
                          tw::server::DeliveryState::Confirmed, QStringLiteral("08:00:01")},
                         {QStringLiteral("PC-2"), QStringLiteral("10.0.0.2"),
                          tw::server::DeliveryState::NotDelivered, QString()}};
            store.recordMailing(std::move(m));
        }
        // Writes are flushed before the store closes, so the dialog, opened on the file alone,
        // sees all of them.
        ASSERT_TRUE(store.flush(std::chrono::seconds(60)));
    }
    HistoryDialog dialog(o.database, texts);
    dialog.show();
    QTreeView* list = dialog.mailings();
    // 2100 written minus 100 pruned leaves 2000 rows, newest first.
    ASSERT_EQ(list->model()->rowCount(), 2000);
    EXPECT_EQ(cell(list, 0, 1), QStringLiteral("m2099 <b>not markup</b>"));
    EXPECT_EQ(cell(dialog.clients(), 1, 2), QStringLiteral("Not delivered"))
        << "the newest mailing is selected and its clients shown";
    EXPECT_TRUE(dialog.note().startsWith(QStringLiteral("100 older mailings were removed")))
        << dialog.note().toStdString();

    // The far end of the list, and back: pages are read as they are shown.
    list->verticalScrollBar()->setValue(list->verticalScrollBar()->maximum());
    // Row 1999 is the oldest one kept: 2099 - 1999 = 100, so m100.
    EXPECT_EQ(cell(list, 1999, 1), QStringLiteral("m100 <b>not markup</b>"));
    list->setCurrentIndex(list->model()->index(1999, 0));
    EXPECT_EQ(cell(dialog.clients(), 0, 0), QStringLiteral("PC-1"));
    // Row 1000 is n = 1099, and 1099 minutes after 08:00 is 02:19 on the next day.
    EXPECT_EQ(cell(list, 1000, 0), QStringLiteral("2026-01-02 02:19:00"));

    const auto lines = dir / "all.jsonl";
    // The chooser replaces the file dialog, and it must be asked for the JSON lines export.
    dialog.setExportPathChooser([&](HistoryDialog::Export kind) {
        EXPECT_EQ(kind, HistoryDialog::Export::AllAsJsonLines);
        return QString::fromStdString(lines.string());
    });
    dialog.findChild<QPushButton*>(QStringLiteral("History_ExportLines"))->click();
    // The export runs in the background, and exporting() turns false once it has finished.
    ASSERT_TRUE(waitUntil([&] { return !dialog.exporting(); }, std::chrono::seconds(60)));
    const std::string exported = tw::test::readFile(lines);
    EXPECT_EQ(std::count(exported.begin(), exported.end(), '\n'), 2000);
    // One line per kept mailing, oldest first, so the first line belongs to the mailing with id
    // 420000100.
    EXPECT_EQ(exported.rfind("{\"rootId\":\"420000100\",", 0), 0u) << "oldest first";
    EXPECT_TRUE(dialog.note().contains(QStringLiteral("Exported to "))) << dialog.note().toStdString();
}

// A missing file gives an empty list and a disabled export button; a file that is not a database
// gives a note of its own.
TEST(HistoryWindow, emptyAndUnreadableRecordsSaySo) {
    const auto texts = english();
    tw::test::TempDir dir;
    {
        HistoryDialog dialog(dir / "history.sqlite", texts);
        EXPECT_EQ(dialog.mailings()->model()->rowCount(), 0);
        EXPECT_EQ(dialog.note(), QStringLiteral("No mailings yet."));
        EXPECT_FALSE(dialog.findChild<QPushButton*>(QStringLiteral("History_Export"))->isEnabled());
    }
    tw::test::writeFile(dir / "history.sqlite", "my notes, not a database\n");
    HistoryDialog dialog(dir / "history.sqlite", texts);
    EXPECT_EQ(dialog.mailings()->model()->rowCount(), 0);
    EXPECT_EQ(dialog.note(), QStringLiteral("The mailing history cannot be read: it is not a "
                                            "Tellwick mailing history"));
}

}  // namespace
}  // namespace tw::ui::test
