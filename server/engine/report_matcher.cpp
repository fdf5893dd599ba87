/*
 * Resolves a report to the client records it belongs to through open-addressing hash tables with
 * linear probing over the clients list. PositionIndex is built once from (key, position) pairs and
 * stores each key's run of positions. SentIndex grows as the sender notes ids during a pass.
 * ReportMatcher::match gathers candidate positions from these indexes, sorts and deduplicates
 * them, and confirms each with matchRule. rebuild() must come before match(), noteSent() keeps the
 * sent index current, and invalidate() drops everything until the next rebuild.
 */
#include "server/engine/report_matcher.h"

#include <algorithm>
#include <bit>

namespace tw::server::engine {

namespace {

// Multiplies and shifts so that the high bits of the key reach the low bits, which are the only
// ones the callers' mask keeps.
std::size_t homeOf(std::uint64_t key) {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> 17);
}

// A table of at least twice as many slots as entries, a power of two.
std::size_t slotsFor(std::size_t entries) {
    // For example, 5 entries give max(16, 10) = 16 slots, and 20 entries give bit_ceil(40) = 64; a
    // power of two lets `& mask` stand in for a modulo.
    return std::bit_ceil(std::max<std::size_t>(16, entries * 2));
}

}  // namespace

// ---- PositionIndex -----------------------------------------------------------------------------

void PositionIndex::build(std::vector<std::pair<std::uint64_t, int>>& entries) {
    // Sorting puts equal keys next to each other and orders each key's positions ascending, so
    // every span find() returns is already in list order.
    std::sort(entries.begin(), entries.end());
    positions_.resize(entries.size());
    std::size_t unique = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
        positions_[i] = entries[i].second;
        // Counts distinct keys only, because each key takes one slot however many positions it
        // has.
        unique += i == 0 || entries[i].first != entries[i - 1].first;
    }
    slots_.assign(slotsFor(unique), Slot{});
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = 0; i < entries.size();) {
        std::size_t end = i + 1;
        while (end < entries.size() && entries[end].first == entries[i].first) ++end;
        // The table holds at least twice as many slots as distinct keys, so this probe always
        // reaches an empty slot and ends.
        std::size_t s = homeOf(entries[i].first) & mask;
        while (slots_[s].count != 0) s = (s + 1) & mask;
        // The slot points at its run in positions_; for sorted keys [A, A, B], A gets start 0 and
        // count 2, and B gets start 2 and count 1.
        slots_[s] = {entries[i].first, static_cast<std::uint32_t>(i),
                     static_cast<std::uint32_t>(end - i)};
        i = end;
    }
}

std::span<const int> PositionIndex::find(std::uint64_t key) const {
    // A cleared or never-built index answers every key with an empty span.
    if (slots_.empty()) return {};
    const std::size_t mask = slots_.size() - 1;
    // Nothing is ever deleted from the table, so a probe chain is never broken, and reaching an
    // empty slot proves the key is absent.
    for (std::size_t s = homeOf(key) & mask; slots_[s].count != 0; s = (s + 1) & mask) {
        if (slots_[s].key == key)
            return {positions_.data() + slots_[s].start, slots_[s].count};
    }
    return {};
}

void PositionIndex::clear() {
    slots_.clear();
    positions_.clear();
}

// ---- SentIndex ---------------------------------------------------------------------------------

void SentIndex::reserve(std::size_t more) {
    // This only ever grows the table; a table that is already large enough is left untouched.
    const std::size_t wanted = slotsFor(count_ + more);
    if (wanted > slots_.size()) rehash(wanted);
}

void SentIndex::rehash(std::size_t capacity) {
    // The new empty table is swapped in, and every occupied old slot is probed into it again;
    // count_ is recounted along the way.
    std::vector<Slot> old(capacity);
    old.swap(slots_);
    count_ = 0;
    const std::size_t mask = slots_.size() - 1;
    for (const Slot& e : old) {
        if (e.index < 0) continue;
        std::size_t s = home(e.key) & mask;
        while (slots_[s].index >= 0) s = (s + 1) & mask;
        slots_[s] = e;
        ++count_;
    }
}

void SentIndex::insert(std::uint64_t key, int index) {
    // Kept at most half full, so that a lookup meets an empty slot soon.
    if (slots_.empty() || (count_ + 1) * 2 > slots_.size()) rehash(slotsFor(count_ + 1));
    const std::size_t mask = slots_.size() - 1;
    std::size_t s = home(key) & mask;
    for (; slots_[s].index >= 0; s = (s + 1) & mask) {
        // Only an exact (key, index) repeat is dropped. The same key with another index is stored
        // too, so forEach yields every record that was sent that pair.
        if (slots_[s].key == key && slots_[s].index == index) return;  // noted already
    }
    slots_[s] = {key, index};
    ++count_;
}

void SentIndex::clear() {
    // Keeps the allocated slots, unlike invalidate(), which replaces the whole index.
    std::fill(slots_.begin(), slots_.end(), Slot{});
    count_ = 0;
}

// ---- ReportMatcher -----------------------------------------------------------------------------

const char* matchRule(const ClientRecord& record, const ReportKey& report, bool broadcast) {
    // An empty message id would otherwise equal the empty RootId of a malformed report and
    // mark every record of the list, folders included.
    if (record.messageId.isEmpty() || unitsOf(record.messageId) != report.rootId.view())
        return nullptr;
    // Outside broadcast mode, only the GUID pair can identify a record.
    if (!broadcast) {
        // Records of a broadcast mailing share an empty GUID: matching on it would let one
        // client's report mark every one of them.
        return !record.messageGuid.isEmpty() && unitsOf(record.messageGuid) == report.guid.view()
                   ? "RootId+GUID"
                   : nullptr;
    }
    const std::u16string_view address = unitsOf(record.address);
    // The rules are tried in a fixed order, and the first one that holds names the match; the
    // address comparison is exact, while the two name comparisons go through equalUpper.
    if (address == report.senderView()) return "IP-address";
    if (equalUpper(address, report.clientName.view())) return "NETBIOS name";
    if (equalUpper(address, report.clientFqdn.view())) return "FQDN";
    return nullptr;
}

void ReportMatcher::rebuild(const ClientsList& list) {
    std::vector<std::pair<std::uint64_t, int>> numbers, names;
    names.reserve(list.size());
    // The values are int64 so that -1 can mark an address that is not IPv4 while every uint32
    // value remains representable.
    ipv4_.assign(list.size(), -1);
    bySent_.clear();
    for (std::size_t i = 0; i < list.size(); ++i) {
        const ClientRecord& r = list[i];
        if (r.folder) continue;  // folders are never sent anything
        const int at = static_cast<int>(i);
        const std::u16string_view address = unitsOf(r.address);
        if (std::uint32_t n = 0; canonicalIPv4(address, n)) {
            ipv4_[i] = n;
            numbers.emplace_back(n, at);
        }
        names.emplace_back(nameKeyOf(address), at);
        // Records without both ids stay out of the index until noteSent() adds them.
        if (!r.messageId.isEmpty() && !r.messageGuid.isEmpty())
            bySent_.insert(sentKeyOf(unitsOf(r.messageId), unitsOf(r.messageGuid)), at);
    }
    byIPv4_.build(numbers);
    byName_.build(names);
    built_ = true;
    builtSize_ = list.size();
}

bool ReportMatcher::builtFor(const ClientsList& list) const {
    return built_ && builtSize_ == list.size();
}

void ReportMatcher::invalidate() {
    built_ = false;
    ipv4_.clear();
    byIPv4_.clear();
    byName_.clear();
    bySent_ = SentIndex();
}

void ReportMatcher::reserveSent(std::size_t clients) { bySent_.reserve(clients); }

void ReportMatcher::noteSent(int index, std::uint64_t sentKey) { bySent_.insert(sentKey, index); }

void ReportMatcher::forgetSent() { bySent_.clear(); }

std::optional<std::uint32_t> ReportMatcher::ipv4Of(int index) const {
    if (index < 0 || static_cast<std::size_t>(index) >= ipv4_.size() || ipv4_[index] < 0)
        return std::nullopt;
    return static_cast<std::uint32_t>(ipv4_[static_cast<std::size_t>(index)]);
}

void ReportMatcher::match(const ClientsList& list, const ReportKey& report, bool broadcast,
                          std::vector<Match>& out) const {
    out.clear();
    std::vector<int>& candidates = candidates_;
    candidates.clear();
    // The existing comment already covers why an empty RootId returns early.
    if (report.rootId.empty()) return;  // no record with a message id can match it
    const auto take = [&](std::span<const int> found) {
        candidates.insert(candidates.end(), found.begin(), found.end());
    };
    if (!broadcast) {
        // A non-broadcast report is looked up only through the sent index.
        bySent_.forEach(sentKeyOf(report.rootId.view(), report.guid.view()),
                        [&](int i) { candidates.push_back(i); });
    } else {
        if (std::uint32_t n = 0; canonicalIPv4(report.senderView(), n)) take(byIPv4_.find(n));
        take(byName_.find(nameKeyOf(report.clientName.view())));
        take(byName_.find(nameKeyOf(report.clientFqdn.view())));
    }
    // One record can come from several indexes; sorting restores list order, and unique makes sure
    // each record is checked only once.
    if (candidates.size() > 1) {
        std::sort(candidates.begin(), candidates.end());
        candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    for (const int i : candidates) {
        // An entry pointing beyond the current list is skipped rather than read.
        if (i < 0 || static_cast<std::size_t>(i) >= list.size()) continue;
        const char* rule = matchRule(list[static_cast<std::size_t>(i)], report, broadcast);
        if (!rule) continue;
        // The counter of a walk in list order: it grows over an unbroken run of matching
        // neighbours and starts again after any record that does not match.
        const int run = (!out.empty() && out.back().index == i - 1) ? out.back().run + 1 : 1;
        out.push_back(Match{i, rule, run});
    }
}

}  // namespace tw::server::engine
