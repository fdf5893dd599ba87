/*
 * Decides, through ReportGate, whether a report may be handled. With an office key the cheap
 * trailer check runs first, then the address's share of replay memory, then its rate budget, and
 * the MAC only after that. A report that passes is added to its address's share. Shares counts
 * each address per period as long as the clock window, keeping only the current period and the one
 * before it.
 */
#include "server/engine/report_gate.h"

#include <algorithm>
#include <iterator>

#include "common/packets.h"

namespace tw::server::engine {

ReportGate::ReportGate(const std::optional<auth::Key>& officeKey, std::chrono::seconds maxClockSkew,
                       std::size_t memory)
    : office_(officeKey),
      guard_(maxClockSkew, memory),
      budget_(SourceBudget::Rate{kChecksPerSecond, kChecksBurst, kAddresses}),
      shares_(std::max<std::size_t>(1, memory / kShareDivisor),
              2 * static_cast<std::uint64_t>(guard_.maxSkew().count()) * 1000 + 1000) {}

std::size_t ReportGate::readSize() const {
    // A keyed server reads the trailer behind the record too; without an office key it reads
    // the record alone, as it always did.
    return office_ ? kReportPacketSize + auth::kTrailerHead + auth::kMacBytes : kReportPacketSize;
}

const char* ReportGate::refuse(const net::Received& report, std::uint64_t nowMs,
                               Clock::time_point now) {
    // Anyone who can reach the port could otherwise mark a workstation "Confirmed".
    if (!office_) return nullptr;
    auth::Verdict v = auth::verifyCheap(report.data, kReportPacketSize, *office_, guard_, nowMs);
    if (v != auth::Verdict::Ok) return auth::verdictText(v);
    // The share is checked before the budget, so an address whose share is full spends no MAC
    // tokens.
    if (shares_.used(report.peerAddress, nowMs))
        return "too many reports to remember from this address";
    if (!budget_.take(report.peerAddress, now))
        return "too many reports to check from this address";
    v = auth::verifyProof(report.data, kReportPacketSize, *office_, guard_, nowMs);
    if (v != auth::Verdict::Ok) return auth::verdictText(v);
    // Counted only after the MAC passes, so forged reports never fill an address's share.
    shares_.add(report.peerAddress, nowMs);
    return nullptr;
}

ReportGate::Shares::Count* ReportGate::Shares::countOf(const std::string& address,
                                                       std::uint64_t nowMs, bool make) {
    const std::uint64_t period = nowMs / periodMs_;
    const auto roll = [period](Count& c) {
        if (c.period == period) return;
        // A count from the period just before becomes previous, and an older one is dropped: a
        // count of period 5 read in period 6 keeps its current as previous, but read in period 7
        // it keeps nothing.
        c.previous = c.period + 1 == period ? c.current : 0;
        c.current = 0;
        c.period = period;
    };
    // Once a second at most, when the table is full, addresses that hold nothing any more are
    // forgotten.
    if (counts_.size() >= kAddresses && nowMs >= lastSweep_ + 1000) {
        lastSweep_ = nowMs;
        for (auto it = counts_.begin(); it != counts_.end();) {
            roll(it->second);
            it = it->second.previous == 0 && it->second.current == 0 ? counts_.erase(it)
                                                                     : std::next(it);
        }
    }
    auto it = counts_.find(address);
    if (it == counts_.end()) {
        // Once the table is full, every address not in it is counted in one shared count.
        if (counts_.size() >= kAddresses) {
            roll(shared_);
            return &shared_;
        }
        if (!make) return nullptr;
        it = counts_.emplace(address, Count{period, 0, 0}).first;
    }
    roll(it->second);
    return &it->second;
}

bool ReportGate::Shares::used(const std::string& address, std::uint64_t nowMs) {
    const Count* c = countOf(address, nowMs, false);
    return c && c->previous + c->current >= share_;
}

void ReportGate::Shares::add(const std::string& address, std::uint64_t nowMs) {
    ++countOf(address, nowMs, true)->current;
}

}  // namespace tw::server::engine
