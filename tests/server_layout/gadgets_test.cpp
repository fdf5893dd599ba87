/*
 * Tests the layout gadgets: the identifier table and its name lookups in both directions, icon
 * loading by identifier, the IPv4 field's parsing and keyboard filtering, and the hyperlink
 * label's click signal. Each test builds its own objects and drives widgets through simulated key
 * and mouse events, so no test depends on another's state or order.
 */
#include "server/ui/layout/gadgets.h"

#include <gtest/gtest.h>

#include <QImage>
#include <QSignalSpy>
#include <QTest>

#include "layout_test_util.h"

namespace tw::ui {
namespace {

TEST(Identifiers, valuesAndNamesAsInTheTable) {
    // A spot check of fixed numeric values across the whole range, from the lowest (0) to the
    // highest (66); the gaps between them are covered by the unused-values test below.
    const std::pair<Id, int> samples[] = {
        {Id::Button_Send, 0},
        {Id::Button_Settings_OK, 5},
        {Id::Check_Settings_Broad, 7},
        {Id::Dialog_Main, 12},
        {Id::Frame_About, 20},
        {Id::Ico_Config, 24},
        {Id::Ico_Remove, 29},
        {Id::Tree_List, 61},
        {Id::Window_Main, 62},
        {Id::XML_Clients, 65},
        {Id::XML_UI, 66},
    };
    for (const auto& [id, value] : samples) EXPECT_EQ(static_cast<int>(id), value);

    // The table must hold 64 entries in strictly rising order, so no two names share a number, and
    // every name must map to its identifier and back again.
    const auto all = allIds();
    EXPECT_EQ(all.size(), 64u);
    for (std::size_t i = 1; i < all.size(); ++i)
        EXPECT_LT(static_cast<int>(all[i - 1].id), static_cast<int>(all[i].id));
    for (const IdEntry& e : all) {
        EXPECT_EQ(idFromName(e.name), e.id);
        // A single leading '#' is also accepted; the next test shows that a doubled one is not.
        EXPECT_EQ(idFromName("#" + std::string(e.name)), e.id);
        EXPECT_EQ(idName(e.id), e.name);
    }
}

TEST(Identifiers, unknownNamesAndUnusedValues) {
    // Matching is exact: an empty name, a bare '#', wrong case, a trailing space, a doubled '#'
    // and a name absent from the table all give nullopt.
    for (const char* name : {"", "#", "button_send", "Button_Send ", "##Button_Send", "Menu"})
        EXPECT_EQ(idFromName(std::string_view(name)), std::nullopt) << name;
    // The QStringView overload behaves like the narrow one, '#' included; a non-Latin letter makes
    // the name unknown instead of being folded to a near match.
    EXPECT_EQ(idFromName(QStringView(u"#Tree_List")), Id::Tree_List);
    EXPECT_EQ(idFromName(QStringView(u"Trée_List")), std::nullopt);
    // Values inside the range that the table skips, and values past its end, give an empty name
    // rather than failing.
    for (int unused : {6, 11, 19, 60, 63, 64, 70})
        EXPECT_TRUE(idName(static_cast<Id>(unused)).empty()) << unused;
}

TEST(Icons, loadAt32BitsWithTheirSizes) {
    // Each icon with its expected square side in pixels; the sides differ, so every icon must keep
    // its own size.
    const std::pair<Id, int> icons[] = {
        {Id::Ico_Config, 28}, {Id::Ico_Scanner, 32}, {Id::Ico_Cut, 16},
        {Id::Ico_Copy, 16},   {Id::Ico_Paste, 16},   {Id::Ico_Remove, 16},
    };
    for (const auto& [id, side] : icons) {
        const QPixmap pixmap = loadIcon(id);
        ASSERT_FALSE(pixmap.isNull()) << idName(id);
        EXPECT_EQ(pixmap.size(), QSize(side, side)) << idName(id);
        EXPECT_TRUE(pixmap.hasAlphaChannel()) << idName(id);
        const QImage image = pixmap.toImage();
        EXPECT_EQ(image.depth(), 32) << idName(id);
        // a picture, not a filled square: some pixels clear, some solid
        bool clear = false, solid = false;
        for (int y = 0; y < side; ++y)
            for (int x = 0; x < side; ++x) {
                // Only the extremes count: a pixel with partial alpha sets neither flag, so a
                // fully opaque square or a fully blank one fails.
                const int alpha = qAlpha(image.pixel(x, y));
                clear |= alpha == 0;
                solid |= alpha == 255;
            }
        EXPECT_TRUE(clear && solid) << idName(id);
    }
    // An identifier that names a button rather than an icon yields a null pixmap.
    EXPECT_TRUE(loadIcon(Id::Button_Scan).isNull());
}

TEST(Ipv4Field, readsFieldsAsNumbers) {
    // Each field is read as a decimal number: leading zeros vanish, missing or non-numeric fields
    // read 0, spaces around digits are skipped, reading stops at the first other character ('12x'
    // reads 12), and fields past the fourth are dropped.
    const std::pair<const char*, const char*> cases[] = {
        {"192.168.1.255", "192.168.1.255"},
        {"0.0.0.0", "0.0.0.0"},
        {"010.001.2.3", "10.1.2.3"},
        {"", "0.0.0.0"},
        {"10.20", "10.20.0.0"},
        {"10..3.4", "10.0.3.4"},
        {"a.b.c.d", "0.0.0.0"},
        {" 7 . 8 .9.10", "7.8.9.10"},
        {"12x.5.6.7", "12.5.6.7"},
        // a field above 255 is held at 255, not wrapped round to another address
        {"300.256.99999999999.1", "255.255.255.1"},
        {"1.2.3.4.5", "1.2.3.4"},
    };
    // One field is reused for all cases, so each setAddress must replace the previous address
    // entirely.
    Ipv4Field field;
    for (const auto& [in, out] : cases) {
        // The static normaliser, the stored address and the shown text must agree for every input.
        EXPECT_EQ(Ipv4Field::normalized(QString::fromLatin1(in)), QString::fromLatin1(out)) << in;
        field.setAddress(QString::fromLatin1(in));
        EXPECT_EQ(field.address(), QString::fromLatin1(out)) << in;
        EXPECT_EQ(field.text(), QString::fromLatin1(out)) << in;
    }
}

TEST(Ipv4Field, typingAcceptsOnlyAnAddress) {
    const std::pair<const char*, const char*> cases[] = {
        {"10.0.0.255", "10.0.0.255"},
        {"10.0.0.256", "10.0.0.25"},   // the 6 would make the field 256
        {"1a2.3.4.5.6", "12.3.4.56"},  // no letters, no fifth field
        {"1234", "123.0.0.0"},         // three digits a field
        {"192.168", "192.168.0.0"},    // unfinished: the rest reads 0
    };
    // A fresh, cleared field per case; keyClicks sends each character as a key press, so rejected
    // keys simply leave no trace in the address.
    for (const auto& [typed, address] : cases) {
        Ipv4Field field;
        field.clear();
        QTest::keyClicks(&field, QString::fromLatin1(typed));
        EXPECT_EQ(field.address(), QString::fromLatin1(address)) << typed;
    }
}

TEST(HyperlinkLabel, clickEmitsClickedAndShowsPlainText) {
    // The markup in the text must not be rendered; the plain-text format is checked at the end.
    HyperlinkLabel link(QStringLiteral("<b>forum</b>"));
    link.resize(200, 20);
    QSignalSpy spy(&link, &HyperlinkLabel::clicked);
    // A left click on the label emits clicked once; the following right click must leave the count
    // at one.
    QTest::mouseClick(&link, Qt::LeftButton);
    EXPECT_EQ(spy.count(), 1);
    QTest::mouseClick(&link, Qt::RightButton);
    EXPECT_EQ(spy.count(), 1);
    EXPECT_EQ(link.textFormat(), Qt::PlainText);
}

}  // namespace
}  // namespace tw::ui
