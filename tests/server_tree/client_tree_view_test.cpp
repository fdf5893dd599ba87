// The client tree gadget in the program's main window: items paired with the records, state
// images, and what the operator's clicks and keys do to the check marks.
#include "server/ui/client_tree_view.h"

#include <gtest/gtest.h>

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QStyle>
#include <QStyleOptionViewItem>
#include <QTest>
#include <QTreeWidget>
#include <memory>

#include "server/data/clients.h"
#include "server/ui/layout/ui_document.h"
#include "server/ui/layout/window_builder.h"
#include "server/ui/resources.h"
#include "tests/support/support.h"

namespace tw::ui {
namespace {

using tw::server::ClientTree;
using tw::server::TreeMode;

// 0 All clients { 1 Office { 2 A 3 B 4 C }  5 Floor { 6 Lab { 7 10.0.1.1  8 10.0.1.2 } }  9 E }
constexpr const char* kClientsXml = R"(<?xml version="1.0" encoding="UTF-8"?>
<root config="3.1">
    <group name="Office">
        <key name="A">10.0.0.1</key>
        <key name="B">10.0.0.2</key>
        <key name="C">10.0.0.3</key>
    </group>
    <group name="Floor">
        <list name="Lab">10.0.1.1-10.0.1.2</list>
    </group>
    <key name="E">pc-e</key>
</root>
)";
// Indices follow the order in which the load creates items for kClientsXml, depth first, and match
// the records' indices. kCount is 10, and SetUp asserts that itemCount equals it, so a change to
// the XML needs this enum changed with it.
enum { kRoot, kOffice, kA, kB, kC, kFloor, kLab, kL1, kL2, kE, kCount };

// Both sides of each image comparison go through this conversion, so QImage equality is decided by
// pixels alone and not by the format each pixmap happened to be stored in.
QImage rgb(const QPixmap& p) { return p.toImage().convertToFormat(QImage::Format_RGB32); }

// The main window with the tree loaded from kClientsXml the way start-up loads it.
class TreeWindow : public ::testing::Test {
protected:
    // The steps run in a fixed order. The view exists before the load because loadClientsDatabase
    // builds items through it. The index is rebuilt once the records are filled. The window is
    // shown last so that item rectangles have real geometry for the mouse clicks.
    void SetUp() override {
        const auto parsed = UiDocument::parse(embeddedDialogDocument());
        ASSERT_TRUE(parsed.ok());
        built = openWindow(*parsed.document, u"Window_Main");
        window.reset(built.window());
        tree = built.widget<QTreeWidget>(Id::Tree_List);
        ASSERT_NE(tree, nullptr);
        // The view keeps the widget, the records and the mutex. report() takes the same mutex, as
        // the sender does.
        view = std::make_unique<ClientTreeView>(tree, clients, lock);

        tw::test::writeFile(dir / "clients.xml", kClientsXml);
        tw::server::InterfaceTexts texts;
        // English texts, so the captions the tests compare are the English ones.
        texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
        const auto result = tw::server::loadClientsDatabase(dir / "clients.xml", clients.records(),
                                                            view.get(), texts);
        ASSERT_EQ(result.status, tw::server::LoadResult::Status::Loaded);
        // The index is rebuilt after the load has filled the records and before any test clicks or
        // reports.
        clients.rebuildIndex();
        ASSERT_EQ(view->itemCount(), kCount);

        // Showing the window and processing events lays the tree out. expandAll then makes every
        // item visible, so visualItemRect gives a usable rectangle even for the deepest items such
        // as kL1 and kL2.
        window->resize(800, 700);
        window->show();
        QCoreApplication::processEvents();
        tree->expandAll();
    }

    QTreeWidgetItem* item(int i) const { return view->item(i); }
    Qt::CheckState shown(int i) const { return item(i)->checkState(0); }
    tw::server::CheckMark mark(int i) const {
        // The record at index i and view->item(i) describe the same client, so marks and shown
        // states can be compared index by index.
        return clients.records()[static_cast<std::size_t>(i)].checkMark;
    }

    // Asks the current style for the check indicator's rectangle, using an option filled like the
    // one the view paints with. The click therefore lands on the box whatever the style's metrics
    // are. Scrolling first keeps the item on screen.
    QPoint boxOf(int i) const {
        tree->scrollToItem(item(i));
        QStyleOptionViewItem opt;
        opt.initFrom(tree);
        opt.widget = tree;
        opt.rect = tree->visualItemRect(item(i));
        opt.features = QStyleOptionViewItem::HasCheckIndicator | QStyleOptionViewItem::HasDisplay |
                       QStyleOptionViewItem::HasDecoration;
        opt.decorationSize = tree->iconSize();
        opt.text = item(i)->text(0);
        opt.checkState = item(i)->checkState(0);
        return tree->style()
            ->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &opt, tree)
            .center();
    }
    // A point 4 pixels inside the right edge of the item's rectangle, away from the check
    // indicator, so a click there hits the caption and not the box.
    QPoint captionOf(int i) const {
        tree->scrollToItem(item(i));
        const QRect r = tree->visualItemRect(item(i));
        return QPoint(r.right() - 4, r.center().y());
    }
    // Item views take mouse input on their viewport, so the click is sent there in viewport
    // coordinates.
    void clickBox(int i) { QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, boxOf(i)); }

    // What the sender and the report listener do under the lock; the window redraws later.
    QVector<int> report(int i, std::uint8_t state) {
        std::lock_guard<std::mutex> guard(lock);
        const auto s = static_cast<tw::server::DeliveryState>(state);
        clients.records()[static_cast<std::size_t>(i)].deliveryState = s;
        // updateUpwards returns the indices of the records whose state changed. Tests join several
        // results with + and hand them to refreshItems.
        const auto changed = clients.updateUpwards(i, s);
        return QVector<int>(changed.begin(), changed.end());
    }

    tw::test::TempDir dir;
    BuiltWindow built;
    // SetUp calls reset with built.window(), so this pointer owns the window from then on.
    std::unique_ptr<QWidget> window;
    QTreeWidget* tree = nullptr;
    ClientTree clients;
    std::mutex lock;
    // Members are destroyed in reverse order of declaration. The view therefore goes first, while
    // the records and the mutex it refers to still exist.
    std::unique_ptr<ClientTreeView> view;
};

// Each item's parent must be the item at its record's parentIndex. Indices outside 0..kCount-1
// give nullptr.
TEST_F(TreeWindow, loadPairsItemsWithRecordsByLevelUnderTheRootCaption) {
    ASSERT_EQ(tree->topLevelItemCount(), 1);  // handed to the widget once the load is over
    EXPECT_EQ(tree->topLevelItem(0), item(kRoot));
    EXPECT_EQ(item(kRoot)->text(0), QStringLiteral("All clients"));
    EXPECT_EQ(item(kL2)->text(0), QStringLiteral("10.0.1.2"));
    for (int i = 1; i < kCount; ++i) {
        EXPECT_EQ(item(i)->parent(),
                  item(clients.records()[static_cast<std::size_t>(i)].parentIndex))
            << i;
        EXPECT_EQ(shown(i), Qt::Unchecked);
        // Qt's automatic tristate is off, so the partial states seen in later tests come from the
        // view and not from QTreeWidget.
        EXPECT_FALSE(item(i)->flags() & Qt::ItemIsAutoTristate);
    }
    EXPECT_EQ(view->item(kCount), nullptr);
    EXPECT_EQ(view->item(-1), nullptr);
}

TEST_F(TreeWindow, rootBoxChecksEveryItemAndUnchecksThemAgain) {
    bool checkedAtSignal = false;
    // The lambda takes anyChecked at the moment the signal is emitted, which shows whether the
    // toggle was already applied.
    QObject::connect(view.get(), &ClientTreeView::leftClicked,
                     [&] { checkedAtSignal = view->anyChecked(); });
    clickBox(kRoot);
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(shown(i), Qt::Checked) << i;
        EXPECT_EQ(mark(i), tw::server::CheckMark::Checked) << i;
    }
    EXPECT_TRUE(checkedAtSignal);  // the click was acted on before the window heard of it
    clickBox(kRoot);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(shown(i), Qt::Unchecked) << i;
    EXPECT_FALSE(view->anyChecked());
}

TEST_F(TreeWindow, oneOfThreeClientsShowsFolderAndAncestorsPartlyAllThreeShowItChecked) {
    // One child of three checked: Office and the root turn PartiallyChecked, and Floor stays
    // Unchecked.
    clickBox(kA);
    EXPECT_EQ(shown(kA), Qt::Checked);
    EXPECT_EQ(shown(kOffice), Qt::PartiallyChecked);
    EXPECT_EQ(shown(kRoot), Qt::PartiallyChecked);
    EXPECT_EQ(shown(kFloor), Qt::Unchecked);
    EXPECT_TRUE(view->anyChecked());
    clickBox(kB);
    clickBox(kC);
    EXPECT_EQ(shown(kOffice), Qt::Checked);
    EXPECT_EQ(shown(kRoot), Qt::PartiallyChecked);
    // a partly checked folder's box checks everything below it
    clickBox(kB);
    ASSERT_EQ(shown(kOffice), Qt::PartiallyChecked);
    clickBox(kOffice);
    for (int i : {kOffice, kA, kB, kC}) EXPECT_EQ(shown(i), Qt::Checked) << i;
}

TEST_F(TreeWindow, captionClickChangesNothing) {
    tree->setCurrentItem(item(kE));
    // The current item is kE before the caption click, so a change of the current item to kB
    // proves the click reached the tree.
    QTest::mouseClick(tree->viewport(), Qt::LeftButton, {}, captionOf(kB));
    EXPECT_EQ(tree->currentItem(), item(kB));
    for (int i = 0; i < kCount; ++i) {
        EXPECT_EQ(shown(i), Qt::Unchecked) << i;
        EXPECT_EQ(mark(i), tw::server::CheckMark::Unchecked) << i;
    }
}

TEST_F(TreeWindow, boxClickOnAnItemThatIsNotCurrentActsOnThatItem) {
    tree->setCurrentItem(item(kE));
    // kLab is not current when its box is clicked, yet the toggle lands on kLab and its subtree,
    // not on the current kE.
    clickBox(kLab);
    EXPECT_EQ(tree->currentItem(), item(kLab));
    EXPECT_EQ(shown(kE), Qt::Unchecked);
    EXPECT_EQ(mark(kE), tw::server::CheckMark::Unchecked);
    for (int i : {kLab, kL1, kL2, kFloor}) EXPECT_EQ(shown(i), Qt::Checked) << i;
    EXPECT_EQ(shown(kRoot), Qt::PartiallyChecked);
}

TEST_F(TreeWindow, spaceTogglesTheCurrentItem) {
    tree->setFocus();
    tree->setCurrentItem(item(kFloor));
    // Space on the current kFloor checks the whole subtree. The second press clears every mark,
    // the root included.
    QTest::keyClick(tree, Qt::Key_Space);
    for (int i : {kFloor, kLab, kL1, kL2}) EXPECT_EQ(mark(i), tw::server::CheckMark::Checked) << i;
    EXPECT_EQ(shown(kRoot), Qt::PartiallyChecked);
    QTest::keyClick(tree, Qt::Key_Space);
    for (int i = 0; i < kCount; ++i) EXPECT_EQ(mark(i), tw::server::CheckMark::Unchecked) << i;
}

TEST_F(TreeWindow, contextMenuEventBecomesRightClickAtTheCursor) {
    QPoint at;
    QObject::connect(view.get(), &ClientTreeView::rightClicked, [&](const QPoint& p) { at = p; });
    // The event's local position lies over kA's caption, and its global position is (321, 123).
    // The signal must carry the global one.
    QContextMenuEvent event(QContextMenuEvent::Mouse, captionOf(kA), QPoint(321, 123));
    QCoreApplication::sendEvent(tree->viewport(), &event);
    EXPECT_EQ(at, QPoint(321, 123));
}

TEST_F(TreeWindow, folderImagesFollowTheirChildrenAfterARefresh) {
    const auto images = drawStateImages();
    // Compares the item's icon, taken at 30×30, with the drawn image for the given state key.
    const auto showsImage = [&](int i, int image) {
        return rgb(item(i)->icon(0).pixmap(QSize(30, 30))) == rgb(images.at(image));
    };
    EXPECT_TRUE(showsImage(kOffice, 0));

    // A and B report 1 and C reports 2. The expectations show that Office takes image 3, the union
    // 1|2 of its children's states.
    view->refreshItems(report(kA, 1) + report(kB, 1) + report(kC, 2));
    EXPECT_TRUE(showsImage(kA, 1));
    EXPECT_TRUE(showsImage(kC, 2));
    EXPECT_TRUE(showsImage(kOffice, 3));

    // 9 and 4 give Lab image 13 (9|4), and Floor, whose only child is Lab, shows 13 as well.
    view->refreshItems(report(kL1, 9) + report(kL2, 4));
    EXPECT_TRUE(showsImage(kL2, 4));
    EXPECT_TRUE(showsImage(kLab, 13));
    EXPECT_TRUE(showsImage(kFloor, 13));
    // the root holds 1, 2, 4 and 9 (15): no image of its own, the check's states win
    EXPECT_TRUE(showsImage(kRoot, 13));

    {
        // The reset goes under the lock, like every other writer of delivery states.
        std::lock_guard<std::mutex> guard(lock);
        clients.resetDeliveryStates();
    }
    // refreshAll redraws every item, not only a changed list, so every icon returns to image 0.
    view->refreshAll();
    for (int i = 0; i < kCount; ++i) EXPECT_TRUE(showsImage(i, 0)) << i;
}

TEST_F(TreeWindow, rebuildFromRecordsShowsTheRecordsAndExpandsOnRequest) {
    clickBox(kB);
    report(kB, 2);
    // The rebuild reads marks and delivery states from the records. B's check and its state 2
    // survive, and the root takes the new caption.
    view->rebuildFromRecords(QStringLiteral("Все клиенты"));
    ASSERT_EQ(view->itemCount(), kCount);
    ASSERT_EQ(tree->topLevelItemCount(), 1);
    EXPECT_EQ(item(kRoot)->text(0), QStringLiteral("Все клиенты"));
    EXPECT_EQ(item(kB)->parent(), item(kOffice));
    EXPECT_EQ(shown(kB), Qt::Checked);
    EXPECT_EQ(shown(kOffice), Qt::PartiallyChecked);
    EXPECT_TRUE(view->anyChecked());
    EXPECT_EQ(rgb(item(kOffice)->icon(0).pixmap(QSize(30, 30))), rgb(drawStateImages().at(2)));
    // Rebuilt items start collapsed, unlike the fixture's expandAll. Only expandItem opens them.
    EXPECT_FALSE(item(kOffice)->isExpanded());
    view->expandItem(kRoot);
    view->expandItem(kOffice);
    EXPECT_TRUE(item(kRoot)->isExpanded());
    EXPECT_TRUE(item(kOffice)->isExpanded());
    // and the rebuilt items take clicks like the loaded ones
    clickBox(kA);
    clickBox(kC);
    EXPECT_EQ(shown(kOffice), Qt::Checked);
}

// Probe points of every image: its drawn rectangles (later over earlier), and the window
// colour around them.
TEST(StateImages, pixelsFollowTheRectangleTable) {
    // A pixel to check: image key, coordinates inside the 30×30 pixmap, and the expected colour.
    struct Probe {
        int image, x, y;
        QRgb colour;  // 0: the window background
    };
    const Probe probes[] = {
        {0, 6, 2, qRgb(140, 140, 140)},
        {0, 10, 6, qRgb(210, 210, 210)},
        {0, 25, 21, qRgb(210, 210, 210)},
        {0, 26, 21, qRgb(140, 140, 140)},
        {0, 29, 25, qRgb(140, 140, 140)},
        {0, 5, 2, 0},
        {0, 29, 26, 0},
        {0, 6, 1, 0},
        {1, 6, 2, qRgb(200, 140, 0)},
        {1, 15, 15, qRgb(255, 255, 0)},
        {2, 6, 2, qRgb(50, 150, 50)},
        {2, 15, 15, qRgb(0, 255, 0)},
        {4, 29, 25, qRgb(150, 50, 50)},
        {4, 15, 15, qRgb(255, 0, 0)},
        {9, 9, 6, qRgb(50, 50, 150)},
        {9, 10, 6, qRgb(120, 120, 255)},
        {3, 6, 2, qRgb(200, 140, 0)},
        {3, 10, 5, qRgb(255, 255, 0)},
        {3, 16, 22, qRgb(255, 255, 0)},
        {3, 16, 23, qRgb(200, 140, 0)},
        {3, 17, 10, qRgb(150, 150, 50)},
        {3, 18, 5, qRgb(0, 255, 0)},
        {3, 25, 22, qRgb(0, 255, 0)},
        {3, 26, 22, qRgb(50, 150, 50)},
        {6, 12, 12, qRgb(255, 0, 0)},
        {6, 17, 25, qRgb(140, 140, 140)},
        {6, 20, 3, qRgb(50, 150, 50)},
        {6, 20, 10, qRgb(0, 255, 0)},
        {5, 7, 3, qRgb(150, 50, 50)},
        {5, 17, 2, qRgb(140, 140, 140)},
        {5, 29, 25, qRgb(200, 140, 0)},
        {5, 20, 10, qRgb(255, 255, 0)},
        {13, 12, 12, qRgb(255, 0, 0)},
        {13, 17, 12, qRgb(100, 100, 100)},
        {13, 28, 3, qRgb(50, 50, 150)},
        {13, 20, 12, qRgb(120, 120, 255)},
        {7, 6, 2, qRgb(150, 50, 50)},
        {7, 6, 6, qRgb(255, 0, 0)},
        {7, 13, 21, qRgb(255, 0, 0)},
        {7, 14, 2, qRgb(200, 140, 0)},
        {7, 14, 6, qRgb(255, 255, 0)},
        {7, 22, 25, qRgb(50, 150, 50)},
        {7, 29, 21, qRgb(0, 255, 0)},
        {7, 5, 10, 0},
        {7, 29, 26, 0},
    };
    // The keys are checked in iteration order against the full list, so any extra, missing or
    // misordered state image fails.
    const auto images = drawStateImages();
    std::vector<int> keys;
    for (const auto& [state, pixmap] : images) {
        keys.push_back(state);
        EXPECT_EQ(pixmap.size(), QSize(30, 30)) << state;
    }
    EXPECT_EQ(keys, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7, 9, 13}));
    // Probes with colour 0 resolve to the application palette's Window colour.
    const QRgb background = QGuiApplication::palette().color(QPalette::Window).rgb();
    for (const Probe& p : probes) {
        const QImage image = rgb(images.at(p.image));
        EXPECT_EQ(image.pixel(p.x, p.y), p.colour ? p.colour : background)
            << "image " << p.image << " at " << p.x << ',' << p.y;
    }
}

}  // namespace
}  // namespace tw::ui
