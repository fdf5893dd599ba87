/*
 * Checks the client's message window in two layers. The first is layoutMessage, which turns a
 * text, font metrics and limits into lines, a text size, a view size, an inner size and an OK
 * position; the second is MessageWindow, which must show exactly that layout. The tests hold to a
 * 10 px margin round the text and a 90 × 25 OK button placed 10 px below the text, centred, with
 * 10 px under it. Texts that are too wide wrap at words, too narrow ones are widened to hold OK,
 * and too tall ones scroll. The remaining tests cover the window's behaviour: centred on the
 * primary screen, on top, fixed in size, refusing outside closes, coming back when hidden,
 * counting keys only after a quiet guard, and presenting an alert to screen readers.
 */
#include "client/message_window.h"

#include <gtest/gtest.h>

#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>
#include <algorithm>

#include "client/qt_text.h"

using namespace tw::client;
using namespace std::chrono_literals;

namespace {

struct Expected {
    // The expected text area width and height, in pixels.
    int w, h;
};

// The rule, from the same font's metrics: widest line, one line height per line.
Expected fromMetrics(const QStringList& lines) {
    // Computes the expected size on its own from messageFont's metrics, so the window's layout is
    // checked against an independent sum rather than against itself.
    const QFontMetrics fm(messageFont());
    int w = 0;
    for (const QString& l : lines) w = std::max(w, fm.horizontalAdvance(l));
    return {w, static_cast<int>(lines.size()) * fm.height()};
}

}  // namespace

// Texts that fit the screen and are wider than OK keep exactly the size of their lines.
TEST(MessageWindow, sizeAndButtonFollowTheFontMetrics) {
    struct Case {
        const char* name;
        QString text;
        QStringList lines;
    } cases[] = {
        {"one line",
         QStringLiteral("Server restarts at 18:00"),
         {QStringLiteral("Server restarts at 18:00")}},
        {"two lines",
         QStringLiteral("Short\nA much longer second line"),
         {QStringLiteral("Short"), QStringLiteral("A much longer second line")}},
        {"empty middle line",
         QStringLiteral("Top\n\nThe bottom line is longer"),
         {QStringLiteral("Top"), QString(), QStringLiteral("The bottom line is longer")}},
        {"markup and ampersand measured literally",
         QStringLiteral("<b>Tom & Jerry</b>"),
         {QStringLiteral("<b>Tom & Jerry</b>")}},
        {"40 characters", QString(40, u'W'), {QString(40, u'W')}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Expected e = fromMetrics(c.lines);
        MessageWindow w(c.text, QStringLiteral("Message"));
        // The text view sits at (10, 10), inside the margin, and is exactly as large as the
        // measured lines.
        EXPECT_EQ(w.textView()->geometry(), QRect(10, 10, e.w, e.h));
        EXPECT_EQ(w.textView()->text(), c.text);
        // The height adds the top margin, the text, a 10 px gap, the 25 px button and a 10 px
        // bottom margin. For a 20 px text that is 10 + 20 + 10 + 25 + 10 = 75.
        EXPECT_EQ(w.size(), QSize(10 + e.w + 10, 10 + e.h + 10 + 25 + 10));
        // OK is 90 wide and centred: for a 200 px text the window is 220 wide, and OK starts at
        // 220 / 2 − 45 = 65.
        EXPECT_EQ(w.okButton()->geometry(), QRect((10 + e.w + 10) / 2 - 45, 10 + e.h + 10, 90, 25));
        EXPECT_GT(e.w, 90);  // narrower texts are widened for OK (below)
    }
    const QFontMetrics fm(messageFont());
    // The empty middle line counts as a full line.
    EXPECT_EQ(layoutMessage(QStringLiteral("a\n\nb"), fm).textSize.height(), 3 * fm.height());
}

TEST(MessageWindow, tooWideTextWrapsAtWordsAndTooNarrowWindowHoldsOk) {
    const QFontMetrics fm(messageFont());
    const int max = 300;
    QString words;
    // Appends "word0 ", "word1 " and so on until there are at least 500 characters, then cuts to
    // exactly 500, so the last word may be cut short.
    for (int i = 0; words.size() < 500; ++i) words += QStringLiteral("word%1 ").arg(i);
    words.truncate(500);
    struct Case {
        const char* name;
        QString text;
        QString joiner;  // what the breaks took out
    } cases[] = {
        {"words", words, QStringLiteral(" ")},
        {"one word of 500 characters", QString(500, u'W'), QString()},
        {"surrogate pairs are not split", QString::fromUtf16(u"\U0001F600").repeated(200),
         QString()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Only the maximum width is given here, 300 px.
        const QtMessageLayout l = layoutMessage(c.text, fm, {max});
        ASSERT_GT(l.lines.size(), 1);
        int widest = 0;
        for (const QString& line : l.lines) {
            EXPECT_LE(fm.horizontalAdvance(line), max) << line.toStdString();
            EXPECT_FALSE(line.isEmpty());
            // A line never ends on a high surrogate, so each emoji's surrogate pair stays on one
            // line.
            EXPECT_FALSE(line.back().isHighSurrogate());
            widest = std::max(widest, fm.horizontalAdvance(line));
        }
        // Joining the lines with the removed separator gives back the whole text, so wrapping
        // drops only the spaces it breaks at and adds nothing.
        EXPECT_EQ(l.lines.join(c.joiner), c.text);
        EXPECT_EQ(l.textSize, QSize(widest, static_cast<int>(l.lines.size()) * fm.height()));
        // There is no scroll bar here, so the inner width is just the widest line plus the two 10
        // px margins.
        EXPECT_EQ(l.innerSize.width(), 10 + widest + 10);
    }
    // Greedy: a break comes only where the next word would not fit.
    const QtMessageLayout l = layoutMessage(words, fm, {max});
    // At each break, the line plus a space plus the next line's first word is wider than 300,
    // which is what greedy filling requires.
    for (qsizetype i = 0; i + 1 < l.lines.size(); ++i)
        EXPECT_GT(fm.horizontalAdvance(l.lines[i] + u' ' + l.lines[i + 1].section(u' ', 0, 0)),
                  max);
    // Lines of their own are kept, only the long one is wrapped.
    const QtMessageLayout mixed = layoutMessage(QStringLiteral("Short\n") + words, fm, {max});
    EXPECT_EQ(mixed.lines.first(), QStringLiteral("Short"));

    // Too narrow for OK: the window is widened, the text area with it, OK inside.
    for (const QString& narrow : {QStringLiteral("Hi"), QString(), QStringLiteral("i")}) {
        // 110 = 10 + 90 + 10: the text area is widened to OK's 90 px, and OK's x becomes 110 / 2 −
        // 45 = 10, lined up with the text.
        const QtMessageLayout n = layoutMessage(narrow, fm, {max});
        EXPECT_EQ(n.innerSize.width(), 110);
        EXPECT_EQ(n.textSize.width(), 90);
        // Even the empty string takes one line's height.
        EXPECT_EQ(n.buttonPos, QPoint(10, 10 + fm.height() + 10));
    }
}

TEST(MessageWindow, tooTallTextShowsTheLinesThatFitAndScrolls) {
    const QFontMetrics fm(messageFont());
    QStringList many;
    for (int i = 0; i < 200; ++i) many << QStringLiteral("line %1").arg(i);
    const QString text = many.join(u'\n');
    // The limits are 400 px wide, ten lines plus 5 px high, and 15 px for the scroll bar.
    const TextLimits limits{400, 10 * fm.height() + 5, 15};
    const QtMessageLayout l = layoutMessage(text, fm, limits);
    EXPECT_TRUE(l.scrolls());
    EXPECT_EQ(l.lines, many);
    EXPECT_EQ(l.textSize.height(), 200 * fm.height());
    // The view shows whole lines only, ten of them, leaving the extra 5 px unused, and adds the 15
    // px bar to the text width.
    EXPECT_EQ(l.viewSize, QSize(l.textSize.width() + 15, 10 * fm.height()));
    // The 45 px below the view are the 10 px gap, the 25 px button and the 10 px bottom margin.
    EXPECT_EQ(l.innerSize, QSize(10 + l.viewSize.width() + 10, 10 + l.viewSize.height() + 45));
    EXPECT_EQ(l.buttonPos.y(), 10 + l.viewSize.height() + 10);
    // A text that fits does not scroll, and wide lines leave room for the scroll bar.
    EXPECT_FALSE(layoutMessage(QStringLiteral("a\nb"), fm, limits).scrolls());
    // Forty lines of 60 W's are both too tall and too wide, yet the view stays within 400 px with
    // the bar included.
    const QtMessageLayout wide = layoutMessage((QString(60, u'W') + u'\n').repeated(40), fm, limits);
    EXPECT_TRUE(wide.scrolls());
    EXPECT_LE(wide.viewSize.width(), 400);

    // The real window, with its default limits, must fit inside the screen's available geometry.
    MessageWindow w(text, QStringLiteral("Message"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    const QScreen* screen = QGuiApplication::primaryScreen();
    EXPECT_TRUE(screen->availableGeometry().contains(w.frameGeometry()));
    ASSERT_NE(w.scrollArea(), nullptr);
    EXPECT_EQ(w.textView()->text(), text);
    QScrollBar* bar = w.scrollArea()->verticalScrollBar();
    EXPECT_EQ(bar->value(), 0);
    // Keys sent to OK scroll the text, PageDown down from 0 and End to the bottom, while focus
    // stays on OK.
    QTest::keyClick(w.okButton(), Qt::Key_PageDown);
    EXPECT_GT(bar->value(), 0);
    QTest::keyClick(w.okButton(), Qt::Key_End);
    EXPECT_EQ(bar->value(), bar->maximum());
    EXPECT_TRUE(w.okButton()->hasFocus());
}

TEST(MessageWindow, isCentredOnThePrimaryScreenAndALongTextKeepsOkOnIt) {
    const QScreen* screen = QGuiApplication::primaryScreen();
    const QSize size = screen->geometry().size();
    MessageWindow small(QStringLiteral("Hello"), QStringLiteral("Message"));
    small.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&small));
    const QRect f = small.frameGeometry();
    // The frame is centred on the screen's full geometry, not just its available part.
    EXPECT_EQ(f.topLeft(),
              QPoint((size.width() - f.width()) / 2, (size.height() - f.height()) / 2));

    // Texts that are too wide, need wrapping, are too narrow or are too tall must all fit on
    // screen and keep a 90 × 25 OK inside the window.
    for (const QString& text :
         {QString(500, u'W'), QString(QStringLiteral("long words ")).repeated(45),
          QStringLiteral("Hi"), QString(500, u'\n')}) {
        MessageWindow w(text, QStringLiteral("Message"));
        w.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
        EXPECT_TRUE(screen->availableGeometry().contains(w.frameGeometry()));
        const QRect ok(w.okButton()->mapToGlobal(QPoint(0, 0)), w.okButton()->size());
        EXPECT_TRUE(w.geometry().contains(ok));
        EXPECT_EQ(ok.size(), QSize(90, 25));
        EXPECT_EQ(w.textView()->text(), text);
    }

    // (1280 − 301) / 2 = 489 with integer division, and (1024 − 100) / 2 = 462.
    EXPECT_EQ(centredFramePosition(QSize(1280, 1024), QSize(301, 100)), QPoint(489, 462));
    // A frame bigger than the screen would start at (−2360, −488); the result is clamped to (0,
    // 0).
    EXPECT_EQ(centredFramePosition(QSize(1280, 1024), QSize(6000, 2000)), QPoint(0, 0));
}

TEST(MessageWindow, staysOnTopWithoutTitleBarButtons) {
    MessageWindow w(QStringLiteral("x"), QStringLiteral("Message"));
    const Qt::WindowFlags f = w.windowFlags();
    EXPECT_TRUE(f & Qt::WindowStaysOnTopHint);
    EXPECT_TRUE(f & Qt::WindowTitleHint);
    EXPECT_TRUE(f & Qt::CustomizeWindowHint);
    EXPECT_FALSE(f & (Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                      Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint));
    // Equal minimum and maximum sizes pin the window's size.
    EXPECT_EQ(w.minimumSize(), w.maximumSize());  // not resizable
}

TEST(MessageWindow, onlyOkClosesItAndKeysWaitForTheGuard) {
    MessageWindow w(QStringLiteral("Read me"), QStringLiteral("Message"));
    QSignalSpy confirmed(&w, &MessageWindow::confirmed);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    // close() returning false means the close was refused, and the window stays visible.
    EXPECT_FALSE(w.close());  // a close request from outside is refused
    EXPECT_TRUE(w.isVisible());

    // Someone typing in another window when the message pops up.
    w.armKeyGuard(1h);
    // While the hour-long guard runs, Return, Enter, Space and Escape on OK all leave confirmed
    // unsignalled.
    for (Qt::Key k : {Qt::Key_Return, Qt::Key_Enter, Qt::Key_Space, Qt::Key_Escape})
        QTest::keyClick(w.okButton(), k);
    EXPECT_EQ(confirmed.count(), 0);
    QTest::mouseClick(w.okButton(), Qt::LeftButton);  // a click counts at once
    EXPECT_EQ(confirmed.count(), 1);

    // With a zero guard, keys count at once: Return and Space each emit confirmed.
    w.armKeyGuard(0ms);
    QTest::keyClick(w.okButton(), Qt::Key_Return);
    EXPECT_EQ(confirmed.count(), 2);
    QTest::keyClick(w.okButton(), Qt::Key_Space);
    EXPECT_EQ(confirmed.count(), 3);

    // release() is the program's own way to close the window; afterwards it is hidden.
    w.release();
    EXPECT_FALSE(w.isVisible());
}

TEST(MessageWindow, aKeyCountsOnlyAfterAQuietGuardWithNoKeyPressed) {
    constexpr auto guard = 300ms;
    MessageWindow w(QStringLiteral("Read me"), QStringLiteral("Message"));
    QSignalSpy confirmed(&w, &MessageWindow::confirmed);
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.armKeyGuard(guard);
    QElapsedTimer sinceKey;
    sinceKey.start();
    // Waits until more than 350 ms, the guard plus 50, have passed since the test's last key.
    const auto waitQuiet = [&] {
        while (sinceKey.elapsed() <= guard.count() + 50) QTest::qWait(20);
    };

    // Long after the window came up, but right after another key: typing goes on.
    for (Qt::Key typed : {Qt::Key_A, Qt::Key_Z, Qt::Key_1}) {
        waitQuiet();
        // A typed key just before the confirming keys leaves Return, Space and Enter sent straight
        // after it uncounted.
        QTest::keyClick(w.okButton(), typed);
        for (Qt::Key k : {Qt::Key_Return, Qt::Key_Space, Qt::Key_Enter})
            QTest::keyClick(w.okButton(), k);
        // The quiet time is measured from the last key of the burst.
        sinceKey.restart();
        EXPECT_EQ(confirmed.count(), 0);
    }
    // A quiet guard later the key is taken, Space (pressed and released) as well as Return.
    waitQuiet();
    // After a full quiet period a single Space click confirms, and after another quiet period so
    // does Return.
    QTest::keyClick(w.okButton(), Qt::Key_Space);
    EXPECT_EQ(confirmed.count(), 1);
    sinceKey.restart();
    waitQuiet();
    QTest::keyClick(w.okButton(), Qt::Key_Return);
    EXPECT_EQ(confirmed.count(), 2);
}

TEST(MessageWindow, comesBackWhenMinimisedOrHiddenFromOutside) {
    MessageWindow w(QStringLiteral("Still here"), QStringLiteral("Message"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));
    w.showMinimized();
    // QTRY_VERIFY polls until the window is shown again and no longer minimised.
    QTRY_VERIFY(w.isVisible() && !(w.windowState() & Qt::WindowMinimized));
    w.hide();
    QTRY_VERIFY(w.isVisible());
    // Released by the program, it goes for good.
    w.release();
    // The short wait lets pending events run, so a window that came back would be seen.
    QTest::qWait(50);
    EXPECT_FALSE(w.isVisible());
}

TEST(MessageWindow, screenReadersGetAnAlertWithReadableTextAndADefaultOk) {
    const QString text = QStringLiteral("Fire drill & <b>stairs</b>\nat 11:00");
    MessageWindow w(text, QStringLiteral("Message"));
    w.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&w));

    QAccessibleInterface* window = QAccessible::queryAccessibleInterface(&w);
    ASSERT_NE(window, nullptr);
    // The window reports itself as an alert, named by its title, with the whole text as its
    // description.
    EXPECT_EQ(window->role(), QAccessible::AlertMessage);
    EXPECT_EQ(window->text(QAccessible::Name), QStringLiteral("Message"));
    EXPECT_EQ(window->text(QAccessible::Description), text);

    QAccessibleInterface* label = nullptr;
    QAccessibleInterface* ok = nullptr;
    // Picks out the label and the OK button among the window's accessible children by their roles.
    for (int i = 0; i < window->childCount(); ++i) {
        QAccessibleInterface* c = window->child(i);
        if (c->role() == QAccessible::StaticText) label = c;
        if (c->role() == QAccessible::PushButton) ok = c;
    }
    ASSERT_NE(label, nullptr);
    QAccessibleTextInterface* t = label->textInterface();
    ASSERT_NE(t, nullptr);
    EXPECT_EQ(t->characterCount(), text.size());
    EXPECT_EQ(t->text(0, t->characterCount()), text);
    EXPECT_EQ(t->text(0, 10), QStringLiteral("Fire drill"));
    // Offsets −5 and 1000 lie outside 0 to the text length, yet still yield exactly the whole
    // text.
    EXPECT_EQ(t->text(-5, 1000), text);  // out-of-range offsets are clamped, not trusted
    EXPECT_TRUE(label->state().readOnly);
    EXPECT_EQ(label->text(QAccessible::Name), text);

    ASSERT_NE(ok, nullptr);
    EXPECT_EQ(ok->text(QAccessible::Name), QStringLiteral("OK"));
    // OK is reported as the default button and is named "OK".
    EXPECT_TRUE(ok->state().defaultButton);
}
