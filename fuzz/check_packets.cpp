#include <QString>
#include <algorithm>
#include <cstring>
#include <tuple>
#include <vector>

#include "client/packet_handling.h"
#include "common/packets.h"
#include "fuzz/checks.h"
#include "server/data/clients.h"
#include "server/engine/report_matcher.h"

namespace tw::fuzz {

namespace {

template <class Packet>
std::string roundTrip(Bytes input, std::size_t size, const char* what) {
    const auto parsed = Packet::read(input);
    const std::size_t expectMissing = input.size() < size ? size - input.size() : 0;
    if (parsed.missingBytes != expectMissing) return std::string(what) + ": wrong missing count";
    const auto bytes = parsed.packet.serialize();
    if (bytes.size() != size) return std::string(what) + ": serialised size";
    // What was read is written back to the same record, and reads again the same.
    const auto again = Packet::parse(bytes);
    if (again.serialize() != bytes) return std::string(what) + ": round trip changed the record";
    // The one-byte field is copied as it came, or zero when it was cut off.
    const std::uint8_t last = input.size() >= size ? input[size - 1] : 0;
    if (bytes[size - 1] != last) return std::string(what) + ": flag byte";
    return {};
}

QString q(const std::u16string& s) {
    return QString(reinterpret_cast<const QChar*>(s.data()), static_cast<qsizetype>(s.size()));
}

// A small tree whose records a report can match by every rule: mailed ones, one never mailed,
// names and addresses that differ only in case or only beyond ASCII, dotted addresses that
// only look like a peer's.
server::ClientsList matcherList() {
    server::ClientsList list(1);
    list[0].folder = 1;
    const char16_t* addresses[] = {u"10.0.0.1",  u"PC-01",      u"PC-01.OFFICE.LAN", u"10.0.0.1",
                                   u"pc-02",     u"",           u"010.0.0.1",        u"stra\u00dfe",
                                   u"STRASSE",   u"\u0131nfo", u"10.0.0.2"};
    for (const char16_t* a : addresses) {
        server::ClientRecord r;
        r.address = r.name = QString::fromUtf16(a);
        r.parentIndex = 0;
        r.level = 1;
        list.push_back(r);
    }
    return list;
}

// The rules in words, over texts, as a walk over the whole list applies them.
const char* ruleByText(const server::ClientRecord& r, const ReportPacket& report,
                       const QString& sender, bool broadcast) {
    if (r.messageId.isEmpty() || r.messageId != q(report.msgRootId)) return nullptr;
    if (!broadcast)
        return !r.messageGuid.isEmpty() && r.messageGuid == q(report.msgGuid) ? "RootId+GUID"
                                                                              : nullptr;
    if (r.address == sender) return "IP-address";
    if (r.address.toUpper() == q(report.clientName).toUpper()) return "NETBIOS name";
    if (r.address.toUpper() == q(report.clientFqdn).toUpper()) return "FQDN";
    return nullptr;
}

}  // namespace

std::string checkReportMatching(Bytes input) {
    const ReportPacket report = ReportPacket::parse(input);
    server::ClientsList list = matcherList();
    server::engine::ReportMatcher matcher;
    matcher.rebuild(list);
    // Ids as the sender leaves them, and as a test or an older list may hold them: the
    // report's own GUID text on one record, so that a fuzzed GUID can match.
    const QString rootId = QStringLiteral("123456789");
    for (int i : {1, 2, 3, 4, 7, 8}) {
        const QString guid = i == 8 ? q(report.msgGuid) : QStringLiteral("G%1").arg(i % 3);
        list[static_cast<std::size_t>(i)].setMessageId(i == 7 ? q(report.msgRootId) : rootId);
        list[static_cast<std::size_t>(i)].setMessageGuid(guid);
        matcher.noteSent(i, list[static_cast<std::size_t>(i)].messageId, guid);
    }
    const char* senders[] = {"10.0.0.1", "10.0.0.2", "127.0.0.1"};
    const char* sender = senders[input.empty() ? 0 : input.back() % 3];
    const auto key = server::engine::ReportKey::of(input, sender);
    for (const bool broadcast : {false, true}) {
        std::vector<std::tuple<int, std::string, int>> walked, indexed;
        int run = 0;
        for (int i = 0; i < static_cast<int>(list.size()); ++i) {
            const char* rule = ruleByText(list[static_cast<std::size_t>(i)], report,
                                          QString::fromLatin1(sender), broadcast);
            run = rule ? run + 1 : 0;
            if (rule) walked.emplace_back(i, rule, run);
        }
        for (const auto& m : matcher.match(list, key, broadcast))
            indexed.emplace_back(m.index, m.rule, m.run);
        if (walked != indexed) return "the report matcher differs from a walk over the list";
    }
    return {};
}

std::string checkPackets(Bytes input) {
    if (auto p = roundTrip<MessagePacket>(input, kMessagePacketSize, "message"); !p.empty())
        return p;
    if (auto p = roundTrip<ReportPacket>(input, kReportPacketSize, "report"); !p.empty()) return p;

    const MessagePacket packet = MessagePacket::parse(input);
    // The client's decision, with and without this packet's RootId as the last confirmed one.
    for (const std::u16string& last : {std::u16string(), packet.msgRootId}) {
        const auto action = client::decidePacket(packet, last);
        const bool wanted = packet.systemMessage & kSysReportsWanted;
        if (action == client::PacketAction::Duplicate && !(wanted && packet.msgRootId == last))
            return "a packet without reports wanted was taken for a repeat";
        if (wanted && packet.msgRootId == last && action != client::PacketAction::Duplicate)
            return "a repeat was not answered as one";
    }
    (void)client::incomingPacketLog(packet, Transport::Udp);

    const client::ClientNames names{"PC-01", "PC-01.OFFICE.LAN"};
    for (ReportKind kind :
         {ReportKind::Delivered, ReportKind::Confirmed, ReportKind::IAmHere, ReportKind::Active}) {
        const ReportPacket report = client::buildReport(names, packet, kind);
        const auto back = ReportPacket::parse(report.serialize());
        if (back.msgRootId != packet.msgRootId || back.msgGuid != packet.msgGuid ||
            back.kind != kind || !back.clientAddr.empty())
            return "a report does not carry what the packet gave";
    }
    return checkReportMatching(input);
}

}  // namespace tw::fuzz
