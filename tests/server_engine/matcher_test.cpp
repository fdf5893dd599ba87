// The pass's GUIDs and the report matcher's binary indexes, against what they stand for: the
// GUIDs' form and uniqueness over the largest list a database may hold, and the indexes
// against a walk over the list by the rules in words (the property the packet fuzzer holds
// them to, here over reports made to reach every rule).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

#include "common/packets.h"
#include "fuzz/checks.h"
#include "server/data/clients.h"
#include "server/engine/guid_source.h"
#include "server/engine/report_matcher.h"

using namespace tw::server;
using namespace tw::server::engine;

namespace {

int hexValue(char16_t c) {
    if (c >= u'0' && c <= u'9') return c - u'0';
    if (c >= u'A' && c <= u'F') return c - u'A' + 10;
    return -1;  // lower case is not the registry form
}

// The 128 bits of a GUID text, or false when the text is not in the registry form of a random
// (version 4, RFC 4122 variant) GUID.
bool guidBits(const GuidText& text, std::array<std::uint64_t, 2>& bits) {
    bits = {0, 0};
    int nibble = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != u'-') return false;
            continue;
        }
        const int v = hexValue(text[i]);
        if (v < 0) return false;
        auto& half = bits[static_cast<std::size_t>(nibble / 16)];
        half = (half << 4) | static_cast<std::uint64_t>(v);
        ++nibble;
    }
    return text[14] == u'4' && (text[19] == u'8' || text[19] == u'9' || text[19] == u'A' ||
                                text[19] == u'B');
}

}  // namespace

TEST(GuidSource, aPassOfTheLargestListGetsDistinctGuidsInRegistryForm) {
    constexpr std::size_t kClients = 2 * kMaxRangeAddresses;  // 2,097,152
    GuidSource source;
    std::vector<std::array<std::uint64_t, 2>> seen(kClients);
    std::size_t malformed = 0;
    for (auto& bits : seen) {
        GuidText text;
        source.next(text);
        malformed += !guidBits(text, bits);
    }
    EXPECT_EQ(malformed, 0u);
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::adjacent_find(seen.begin(), seen.end()), seen.end()) << "a GUID came twice";
}

TEST(GuidSource, twoSourcesDoNotRepeatEachOther) {
    // Each pass makes its own source: the second must not start where the first did.
    GuidSource a, b;
    GuidText x, y;
    a.next(x);
    b.next(y);
    EXPECT_NE(x, y);
}

namespace {

tw::ReportPacket reportOf(const char16_t* rootId, const char16_t* guid, const char16_t* name,
                          const char16_t* fqdn) {
    tw::ReportPacket r;
    r.msgRootId = rootId;
    r.msgGuid = guid;
    r.clientName = name;
    r.clientFqdn = fqdn;
    r.kind = tw::ReportKind::Delivered;
    return r;
}

std::string check(const tw::ReportPacket& report, std::uint8_t senderChoice) {
    auto bytes = report.serialize();
    std::vector<std::uint8_t> input(bytes.begin(), bytes.end());
    input.push_back(senderChoice);  // the last byte picks the peer of the report
    return tw::fuzz::checkReportMatching(input);
}

}  // namespace

TEST(ReportMatcher, indexesFindWhatAWalkByTheRulesFinds) {
    const struct {
        const char* what;
        tw::ReportPacket report;
    } cases[] = {
        {"a GUID the sender left", reportOf(u"123456789", u"G1", u"X", u"Y")},
        {"the GUID of two records", reportOf(u"123456789", u"G0", u"X", u"Y")},
        {"a GUID of another mailing", reportOf(u"987654321", u"G1", u"X", u"Y")},
        {"no ids at all", reportOf(u"", u"", u"", u"")},
        {"a name in lower case", reportOf(u"123456789", u"", u"pc-01", u"")},
        {"a lower-case record's name", reportOf(u"123456789", u"", u"PC-02", u"")},
        {"a fully qualified name", reportOf(u"123456789", u"", u"", u"pc-01.office.lan")},
        {"a name as a dotted address", reportOf(u"123456789", u"", u"010.0.0.1", u"")},
        {"upper case that grows (\u00df)", reportOf(u"123456789", u"", u"STRASSE", u"")},
        {"upper case beyond ASCII (\u0131)", reportOf(u"123456789", u"", u"INFO", u"")},
        {"the ids of the record with the report's own", reportOf(u"R", u"Z", u"A", u"B")},
        {"a field without its terminator",
         reportOf(u"1234567890", u"", u"ABCDEFGHIJKLMNO", u"")},
    };
    for (const auto& c : cases) {
        for (std::uint8_t sender = 0; sender < 3; ++sender)
            EXPECT_EQ(check(c.report, sender), "") << c.what << ", sender " << int(sender);
    }
}

TEST(ReportMatcher, indexesFindWhatAWalkFindsForScrambledReports) {
    // Reports with their fields cut, padded past a zero, or changed in single units.
    std::mt19937 random(20240528);
    const tw::ReportPacket base = reportOf(u"123456789", u"G1", u"PC-01", u"PC-01.OFFICE.LAN");
    const auto bytes = base.serialize();
    for (int round = 0; round < 20000; ++round) {
        std::vector<std::uint8_t> input(bytes.begin(),
                                        bytes.begin() + static_cast<long>(random() % 354));
        for (int flips = static_cast<int>(random() % 4); flips > 0 && !input.empty(); --flips)
            input[random() % input.size()] = static_cast<std::uint8_t>(random());
        ASSERT_EQ(tw::fuzz::checkReportMatching(input), "") << "round " << round;
    }
}

TEST(ReportMatcher, aPassNotesEveryClientWithoutLosingOneToAnother) {
    // 65,024 records noted one by one as a pass does, after room was made for them: every
    // report finds exactly its own record.
    ClientsList list(1);
    list[0].folder = 1;
    for (int i = 1; i <= 65024; ++i) {
        ClientRecord r;
        r.address = QStringLiteral("10.%1.%2.%3").arg(i >> 16).arg((i >> 8) & 255).arg(i & 255);
        list.push_back(r);
    }
    ReportMatcher matcher;
    matcher.rebuild(list);
    matcher.reserveSent(list.size());
    GuidSource guids;
    const QString rootId = QStringLiteral("333333333");
    for (std::size_t i = 1; i < list.size(); ++i) {
        GuidText g;
        guids.next(g);
        list[i].messageGuid = QString(reinterpret_cast<const QChar*>(g.data()), 36);
        list[i].setMessageId(rootId);
        matcher.noteSent(static_cast<int>(i), rootId, list[i].messageGuid);
    }
    std::size_t exact = 0;
    for (std::size_t i = 1; i < list.size(); ++i) {
        tw::ReportPacket r;
        r.msgRootId = rootId.toStdU16String();
        r.msgGuid = list[i].messageGuid.toStdU16String();
        const auto key = ReportKey::of(r.serialize(), "10.0.0.1");
        const auto found = matcher.match(list, key, false);
        exact += found.size() == 1 && found[0].index == static_cast<int>(i);
        // As the broadcast rules go: by the address it came from.
        const std::string sender = list[i].address.toStdString();
        const auto byAddress = matcher.match(list, ReportKey::of(r.serialize(), sender), true);
        exact += byAddress.size() == 1 && byAddress[0].index == static_cast<int>(i);
    }
    EXPECT_EQ(exact, 2 * (list.size() - 1));
}
