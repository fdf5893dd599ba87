/*
 * Turns the client's security settings into a Trust and checks each received packet against it.
 * AllowList reads Net.AllowFrom into base/mask pairs, and loadTrust adds the operator and office
 * keys and the clock skew. PacketGate applies the allow list, then the cheap signature checks, the
 * per-address signature budget and the full proof. RejectionTally keeps event log records of
 * refused packets to one per interval.
 */
#include "client/trust.h"

#include <algorithm>

#include "common/platform/paths.h"

namespace tw::client {

namespace {

// A day: beyond that the replay memory, not the clock, would decide what gets through, and a
// flood that fills it would shut the operator out for as long.
constexpr std::int64_t kMaxSkewLimit = 86400;

// Only spaces and tabs are stripped; other whitespace stays part of the text.
std::string_view trimmed(std::string_view s) {
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
    return s;
}

// An empty string is not a number here, so "a.b.c.d/" and a blank skew are refused by this check.
bool allDigits(std::string_view s) {
    return !s.empty() &&
           std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::optional<std::uint32_t> address(std::string_view text) {
    std::uint8_t b[4];
    if (!net::parseIPv4(text, b)) return std::nullopt;
    return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
           b[3];
}

}  // namespace

// nets_ is cleared at once and replaced only after every entry has parsed, so any error leaves the
// list empty. All-blank text is a valid empty list.
std::string AllowList::parse(std::string_view text) {
    nets_.clear();
    if (trimmed(text).empty()) return {};
    std::vector<Net> nets;
    for (;;) {
        const auto comma = text.find(',');
        const std::string_view item = trimmed(text.substr(0, comma));
        // An empty entry is refused rather than skipped: a list of nothing but commas would
        // otherwise open the client to every address.
        if (item.empty()) return "an empty entry";
        // With no slash, substr(0, npos) is the whole item and the mask stays /32.
        const auto slash = item.find('/');
        const auto base = address(item.substr(0, slash));
        std::uint32_t mask = 0xFFFFFFFFu;
        bool good = base.has_value();
        if (good && slash != std::string_view::npos) {
            const std::string_view bits = item.substr(slash + 1);
            // Capping the text at two digits keeps stoi from overflowing before the ≤ 32 test.
            good = allDigits(bits) && bits.size() <= 2 && std::stoi(std::string(bits)) <= 32;
            if (good) {
                const int n = std::stoi(std::string(bits));
                // /0 is handled apart because shifting a 32-bit value by 32 is undefined; /24
                // gives 0xFFFFFFFF << 8 = 0xFFFFFF00.
                mask = n == 0 ? 0 : 0xFFFFFFFFu << (32 - n);
            }
        }
        if (!good)
            return "\"" + std::string(item) +
                   "\" is neither an IPv4 address nor a network a.b.c.d/n";
        nets.push_back({*base & mask, mask});
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    nets_ = std::move(nets);
    return {};
}

bool AllowList::allows(std::string_view dotted) const {
    if (nets_.empty()) return true;
    const auto a = address(dotted);
    // With a non-empty list, a peer whose text is not an IPv4 address is never allowed.
    if (!a) return false;
    return std::any_of(nets_.begin(), nets_.end(),
                       [&](const Net& n) { return (*a & n.mask) == n.base; });
}

// Steps run in a fixed order: allow list, operator key, clock skew, office key. The first fault
// returns with trust unset. The allow list error names the config file; key file errors are passed
// on as readKeyFile gives them.
TrustResult loadTrust(const ClientConfig& config) {
    TrustResult r;
    Trust t;
    const std::string file = config.file.string();
    if (std::string e = t.allowFrom.parse(config.allowFrom); !e.empty()) {
        r.error = file + ": Net.AllowFrom: " + e;
        return r;
    }
    if (!trimmed(config.operatorKey).empty()) {
        auth::KeyResult k = auth::readKeyFile(platform::fromConfigPath(trimmed(config.operatorKey)),
                                              auth::KeyKind::OperatorPublic);
        if (!k.key) {
            r.error = k.error;
            return r;
        }
        t.operatorKey = std::move(k.key);
        // The skew is read only when an operator key is configured; otherwise the default in Trust
        // stays. A blank skew also keeps the default.
        const std::string_view skew = trimmed(config.maxClockSkewText);
        if (!skew.empty()) {
            // The digit test is on the text, so signs, spaces inside it or letters are refused
            // whatever number maxClockSkew holds.
            if (!allDigits(skew) || config.maxClockSkew < 1 ||
                config.maxClockSkew > kMaxSkewLimit) {
                r.error = file + ": Sec.MaxClockSkew: \"" + std::string(skew) +
                          "\" is not a number of seconds from 1 to " +
                          std::to_string(kMaxSkewLimit);
                return r;
            }
            t.maxClockSkew = std::chrono::seconds(config.maxClockSkew);
        }
    }
    if (!trimmed(config.officeKey).empty()) {
        auth::KeyResult k = auth::readKeyFile(platform::fromConfigPath(trimmed(config.officeKey)),
                                              auth::KeyKind::Office);
        if (!k.key) {
            r.error = k.error;
            return r;
        }
        t.officeKey = std::move(k.key);
    }
    r.trust = std::move(t);
    return r;
}

PacketGate::PacketGate(const Trust& trust)
    : allowFrom_(trust.allowFrom), operatorKey_(trust.operatorKey), guard_(trust.maxClockSkew) {}

// Without a key, only the message record itself is read.
std::size_t PacketGate::readSize() const {
    return operatorKey_ ? kMessagePacketSize + auth::kTrailerHead + auth::kSignatureBytes
                        : kMessagePacketSize;
}

std::optional<std::string> PacketGate::refuse(const net::Received& packet, std::uint64_t nowMs,
                                              SignatureBudget::Clock::time_point now) {
    // The allow list comes first, so packets from outside it never reach the signature checks.
    if (!allowFrom_.allows(packet.peerAddress)) return std::string("not allowed");
    // No bytes is no packet: nothing is done with it either way.
    if (!operatorKey_ || packet.data.empty()) return std::nullopt;
    auth::Verdict v =
        auth::verifyCheap(packet.data, kMessagePacketSize, *operatorKey_, guard_, nowMs);
    if (v != auth::Verdict::Ok) return std::string(auth::verdictText(v));
    // The budget is spent only after the cheap checks pass, so malformed, stale or replayed
    // packets use none of an address's signature checks.
    if (!budget_.take(packet.peerAddress, now))
        return std::string("too many signatures to check from this address");
    v = auth::verifyProof(packet.data, kMessagePacketSize, *operatorKey_, guard_, nowMs);
    if (v == auth::Verdict::Ok) return std::nullopt;
    return std::string(auth::verdictText(v));
}

std::string rejectedLine(std::string_view peer, std::string_view reason) {
    return "REJECTED: ServerIP = " + std::string(peer) + ", Reason = " + std::string(reason);
}

// Returns true when refusals are pending and either none has been told yet or the interval has
// passed. Example with a 60 s interval: a refusal at 0 s is told at once; one at 10 s returns
// false; note(0, 60 s) then returns true.
bool RejectionTally::note(std::size_t n, Clock::time_point now) {
    pending_ += n;
    return pending_ > 0 && (!told_ || now >= nextAllowed());
}

// Resets the count and restarts the interval from now, whatever the count was.
std::size_t RejectionTally::take(Clock::time_point now) {
    const std::size_t n = pending_;
    pending_ = 0;
    told_ = true;
    last_ = now;
    return n;
}

}  // namespace tw::client
