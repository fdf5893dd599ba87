// The program's four windows as the dialog document defines them.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QGroupBox>
#include <QLabel>
#include <QListWidget>
#include <QMainWindow>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QSplitter>
#include <QTest>
#include <QTextBrowser>
#include <QToolButton>
#include <QTreeWidget>

#include "layout_test_util.h"
#include "server/ui/layout/gadgets.h"

namespace tw::ui {
namespace {

using test::OpenedWindow;

// Asking showAt for less than the minimum is clamped up to exactly 455 x 215.
TEST(MainWindow, shrinksNoFurtherThan455By215) {
    OpenedWindow w(*test::programDocument(), u"Window_Main");
    ASSERT_TRUE(w.built.isValid());
    EXPECT_EQ(w->minimumSize(), QSize(455, 215));
    w.showAt(QSize(100, 50));
    EXPECT_EQ(w->size(), QSize(455, 215));
    // at the smallest size the splitter area still gets its requested 440 x 130
    QWidget* splitter = w.built.widget(Id::Splitter_Vertc);
    EXPECT_GE(splitter->width(), 440);
    EXPECT_GE(splitter->height(), 130);
}

TEST(MainWindow, controlsRowKeepsItsHeightWhileOnlyTheSplitterAreaGrows) {
    OpenedWindow w(*test::programDocument(), u"Window_Main");
    auto* send = w.built.widget<QPushButton>(Id::Button_Send);
    // The controls row is taken as the Send button's parent, so the buttons are expected to sit
    // directly in one row container.
    QWidget* row = send->parentWidget();
    QWidget* splitter = w.built.widget(Id::Splitter_Vertc);

    // Grows the window from its smallest size by 685 pixels in height (900 - 215); all of that
    // must go to the splitter area, so the row moves down by exactly 685 and keeps its 40 pixels.
    w.showAt(QSize(455, 215));
    const int smallSplitter = splitter->height();
    const int rowTop = row->y();
    w.showAt(QSize(1200, 900));

    EXPECT_EQ(row->height(), 40);
    EXPECT_EQ(send->height(), 40);
    EXPECT_EQ(splitter->height(), smallSplitter + 900 - 215);
    EXPECT_EQ(row->y(), rowTop + 900 - 215);
    // items of the row keep their widths, 10 pixels apart
    auto* save = w.built.widget(Id::Button_Save);
    auto* scan = w.built.widget(Id::Button_Scan);
    auto* config = w.built.widget(Id::Button_Config);
    // Send and Save are 133 wide, Scan and Config 40; with 10-pixel gaps Save starts at send.x +
    // 143 and Config at scan.x + 50.
    EXPECT_EQ(send->width(), 133);
    EXPECT_EQ(save->width(), 133);
    EXPECT_EQ(scan->width(), 40);
    EXPECT_EQ(config->width(), 40);
    EXPECT_EQ(save->x(), send->x() + 133 + 10);
    EXPECT_EQ(config->x(), scan->x() + 40 + 10);
    // the row does not stretch: a window twice as wide moves nothing
    EXPECT_LT(config->x() + 40, 600);
    // spin above combo, together filling the row's height
    QWidget* spin = w.built.widget(Id::Spin_Timer);
    QWidget* combo = w.built.widget(Id::Combo_Timer);
    // Spin and combo together fill the row's 40 pixels, and the combo starts exactly where the
    // spin ends, leaving no gap.
    EXPECT_EQ(spin->height() + combo->height(), 40);
    EXPECT_EQ(combo->y(), spin->y() + spin->height());
}

// One splitter and the smallest size, in pixels along its orientation, that each of its two parts
// may be dragged down to.
struct SplitterCase {
    Id id;
    int firstMin, secondMin;
};

// Lets gtest print a case by its identifier's name instead of its raw bytes.
void PrintTo(const SplitterCase& c, std::ostream* os) { *os << idName(c.id); }

class MainWindowSplitter : public ::testing::TestWithParam<SplitterCase> {};

// Drags the divider by `delta` pixels along the splitter, as the operator would.
void dragDivider(QSplitter* splitter, int delta) {
    // Handle 1 lies between the first and second part; handle 0 of a QSplitter is always hidden.
    QSplitterHandle* handle = splitter->handle(1);
    const QPoint from = handle->rect().center();
    const QPoint to =
        from + (splitter->orientation() == Qt::Horizontal ? QPoint(delta, 0) : QPoint(0, delta));
    // Press, move and release go to the handle itself, with points in the handle's own
    // coordinates; a delta of 2000 overshoots every window size used here, so the splitter must
    // stop at the part's minimum.
    QTest::mousePress(handle, Qt::LeftButton, {}, from);
    QTest::mouseMove(handle, to);
    QTest::mouseRelease(handle, Qt::LeftButton, {}, to);
}

TEST_P(MainWindowSplitter, keepsEachPartAtLeastAtItsMinimum) {
    const SplitterCase& c = GetParam();
    OpenedWindow w(*test::programDocument(), u"Window_Main");
    w.showAt(QSize(800, 600));
    auto* splitter = w.built.widget<QSplitter>(c.id);
    ASSERT_NE(splitter, nullptr);
    EXPECT_FALSE(splitter->childrenCollapsible());

    // Dragging toward the start shrinks the first part only to its minimum; with collapsing turned
    // off it never reaches 0.
    dragDivider(splitter, -2000);
    EXPECT_EQ(splitter->sizes().at(0), c.firstMin);
    dragDivider(splitter, +2000);
    EXPECT_EQ(splitter->sizes().at(1), c.secondMin);

    // setSizes asking for 0 is held at the same floor as dragging.
    splitter->setSizes({0, 5000});
    EXPECT_EQ(splitter->sizes().at(0), c.firstMin);
    // the window at its smallest leaves both parts their minimum too
    w.showAt(QSize(455, 215));
    EXPECT_GE(splitter->sizes().at(0), c.firstMin);
    EXPECT_GE(splitter->sizes().at(1), c.secondMin);
}

// Splitter_Vertc's parts keep at least 50 pixels, Splitter_Horiz's at least 30; the test names
// come from idName.
INSTANTIATE_TEST_SUITE_P(Both, MainWindowSplitter,
                         ::testing::Values(SplitterCase{Id::Splitter_Vertc, 50, 50},
                                           SplitterCase{Id::Splitter_Horiz, 30, 30}),
                         [](const auto& p) { return std::string(idName(p.param.id)); });

TEST(MainWindow, splittersArrangeEditorTemplatesAndTree) {
    OpenedWindow w(*test::programDocument(), u"Window_Main");
    auto* vertc = w.built.widget<QSplitter>(Id::Splitter_Vertc);
    auto* horiz = w.built.widget<QSplitter>(Id::Splitter_Horiz);
    EXPECT_EQ(vertc->orientation(), Qt::Horizontal);  // parts side by side
    EXPECT_EQ(horiz->orientation(), Qt::Vertical);    // parts one above the other
    // Splitter_Vertc holds Splitter_Horiz first and the tree second; Splitter_Horiz holds the
    // message editor above the template list.
    EXPECT_EQ(vertc->widget(0), horiz);
    EXPECT_EQ(vertc->widget(1), w.built.widget(Id::Tree_List));
    EXPECT_EQ(horiz->widget(0), w.built.widget(Id::Editor_Msg));
    EXPECT_EQ(horiz->widget(1), w.built.widget(Id::List_Templs));
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
    EXPECT_FALSE(w->isVisible());  // opened hidden
}

// buildWindow fills a given host instead of making its own window; in a QMainWindow the content
// lands in a central widget whose minimum width is at least 455.
TEST(MainWindow, buildsIntoAMainWindowAsItsCentralWidget) {
    QMainWindow host;
    const BuiltWindow built = buildWindow(*test::programDocument(), u"Window_Main", &host);
    ASSERT_TRUE(built.isValid());
    EXPECT_EQ(built.window(), &host);
    ASSERT_NE(host.centralWidget(), nullptr);
    EXPECT_TRUE(host.centralWidget()->isAncestorOf(built.widget(Id::Tree_List)));
    EXPECT_GE(host.centralWidget()->minimumWidth(), 455);
    // a host that already holds a layout is refused
    EXPECT_FALSE(buildWindow(*test::programDocument(), u"Window_Main", &host).isValid());
}

class Dialog : public ::testing::TestWithParam<const char*> {};

TEST_P(Dialog, cannotBeResized) {
    QWidget parent;
    // Dialogs are opened with a parent widget, unlike the main window.
    OpenedWindow w(*test::programDocument(), QString::fromLatin1(GetParam()), &parent);
    ASSERT_TRUE(w.built.isValid());
    EXPECT_TRUE(qobject_cast<QDialog*>(w.built.window()));
    // A fixed size shows as equal minimum and maximum; both the growing and the shrinking below
    // must then be ignored.
    EXPECT_EQ(w->minimumSize(), w->maximumSize());
    // Shown and with events processed first, so the size read is the settled, laid-out one.
    w.built.window()->show();
    QApplication::processEvents();
    const QSize size = w->size();
    w.showAt(size + QSize(200, 150));
    EXPECT_EQ(w->size(), size);
    w.showAt(QSize(10, 10));
    EXPECT_EQ(w->size(), size);
    EXPECT_TRUE(w->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_FALSE(w->windowFlags() & Qt::WindowMaximizeButtonHint);
}

INSTANTIATE_TEST_SUITE_P(Three, Dialog, ::testing::Values("Settings", "Changelog", "About"));

TEST(Dialogs, requestedSizesAndCentring) {
    QWidget parent;
    const auto doc = test::programDocument();
    OpenedWindow changelog(*doc, u"Changelog", &parent);
    // Text areas get at least their requested size; a layout may make them larger.
    EXPECT_GE(changelog.built.widget(Id::Editor_Changelog)->width(), 740);
    EXPECT_GE(changelog.built.widget(Id::Editor_Changelog)->height(), 280);

    OpenedWindow about(*doc, u"About", &parent);
    EXPECT_GE(about.built.widget(Id::Editor_About)->width(), 250);
    EXPECT_GE(about.built.widget(Id::Editor_About)->height(), 330);

    OpenedWindow settings(*doc, u"Settings", &parent);
    settings.built.window()->show();
    QApplication::processEvents();
    QWidget* ok = settings.built.widget(Id::Button_Settings_OK);
    EXPECT_EQ(ok->width(), 80);
    // left is the OK button's x in the dialog's coordinates; centred means the space on its left
    // and the space on its right (dialog width - left - 80) differ by at most one pixel, e.g. a
    // 300-pixel dialog with left 110 leaves 300 - 110 - 80 = 110.
    const int left = ok->mapTo(settings.built.window(), QPoint()).x();
    EXPECT_LE(std::abs(left - (settings->width() - left - 80)), 1);  // centred
    EXPECT_EQ(settings.built.widget(Id::IpAddr_Settings)->width(), 100);
    EXPECT_GE(settings.built.widget(Id::Check_Settings_Broad)->width(), 190);
    // the dialog stands in the middle of the screen (its frame is not known before it is
    // shown, hence the frame's width of tolerance)
    const QPoint offset =
        settings->frameGeometry().center() - settings->screen()->availableGeometry().center();
    // A manhattan length of 6 allows, for instance, 3 pixels off horizontally and 3 vertically.
    EXPECT_LE(offset.manhattanLength(), 6) << offset.x() << "," << offset.y();
}

// One expected widget: its identifier and the Qt class it must be or derive from.
struct Gadget {
    Id id;
    const QMetaObject* type;
};

// A window by its name in the document and by its own identifier, with every gadget expected in
// it.
struct WindowGadgets {
    const char* name;
    Id window;
    std::vector<Gadget> gadgets;
};

void PrintTo(const WindowGadgets& c, std::ostream* os) { *os << c.name; }

class EveryGadget : public ::testing::TestWithParam<WindowGadgets> {};

TEST_P(EveryGadget, isFoundByIdentifierAndByObjectName) {
    const WindowGadgets& c = GetParam();
    QWidget parent;
    // Only the main window is opened without a parent.
    OpenedWindow w(*test::programDocument(), QString::fromLatin1(c.name),
                   c.window == Id::Window_Main ? nullptr : &parent);
    ASSERT_TRUE(w.built.isValid());
    EXPECT_EQ(w.built.id(), c.window);
    // The window is itself found by its identifier, and its object name comes from that
    // identifier, as each gadget's does.
    EXPECT_EQ(w.built.widget(c.window), w.built.window());
    EXPECT_EQ(w->objectName(), objectName(c.window));
    for (const Gadget& g : c.gadgets) {
        const QString name = objectName(g.id);
        QWidget* widget = w.built.widget(g.id);
        ASSERT_NE(widget, nullptr) << name.toStdString();
        // Lookup by object name must reach the same widget as lookup by identifier, so the two
        // ways of finding a gadget stay in step.
        EXPECT_EQ(w->findChild<QWidget*>(name), widget) << name.toStdString();
        // inherits accepts subclasses, so a gadget may be a class derived from the listed one.
        EXPECT_TRUE(widget->metaObject()->inherits(g.type))
            << name.toStdString() << " is a " << widget->metaObject()->className();
    }
    // no gadget of another window slips in
    EXPECT_EQ(w.built.widget(c.window == Id::Window_Main ? Id::Button_Donate : Id::Button_Send),
              nullptr);
}

// For each of the four windows, every gadget it must contain with its class; test names are the
// window names.
INSTANTIATE_TEST_SUITE_P(
    Four, EveryGadget,
    ::testing::Values(WindowGadgets{"Window_Main",
                                    Id::Window_Main,
                                    {{Id::Button_Send, &QPushButton::staticMetaObject},
                                     {Id::Button_Save, &QPushButton::staticMetaObject},
                                     {Id::Button_Scan, &QToolButton::staticMetaObject},
                                     {Id::Button_Config, &QToolButton::staticMetaObject},
                                     {Id::Combo_Timer, &QComboBox::staticMetaObject},
                                     {Id::Editor_Msg, &QPlainTextEdit::staticMetaObject},
                                     {Id::List_Templs, &QListWidget::staticMetaObject},
                                     {Id::Spin_Timer, &QSpinBox::staticMetaObject},
                                     {Id::Splitter_Horiz, &QSplitter::staticMetaObject},
                                     {Id::Splitter_Vertc, &QSplitter::staticMetaObject},
                                     {Id::Tree_List, &QTreeWidget::staticMetaObject}}},
                      WindowGadgets{"Settings",
                                    Id::Dialog_Settings,
                                    {{Id::Button_Settings_OK, &QPushButton::staticMetaObject},
                                     {Id::Check_Settings_Broad, &QCheckBox::staticMetaObject},
                                     {Id::Combo_ScanL, &QComboBox::staticMetaObject},
                                     {Id::Combo_ScanR, &QComboBox::staticMetaObject},
                                     {Id::Frame_Settings_Scanner, &QGroupBox::staticMetaObject},
                                     {Id::Frame_Settings_Common, &QGroupBox::staticMetaObject},
                                     {Id::IpAddr_Settings, &Ipv4Field::staticMetaObject},
                                     {Id::Text_ScanName, &QLabel::staticMetaObject},
                                     {Id::Text_ScanAddr, &QLabel::staticMetaObject},
                                     {Id::Text_ScanForm, &QLabel::staticMetaObject},
                                     {Id::Frame_Settings_Delivery, &QGroupBox::staticMetaObject},
                                     {Id::Text_KeepTrying, &QLabel::staticMetaObject},
                                     {Id::Combo_KeepTrying, &QComboBox::staticMetaObject}}},
                      WindowGadgets{"Changelog",
                                    Id::Dialog_Changelog,
                                    {{Id::Editor_Changelog, &QTextBrowser::staticMetaObject}}},
                      WindowGadgets{"About",
                                    Id::Dialog_About,
                                    {{Id::Button_Donate, &QPushButton::staticMetaObject},
                                     {Id::Editor_About, &QTextBrowser::staticMetaObject},
                                     {Id::Frame_About, &QGroupBox::staticMetaObject},
                                     {Id::Hyper_About, &HyperlinkLabel::staticMetaObject}}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Windows, fixedCaptionsAndGadgetSettings) {
    QWidget parent;
    const auto doc = test::programDocument();
    OpenedWindow main(*doc, u"Window_Main");
    auto* spin = main.built.widget<QSpinBox>(Id::Spin_Timer);
    // Spin_Timer allows values from 0 to 100.
    EXPECT_EQ(spin->minimum(), 0);
    EXPECT_EQ(spin->maximum(), 100);
    EXPECT_FALSE(main.built.widget<QPlainTextEdit>(Id::Editor_Msg)->isReadOnly());

    OpenedWindow settings(*doc, u"Settings", &parent);
    EXPECT_EQ(settings.built.widget<QPushButton>(Id::Button_Settings_OK)->text(),
              QStringLiteral("OK"));

    OpenedWindow about(*doc, u"About", &parent);
    auto* link = about.built.widget<HyperlinkLabel>(Id::Hyper_About);
    // The link text comes from the document as written and is shown underlined.
    EXPECT_EQ(link->text(), QStringLiteral("Обсуждение на форуме"));
    EXPECT_TRUE(link->font().underline());
    EXPECT_TRUE(about.built.widget<QTextBrowser>(Id::Editor_About)->isReadOnly());
    EXPECT_TRUE(about.built.widget<QGroupBox>(Id::Frame_About)->title().isEmpty());
}

TEST(Windows, deletingAWindowFreesItsGadgets) {
    QWidget parent;
    const BuiltWindow built = openWindow(*test::programDocument(), u"About", &parent);
    // QPointer clears itself when its widget is destroyed, so it shows whether deleting the window
    // also deleted its children.
    QPointer<QWidget> editor = built.widget(Id::Editor_About);
    ASSERT_TRUE(editor);
    delete built.window();
    EXPECT_FALSE(editor);
    // BuiltWindow notices the deletion: it turns invalid and its lookups return null.
    EXPECT_FALSE(built.isValid());
    EXPECT_EQ(built.widget(Id::Editor_About), nullptr);
    // every opening builds new widgets
    OpenedWindow a(*test::programDocument(), u"About", &parent);
    OpenedWindow b(*test::programDocument(), u"About", &parent);
    // Two openings of the same dialog must give two distinct editors.
    EXPECT_NE(a.built.widget(Id::Editor_About), b.built.widget(Id::Editor_About));
}

}  // namespace
}  // namespace tw::ui
