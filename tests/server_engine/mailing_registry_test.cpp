// The registry of mailings whose reports still count, on its own: its bounds (the oldest that
// stopped trying go first, the newest always stays) and which recipients a report is about.
#include "server/engine/mailing_registry.h"

#include <gtest/gtest.h>

using namespace tw::server;
using namespace tw::server::engine;

namespace {

const QString kGuid1 = QStringLiteral("0F8FAD5B-D9CB-469F-A165-70867728950E");
const QString kGuid2 = QStringLiteral("7C9E6679-7425-40DE-944B-E07FC1F90AE7");

TrackedMailing mailing(const QString& rootId, int clients, bool trying) {
    TrackedMailing m;
    m.record.rootId = rootId;
    for (int i = 0; i < clients; ++i)
        m.record.clients.push_back({QStringLiteral("PC-%1").arg(i),
                                    QStringLiteral("10.0.0.%1").arg(i + 1),
                                    DeliveryState::NotDelivered,
                                    {}});
    m.trying = trying;
    m.summaryWritten = true;
    return m;
}

// The key of a report as the listener reads it from the packet's bytes.
ReportKey report(const QString& rootId, const QString& guid, const QString& from = {},
                 const QString& name = {}) {
    tw::ReportPacket p;
    p.msgRootId = rootId.toStdU16String();
    p.msgGuid = guid.toStdU16String();
    p.clientName = name.toStdU16String();
    const auto bytes = p.serialize();
    return ReportKey::of(bytes, from.toStdString());
}

}  // namespace

TEST(MailingRegistry, guidsReadInTheirTextFormOnly) {
    const auto g = parseGuid(kGuid1);
    ASSERT_TRUE(g.has_value());
    EXPECT_EQ(guidText(*g), kGuid1);
    EXPECT_EQ(parseGuid(kGuid1.toLower()), g);
    for (const QString& bad : {QString(), QStringLiteral("{") + kGuid1 + QStringLiteral("}"),
                               kGuid1.left(35), kGuid1.left(35) + QStringLiteral("X")})
        EXPECT_FALSE(parseGuid(bad).has_value()) << bad.toStdString();
}

TEST(MailingRegistry, boundsLetTheOldestThatStoppedTryingGoFirstAndKeepTheNewest) {
    MailingRegistry r(MailingRegistry::Limits{3, 10});
    std::vector<MailingRegistry::LetGo> letGo;
    r.add(mailing(QStringLiteral("1"), 2, true), letGo);
    r.add(mailing(QStringLiteral("2"), 2, false), letGo);
    r.add(mailing(QStringLiteral("3"), 2, true), letGo);
    EXPECT_TRUE(letGo.empty());
    // A fourth mailing: "2", which stopped trying, goes before the older "1".
    r.add(mailing(QStringLiteral("4"), 2, true), letGo);
    ASSERT_EQ(letGo.size(), 1u);
    EXPECT_EQ(letGo[0].rootId, QStringLiteral("2"));
    EXPECT_FALSE(letGo[0].wasTrying);
    // Seven recipients more: beyond both bounds with only trying ones left, so the oldest stop
    // until both hold again.
    letGo.clear();
    r.add(mailing(QStringLiteral("5"), 7, true), letGo);
    ASSERT_EQ(letGo.size(), 2u);
    EXPECT_EQ(letGo[0].rootId, QStringLiteral("1"));
    EXPECT_TRUE(letGo[0].wasTrying);
    EXPECT_EQ(letGo[1].rootId, QStringLiteral("3"));
    EXPECT_EQ(r.recipients(), 9u);
    // One larger than the bound on its own still stays.
    letGo.clear();
    r.add(mailing(QStringLiteral("6"), 20, true), letGo);
    ASSERT_EQ(r.mailings().size(), 1u);
    EXPECT_EQ(r.mailings().front().record.rootId, QStringLiteral("6"));
    EXPECT_EQ(r.recipients(), 20u);
}

// A detached mailing is matched by its own GUIDs, whatever the records hold; an attached one
// through the records the report matched in the tree; a report of another root id, or without
// a GUID of the mailing, is about nobody.
TEST(MailingRegistry, reportsAreMatchedByGuidOrThroughTheTreeWhileAttached) {
    MailingRegistry r;
    std::vector<MailingRegistry::LetGo> letGo;
    ClientsList list(4);
    for (int i = 0; i < 4; ++i) {
        list[i].address = QStringLiteral("10.0.0.%1").arg(i);
        list[i].setMessageId(QStringLiteral("7"));
    }
    list[1].setMessageGuid(kGuid1);
    list[2].setMessageGuid(kGuid2);
    TrackedMailing m = mailing(QStringLiteral("7"), 3, true);
    m.positions = {1, 2, 3};  // record 3 was never sent anything (the pass was cut short)
    m.attached = true;
    m.summaryWritten = false;
    TrackedMailing& t = r.add(std::move(m), letGo);

    const Match inTree{2, "RootId+GUID", 1};
    auto heard = r.match(report(QStringLiteral("7"), kGuid2), {inTree}, 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].recipient, 1u);
    EXPECT_TRUE(r.match(report(QStringLiteral("7"), kGuid2), {}, 0).empty());
    EXPECT_TRUE(r.match(report(QStringLiteral("7"), kGuid2), {inTree}, 1).empty())
        << "a list reloaded since";
    EXPECT_FALSE(r.hear(heard[0], DeliveryState::Delivered, QStringLiteral("10:00:00"),
                        QDateTime::currentDateTime()))
        << "before the summary a report is no late report";
    EXPECT_EQ(t.pendingCount(), 2);

    r.detach(t, list, 0);
    EXPECT_FALSE(t.attached);
    EXPECT_EQ(guidText(t.guids[0]), kGuid1);
    EXPECT_FALSE(t.guids[2].empty()) << "a recipient never sent a GUID gets one to be tried with";
    heard = r.match(report(QStringLiteral("7"), kGuid1.toLower()), {}, 5);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].recipient, 0u);
    heard = r.match(report(QStringLiteral("7"), guidText(t.guids[2])), {}, 5);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].recipient, 2u);
    t.summaryWritten = true;
    const auto late = r.hear(heard[0], DeliveryState::Confirmed, QStringLiteral("10:01:00"),
                             QDateTime::currentDateTime());
    ASSERT_TRUE(late.has_value());
    EXPECT_EQ(late->ordinal, 2);
    EXPECT_EQ(late->client.reportTime, QStringLiteral("10:01:00"));
    EXPECT_EQ(late->counts, (MailingCounts{1, 1, 1, 0, 3}));
    EXPECT_FALSE(r.hear(heard[0], DeliveryState::Confirmed, QStringLiteral("10:02:00"),
                        QDateTime::currentDateTime()))
        << "the same state again is no news";
    EXPECT_EQ(t.pendingCount(), 1);

    for (const ReportKey& k : {report(QStringLiteral("8"), kGuid1), report(QStringLiteral("7"), {}),
                               report(QStringLiteral("7"), kGuid1.left(30)), report({}, kGuid1)})
        EXPECT_TRUE(r.match(k, {}, 5).empty())
            << k.rootId.toQString().toStdString() << " " << k.guid.toQString().toStdString();
}

TEST(MailingRegistry, aBroadcastIsMatchedByAddressAndNames) {
    MailingRegistry r;
    std::vector<MailingRegistry::LetGo> letGo;
    TrackedMailing m = mailing(QStringLiteral("9"), 2, true);
    m.record.clients[1].address = QStringLiteral("pc-named");
    m.broadcast = true;
    r.add(std::move(m), letGo);
    auto heard = r.match(report(QStringLiteral("9"), {}, QStringLiteral("10.0.0.1")), {}, 0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].recipient, 0u);
    heard = r.match(
        report(QStringLiteral("9"), {}, QStringLiteral("10.9.9.9"), QStringLiteral("PC-NAMED")), {},
        0);
    ASSERT_EQ(heard.size(), 1u);
    EXPECT_EQ(heard[0].recipient, 1u);
    EXPECT_TRUE(
        r.match(report(QStringLiteral("9"), {}, QStringLiteral("10.9.9.9")), {}, 0).empty());
}
