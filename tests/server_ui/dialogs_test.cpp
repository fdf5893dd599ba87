/*
 * Drives the settings dialog and the document dialogs as a user would, through QTest key and mouse
 * events on shown windows. SettingsTest builds a SettingsDialog over the shared settings record
 * and texts of MainWindowTest and edits every field. It then checks that only a confirmed close
 * writes the record, and that a new dialog reads the confirmed values back. The menu test opens
 * the dialog through the window, so its steps run from a zero-delay timer inside the modal loop.
 * The document dialogs are checked for their link callbacks, their captions and for refusing typed
 * text.
 */
#include "server/ui/dialogs.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QMenu>
#include <QPushButton>
#include <QTest>
#include <QTextBrowser>
#include <QTimer>

#include "server/ui/layout/gadgets.h"
#include "ui_fixture.h"

namespace tw::ui::test {
namespace {

// expectUnchanged holds the values the record has before any dialog is confirmed, and the first
// discard case relies on them being there at the start.
class SettingsTest : public MainWindowTest {
protected:
    // Opens the dialog as the program does, changes every field, and leaves by `key`
    // (Escape, Enter) or by the close box when key is 0.
    std::unique_ptr<SettingsDialog> openAndEdit() {
        auto d = std::make_unique<SettingsDialog>(*programDocument(), nullptr, settings, texts);
        QDialog* w = d->dialog();
        w->show();
        w->activateWindow();
        // Key clicks go to the focused widget of the active window, so the test fails here if the
        // dialog never becomes active.
        EXPECT_TRUE(QTest::qWaitForWindowActive(w));
        d->built().widget<QCheckBox>(Id::Check_Settings_Broad)->toggle();
        auto* ip = d->built().widget<Ipv4Field>(Id::IpAddr_Settings);
        ip->setAddress(QStringLiteral("10.1.2.255"));
        // Focus is left in the address field, so the Enter of the confirming case is sent to a
        // child field and must still reach the dialog's default button.
        ip->setFocus();
        // Indices are positions in the lists: 2 and 0 here are read back later as the FQDN and IP
        // captions, and 2 in the keep-trying list as the end of the day.
        d->built().widget<QComboBox>(Id::Combo_ScanL)->setCurrentIndex(2);
        d->built().widget<QComboBox>(Id::Combo_ScanR)->setCurrentIndex(0);
        d->built().widget<QComboBox>(Id::Combo_KeepTrying)->setCurrentIndex(2);
        return d;
    }
    // Every discard case must leave all five values as they were before the dialog opened.
    void expectUnchanged() {
        EXPECT_FALSE(settings.snapshot().broadcast);
        EXPECT_EQ(settings.snapshot().broadcastAddress, QStringLiteral("0.0.0.0"));
        EXPECT_EQ(settings.snapshot().scanCaption, tw::server::ScanField::NetbiosName);
        EXPECT_EQ(settings.snapshot().scanAddress, tw::server::ScanField::NetbiosName);
        EXPECT_EQ(settings.snapshot().keepTrying, tw::server::KeepTrying::waitingTime());
    }
};

TEST_F(SettingsTest, EscapeAndCloseDiscardEnterConfirmsReopenShowsConfirmed) {
    {
        auto d = openAndEdit();
        // Escape rejects and hides the dialog, and the record must keep every old value.
        QTest::keyClick(d->dialog(), Qt::Key_Escape);
        EXPECT_EQ(d->dialog()->result(), QDialog::Rejected);
        EXPECT_FALSE(d->dialog()->isVisible());
        expectUnchanged();
    }
    {
        auto d = openAndEdit();
        // The close box path: close() without accept must discard the edits as well.
        d->dialog()->close();
        expectUnchanged();
    }
    {
        auto d = openAndEdit();
        // Enter goes to whichever widget holds focus, the address field here; the hide may come
        // after the event returns, hence the wait.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
        EXPECT_TRUE(QTest::qWaitFor([&] { return !d->dialog()->isVisible(); }));
        EXPECT_EQ(d->dialog()->result(), QDialog::Accepted);
        // Each edit from openAndEdit is now in the record: the toggle turned broadcast on, and the
        // combo indices became Fqdn, Address and endOfDay.
        EXPECT_TRUE(settings.snapshot().broadcast);
        EXPECT_EQ(settings.snapshot().broadcastAddress, QStringLiteral("10.1.2.255"));
        EXPECT_EQ(settings.snapshot().scanCaption, tw::server::ScanField::Fqdn);
        EXPECT_EQ(settings.snapshot().scanAddress, tw::server::ScanField::Address);
        EXPECT_EQ(settings.snapshot().keepTrying, tw::server::KeepTrying::endOfDay());
    }
    // The record, not the file, fills it again.
    SettingsDialog again(*programDocument(), nullptr, settings, texts);
    EXPECT_TRUE(again.built().widget<QCheckBox>(Id::Check_Settings_Broad)->isChecked());
    EXPECT_EQ(again.built().widget<Ipv4Field>(Id::IpAddr_Settings)->address(),
              QStringLiteral("10.1.2.255"));
    EXPECT_EQ(again.built().widget<QComboBox>(Id::Combo_ScanL)->currentText(),
              QStringLiteral("FQDN"));
    EXPECT_EQ(again.built().widget<QComboBox>(Id::Combo_ScanR)->currentText(),
              QStringLiteral("IP"));
    EXPECT_EQ(again.built().widget<QComboBox>(Id::Combo_KeepTrying)->currentText(),
              QStringLiteral("until the end of the day"));
    // Captions come from texts, compared here in English.
    EXPECT_EQ(again.dialog()->windowTitle(), QStringLiteral("Settings"));
    EXPECT_EQ(again.built().widget<QCheckBox>(Id::Check_Settings_Broad)->text(),
              QStringLiteral("Use broadcast mode"));
}

TEST_F(SettingsTest, ConfirmedFromTheMenuSwitchesTheIndicator) {
    // The indicator follows the broadcast setting, so it reads UNICAST while the record is
    // unchanged.
    makeWindow();
    ASSERT_EQ(window->indicatorText(), QStringLiteral("UNICAST"));
    bool driven = false;
    // trigger() blocks in the dialog's modal loop, so the dialog is driven from a zero-delay timer
    // that fires inside that loop; driven stays false if no modal dialog was active then.
    QTimer::singleShot(0, [&] {
        auto* d = qobject_cast<QDialog*>(QApplication::activeModalWidget());
        if (!d) return;
        EXPECT_FALSE(window->isEnabled() && QApplication::activeModalWidget() != d);
        // Widgets are found by object name, because the dialog opened from the menu is reached
        // only through the active modal widget.
        d->findChild<QCheckBox*>(QStringLiteral("Check_Settings_Broad"))->setChecked(true);
        QTest::mouseClick(d->findChild<QPushButton*>(QStringLiteral("Button_Settings_OK")),
                          Qt::LeftButton);
        driven = true;
    });
    QAction* settings = window->configMenu()->findChild<QAction*>(QStringLiteral("Menu_Settings"));
    ASSERT_TRUE(settings);
    settings->trigger();  // returns when the dialog has closed
    EXPECT_TRUE(driven);
    // Confirming with broadcast checked switches the indicator without the window being rebuilt.
    EXPECT_EQ(window->indicatorText(), QStringLiteral("BROADCAST"));
}

TEST_F(MainWindowTest, AboutLinksAndReadOnlyDocuments) {
    std::vector<QUrl> opened;
    // The callback collects each URL the dialog asks to open, in click order, so the two clicks
    // can be checked as a pair.
    DocumentDialog about(*programDocument(), nullptr, u"About", texts,
                         [&](const QUrl& url) { opened.push_back(url); });
    about.dialog()->show();
    auto* link = about.built().widget<HyperlinkLabel>(Id::Hyper_About);
    auto* donate = about.built().widget<QPushButton>(Id::Button_Donate);
    EXPECT_EQ(donate->text(), QStringLiteral("Donate by Liberapay"));
    // The link label is painted blue through the window text role of its palette.
    EXPECT_EQ(link->palette().color(QPalette::WindowText), QColor(0, 0, 255));
    QTest::mouseClick(link, Qt::LeftButton);
    QTest::mouseClick(donate, Qt::LeftButton);
    ASSERT_EQ(opened.size(), 2u);
    EXPECT_EQ(opened[0], QUrl(QString::fromLatin1(kForumUrl)));
    EXPECT_EQ(opened[1], QUrl(QString::fromLatin1(kDonateUrl)));
    EXPECT_EQ(about.dialog()->windowTitle(), QStringLiteral("About"));
    auto* aboutText = about.built().widget<QTextBrowser>(Id::Editor_About);
    EXPECT_TRUE(aboutText->toPlainText().contains(QStringLiteral("net send")));

    DocumentDialog changelog(*programDocument(), nullptr, u"Changelog", texts);
    auto* view = changelog.built().widget<QTextBrowser>(Id::Editor_Changelog);
    const QString text = view->toPlainText();
    // Newest first: the first heading is the program's own version.
    EXPECT_TRUE(text.startsWith(QStringLiteral("Что нового в версии 1.53 (04.03.2016)")))
        << text.left(60).toStdString();
    // Both document views must ignore typing and Delete: the text compared before and after shows
    // that no edit got through, and isReadOnly shows why.
    for (QTextBrowser* v : {view, aboutText}) {
        const QString before = v->toPlainText();
        v->setFocus();
        QTest::keyClicks(v, QStringLiteral("typed"));
        QTest::keyClick(v, Qt::Key_Delete);
        EXPECT_EQ(v->toPlainText(), before);
        EXPECT_TRUE(v->isReadOnly());
    }
}

}  // namespace
}  // namespace tw::ui::test
