// What a screen reader and a keyboard user get from the operator's window, read through Qt's
// own accessibility interfaces (the ones the accessibility bus publishes).
#include <QAccessible>
#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <QTest>
#include <QToolButton>
#include <QTreeWidget>

#include "server/ui/client_tree_view.h"
#include "server/ui/layout/gadgets.h"
#include "ui_fixture.h"

namespace tw::ui::test {
namespace {

// Returns an empty string when Qt offers no interface for the widget.
QString accessibleName(QWidget* w) {
    QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(w);
    return iface ? iface->text(QAccessible::Name) : QString();
}

// Every name below `iface`, depth first (tree cells sit a level or two down).
void collectNames(QAccessibleInterface* iface, QStringList& out, int depth = 0) {
    // Null children are skipped. The depth limit stops the walk after the fifth level, which is
    // enough for tree cells.
    if (!iface || depth > 4) return;
    for (int i = 0; i < iface->childCount(); ++i) {
        QAccessibleInterface* child = iface->child(i);
        if (!child) continue;
        out << child->text(QAccessible::Name);
        collectNames(child, out, depth + 1);
    }
}

class AccessibilityTest : public MainWindowTest {};

TEST_F(AccessibilityTest, everyGadgetHasANameInTheInterfaceLanguage) {
    // makeWindow is called again after the language changes, so the second window is built with
    // Russian texts.
    makeWindow();
    const auto& b = window->built();
    EXPECT_EQ(accessibleName(window->editor()), QStringLiteral("Message text"));
    EXPECT_EQ(accessibleName(window->templatesList()), QStringLiteral("Templates"));
    EXPECT_EQ(accessibleName(window->tree()), QStringLiteral("Clients"));
    EXPECT_EQ(accessibleName(b.widget<QSpinBox>(Id::Spin_Timer)), QStringLiteral("Waiting time"));
    // The unit combo is checked by its Description, not by its Name.
    EXPECT_EQ(QAccessible::queryAccessibleInterface(b.widget<QComboBox>(Id::Combo_Timer))
                  ->text(QAccessible::Description),
              QStringLiteral("Unit of the waiting time"));
    EXPECT_EQ(accessibleName(b.widget<QToolButton>(Id::Button_Scan)),
              QStringLiteral("Clients scanner"));
    EXPECT_EQ(accessibleName(b.widget<QToolButton>(Id::Button_Config)), QStringLiteral("Settings"));
    EXPECT_EQ(accessibleName(window->sendButton()), QStringLiteral("Send message"));

    texts.setLanguage(QStringLiteral("RU"), 47128, nullptr);
    makeWindow();
    EXPECT_EQ(accessibleName(window->editor()), QStringLiteral("Текст сообщения"));
    EXPECT_EQ(accessibleName(window->tree()), QStringLiteral("Клиенты"));
}

TEST_F(AccessibilityTest, tabLeavesTheEditorWithoutATabCharacter) {
    makeWindow();
    window->activateWindow();
    window->editor()->setFocus();
    // Focus arrives asynchronously after activation, so the test waits for it before typing.
    ASSERT_TRUE(QTest::qWaitFor([&] { return window->editor()->hasFocus(); }));
    QTest::keyClicks(window->editor(), QStringLiteral("Hi"));
    QTest::keyClick(window->editor(), Qt::Key_Tab);
    EXPECT_EQ(window->editor()->toPlainText(), QStringLiteral("Hi"));
    EXPECT_FALSE(window->editor()->hasFocus());
}

TEST_F(AccessibilityTest, treeItemsSayTheirCheckAndDeliveryState) {
    makeWindow();
    tw::server::ClientTree clients;
    std::mutex lock;
    ClientTreeView view(window->tree(), clients, lock);
    // Records come out as 0 root, 1 Office, 2 Anna and 3 Boris. Indices 2 and 3 below rely on that
    // order.
    tw::test::writeFile(dir / "clients.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
                        "<group name=\"Office\"><key name=\"Anna\">10.0.0.5</key>"
                        "<key name=\"Boris\">10.0.0.6</key></group>\n</root>\n");
    ASSERT_FALSE(
        tw::server::loadClientsDatabase(dir / "clients.xml", clients.records(), &view, texts)
            .failed());
    clients.rebuildIndex();
    // The view needs the texts to build the spoken names and tooltips checked below.
    view.setTexts(&texts);
    // Only Anna is checked, so Office should read "partly checked".
    view.checkOnly({2});
    {
        std::lock_guard guard(lock);
        auto& anna = clients.records()[2];
        anna.deliveryState = tw::server::DeliveryState::Confirmed;
        anna.reportTime = QStringLiteral("10:41:07");
        // Each record's state is set before its updateUpwards call, as in the fixture's report().
        // Office then holds both states, confirmed and not delivered.
        clients.updateUpwards(2, tw::server::DeliveryState::Confirmed);
        clients.records()[3].deliveryState = tw::server::DeliveryState::NotDelivered;
        clients.updateUpwards(3, tw::server::DeliveryState::NotDelivered);
    }
    view.refreshAll();
    view.expandItem(0);
    view.expandItem(1);
    // Expanding and processing events lets the accessibility tree expose the child cells before
    // the names are collected.
    QApplication::processEvents();

    QStringList names;
    collectNames(QAccessible::queryAccessibleInterface(window->tree()), names);
    EXPECT_TRUE(names.contains(QStringLiteral("Anna, checked, confirmed at 10:41:07")))
        << names.join(u'|').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Boris, unchecked, not delivered")))
        << names.join(u'|').toStdString();
    EXPECT_TRUE(names.contains(QStringLiteral("Office, partly checked, confirmed, not delivered")))
        << names.join(u'|').toStdString();
    // Anna's tooltip gives the address and the report time on two lines.
    EXPECT_EQ(view.item(2)->toolTip(0), QStringLiteral("Address: 10.0.0.5\nReport time: 10:41:07"));
}

TEST_F(AccessibilityTest, linkOpensFromTheKeyboardAndTheRussianStopCaptionFits) {
    HyperlinkLabel link(QStringLiteral("example.org"));
    EXPECT_EQ(link.focusPolicy(), Qt::StrongFocus);
    QSignalSpy clicked(&link, &HyperlinkLabel::clicked);
    // Return and Space each emit clicked once, hence the count of 2.
    QTest::keyClick(&link, Qt::Key_Return);
    QTest::keyClick(&link, Qt::Key_Space);
    EXPECT_EQ(clicked.count(), 2);

    texts.setLanguage(QStringLiteral("RU"), 47128, nullptr);
    makeWindow();
    QPushButton* send = window->sendButton();
    // The Russian stop caption must fit: the button stays at least 8 pixels wider than the text's
    // advance.
    window->setSendCaption(texts[tw::server::Text::StopSending]);
    QApplication::processEvents();
    EXPECT_GE(send->width(), send->fontMetrics().horizontalAdvance(send->text()) + 8)
        << "the caption is not cut";
    window->setSendCaption(texts[tw::server::Text::SendMessage]);
    QApplication::processEvents();
    // Going back to the send caption must not shrink the button below 133 pixels.
    EXPECT_GE(send->width(), 133) << "never narrower than the layout made it";
}

}  // namespace
}  // namespace tw::ui::test
