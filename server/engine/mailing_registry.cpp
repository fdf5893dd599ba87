/*
 * Keeps the tracked mailings, each recipient's GUID, and the indexes a report is matched through.
 * add() numbers and counts a new mailing and drops old ones past the limits. detach() moves an
 * attached mailing's GUIDs out of the tree's records into its own and builds its indexes. match()
 * finds the recipients a report is about, and hear() applies the reported state. Once summarise()
 * has marked a mailing's summary written, hear() returns a late report for each change.
 */
#include "server/engine/mailing_registry.h"

#include <QUuid>
#include <algorithm>
#include <cstring>

namespace tw::server::engine {

bool Guid::empty() const {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

std::optional<Guid> parseGuid(QStringView text) {
    // Exactly the registry form: QUuid alone would also take braces around it.
    if (text.size() != 36) return std::nullopt;
    const QUuid uuid(text);
    if (uuid.isNull()) return std::nullopt;
    const QByteArray raw = uuid.toRfc4122();
    Guid g;
    std::memcpy(g.bytes.data(), raw.constData(), g.bytes.size());
    return g;
}

QString guidText(const Guid& guid) {
    const QByteArray raw(reinterpret_cast<const char*>(guid.bytes.data()),
                         static_cast<qsizetype>(guid.bytes.size()));
    // QUuid writes lower-case digits; toUpper gives the form the sender writes.
    return QUuid::fromRfc4122(raw).toString(QUuid::WithoutBraces).toUpper();
}

namespace {

Guid freshGuid() {
    // Never all zero, which names "none".
    for (;;) {
        const QByteArray raw = QUuid::createUuid().toRfc4122();
        Guid g;
        std::memcpy(g.bytes.data(), raw.constData(), g.bytes.size());
        if (!g.empty()) return g;
    }
}

bool reached(DeliveryState s) {
    // Every other state, including not delivered and a check's answer, leaves the recipient
    // pending.
    return s == DeliveryState::Delivered || s == DeliveryState::Confirmed;
}

}  // namespace

bool TrackedMailing::pending(std::size_t recipient) const {
    // A recipient beyond the record's clients is not pending.
    return recipient < record.clients.size() && !reached(record.clients[recipient].state);
}

// Derived from the kept counts, so it follows hear(): for a total of 10 with 3 delivered and 2
// confirmed, 5 are pending.
int TrackedMailing::pendingCount() const { return counts.total - counts.delivered - counts.confirmed; }

MailingRegistry::MailingRegistry() : limits_(Limits{}) {}

TrackedMailing& MailingRegistry::add(TrackedMailing m, std::vector<LetGo>& letGo) {
    // Pre-incremented from 0, so the first serial is 1 and 0 keeps meaning none.
    m.serial = ++lastSerial_;
    m.counts = m.record.counts();
    // One GUID per recipient; entries added here are all zero, which means none.
    if (m.guids.size() != m.record.clients.size()) m.guids.resize(m.record.clients.size());
    recipients_ += m.record.clients.size();
    mailings_.push_back(std::move(m));
    // An attached mailing is matched through the tree's records; its own index is built when
    // detach() runs.
    if (!mailings_.back().attached) index(mailings_.back());

    // The oldest that stopped trying go first; when only trying ones are left, the oldest of
    // them stop early. The newest stays.
    const auto beyond = [&] {
        // More than one is required, so the newest is never let go. For example, adding the 65th
        // mailing under the default limits drops one older mailing.
        return mailings_.size() > 1 &&
               (mailings_.size() > limits_.mailings || recipients_ > limits_.recipients);
    };
    while (beyond()) {
        // The search stops short of the newest, so only older mailings are candidates.
        auto victim = std::find_if(mailings_.begin(), mailings_.end() - 1,
                                   [](const TrackedMailing& t) { return !t.trying; });
        // Every older mailing is still trying, so the oldest one stops early.
        if (victim == mailings_.end() - 1) victim = mailings_.begin();
        letGo.push_back(LetGo{victim->serial, victim->record.rootId, victim->record.clients.size(),
                              victim->trying, victim->outstandingRecorded});
        // Taken off the total before the erase, while the victim is still valid.
        recipients_ -= victim->record.clients.size();
        mailings_.erase(victim);
    }
    return mailings_.back();
}

TrackedMailing* MailingRegistry::find(MailingSerial serial) {
    // A linear scan over at most the mailing limit. Serials are unique because only add() hands
    // them out.
    for (auto& m : mailings_)
        if (m.serial == serial) return &m;
    return nullptr;
}

const TrackedMailing* MailingRegistry::find(MailingSerial serial) const {
    return const_cast<MailingRegistry*>(this)->find(serial);
}

void MailingRegistry::detach(TrackedMailing& m, const ClientsList& list,
                             std::uint64_t listGeneration) {
    // A second call does nothing, so the records are read at most once.
    if (!m.attached) return;
    m.attached = false;
    // Positions name records only in the list the mailing was sent from; after a reload they point
    // elsewhere.
    const bool sameList = listGeneration == m.listGeneration;
    for (std::size_t k = 0; k < m.positions.size() && k < m.guids.size(); ++k) {
        const auto i = static_cast<std::size_t>(m.positions[k]);
        // A record's GUID is taken only while it still carries this mailing's root id. An
        // unparseable one, or any failed condition, leaves the GUID already held.
        if (!m.broadcast && sameList && i < list.size() &&
            list[i].messageId == m.record.rootId) {
            if (const auto g = parseGuid(list[i].messageGuid)) m.guids[k] = *g;
        }
        // Only the first min(positions, guids) recipients are visited here.
        if (m.trying && !m.broadcast && m.guids[k].empty()) m.guids[k] = freshGuid();
    }
    // Rebuilt after the copy so that byGuid_ holds the GUIDs just taken over.
    index(m);
}

void MailingRegistry::index(TrackedMailing& m) {
    // Cleared and rebuilt from scratch, so a mailing can be indexed again safely.
    m.byGuid_.clear();
    m.byName_.clear();
    if (m.broadcast) {
        for (std::size_t k = 0; k < m.record.clients.size(); ++k)
            m.byName_[m.record.clients[k].address.toUpper()].push_back(
                static_cast<std::uint32_t>(k));
        return;
    }
    m.byGuid_.reserve(m.guids.size());
    for (std::size_t k = 0; k < m.guids.size(); ++k)
        if (!m.guids[k].empty()) m.byGuid_.emplace_back(m.guids[k], static_cast<std::uint32_t>(k));
    std::sort(m.byGuid_.begin(), m.byGuid_.end());
}

std::vector<Heard> MailingRegistry::match(const ReportKey& report,
                                          const std::vector<Match>& treeMatches,
                                          std::uint64_t listGeneration) {
    std::vector<Heard> out;
    // A report names its mailing by root id first; an empty one names none.
    if (report.rootId.empty()) return out;
    std::optional<Guid> guid;
    bool guidParsed = false;
    for (auto& m : mailings_) {
        // Every mailing with this root id is tried, since more than one can share it.
        if (unitsOf(m.record.rootId) != report.rootId.view()) continue;
        if (m.attached) {
            // The tree matched records of another list generation, which these positions do not
            // describe.
            if (m.listGeneration != listGeneration) continue;
            for (const Match& t : treeMatches) {
                // Positions are ascending, so a binary search finds the ordinal. With positions
                // {3, 7, 12}, tree match 7 gives recipient 1.
                const auto at = std::lower_bound(m.positions.begin(), m.positions.end(), t.index);
                if (at != m.positions.end() && *at == t.index)
                    out.push_back({&m, static_cast<std::uint32_t>(at - m.positions.begin())});
            }
            continue;
        }
        if (m.broadcast) {
            // The rules of a broadcast's matching, over this mailing's recipients.
            std::vector<std::uint32_t> found;
            const auto take = [&](const QString& key) {
                const auto it = m.byName_.constFind(key.toUpper());
                if (it != m.byName_.constEnd()) found.insert(found.end(), it->begin(), it->end());
            };
            const QString senderIp = report.senderQString();
            const QString clientName = report.clientName.toQString();
            const QString clientFqdn = report.clientFqdn.toQString();
            take(senderIp);
            if (!clientName.isEmpty()) take(clientName);
            if (!clientFqdn.isEmpty()) take(clientFqdn);
            // A recipient found under several keys is kept once before the exact check below.
            std::sort(found.begin(), found.end());
            found.erase(std::unique(found.begin(), found.end()), found.end());
            for (const auto k : found) {
                const QString& address = m.record.clients[k].address;
                // The exact check compares the sender IP as written, but compares names and FQDNs
                // without regard to case.
                if (address == senderIp ||
                    (!address.isEmpty() && (address.toUpper() == clientName.toUpper() ||
                                            address.toUpper() == clientFqdn.toUpper())))
                    out.push_back({&m, k});
            }
            continue;
        }
        // Parsed at most once per report, and only when a detached non-broadcast mailing is
        // reached.
        if (!guidParsed) {
            guid = parseGuid(report.guid.toQString());
            guidParsed = true;
        }
        // A missing or all-zero GUID matches no recipient of this mailing, though later broadcast
        // or attached mailings are still tried.
        if (!guid || guid->empty()) continue;
        const auto at = std::lower_bound(
            m.byGuid_.begin(), m.byGuid_.end(), *guid,
            [](const std::pair<Guid, std::uint32_t>& e, const Guid& g) { return e.first < g; });
        // Every recipient sent this GUID is heard.
        for (auto it = at; it != m.byGuid_.end() && it->first == *guid; ++it)
            out.push_back({&m, it->second});
    }
    return out;
}

std::optional<LateReport> MailingRegistry::hear(const Heard& h, DeliveryState state,
                                                const QString& reportTime, const QDateTime& now) {
    TrackedMailing& m = *h.mailing;
    if (h.recipient >= m.record.clients.size()) return std::nullopt;
    MailingClient& c = m.record.clients[h.recipient];
    // A repeated report of the same state (a client answering a packet sent again) is no news.
    if (c.state == state) return std::nullopt;
    // The recipient moves from its old state's count to the new one, so the total is unchanged.
    m.counts.remove(c.state);
    m.counts.add(state);
    c.state = state;
    c.reportTime = reportTime;
    // Before the summary, a change is only recorded.
    if (!m.summaryWritten) return std::nullopt;
    c.lateAt = now;
    // The entry as it stands now, with the counts after this change.
    return LateReport{m.record.rootId, static_cast<int>(h.recipient), c, m.counts};
}

void MailingRegistry::summarise(TrackedMailing& m, const std::vector<MailingClient>& clients) {
    // Entries beyond the shorter of the two lists are left untouched.
    const std::size_t n = std::min(clients.size(), m.record.clients.size());
    for (std::size_t k = 0; k < n; ++k) {
        m.record.clients[k].state = clients[k].state;
        m.record.clients[k].reportTime = clients[k].reportTime;
    }
    // Recounted from the written states, since they may differ from what hear() had counted.
    m.counts = m.record.counts();
    m.summaryWritten = true;
}

}  // namespace tw::server::engine
