#pragma once
// Who the client takes packets from: the addresses of Net.AllowFrom, and with an operator key
// only packets the operator signed, fresh and not seen before. Also the office key that its
// reports are authenticated with.
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "client/config.h"
#include "common/auth.h"
#include "common/net.h"
#include "common/source_budget.h"

namespace tw::client {

// IPv4 addresses and networks; an empty list stands for every address.
class AllowList {
public:
    // Reads "a.b.c.d, a.b.c.d/n, ..."; empty on success, else the fault in words.
    std::string parse(std::string_view text);
    bool empty() const { return nets_.empty(); }
    // Whether a dotted IPv4 address is on the list (always, when the list is empty).
    bool allows(std::string_view dotted) const;

private:
    struct Net {
        std::uint32_t base, mask;
    };
    std::vector<Net> nets_;
};

struct Trust {
    AllowList allowFrom;
    std::optional<auth::Key> operatorKey;
    std::optional<auth::Key> officeKey;
    std::chrono::seconds maxClockSkew = auth::kDefaultMaxClockSkew;
};

struct TrustResult {
    std::optional<Trust> trust;
    std::string error;  // names the file and the fault
};

// The settings of `config` made usable: the allow list parsed, the key files read. Any fault
// is an error; nothing is left out to keep the client running.
TrustResult loadTrust(const ClientConfig& config);

// How many signatures the client checks for one sender address: a steady rate with room for a
// burst. A signature costs some 50 microseconds to check; a flood of packets that carry a
// well-formed trailer and a bad signature from one address therefore costs at most
// kPerSecond of them, about 1 % of a core, and leaves the checks every other address needs
// alone (the packets of a flood beyond its budget are refused without a check). Addresses are
// counted one by one up to kAddresses at a time; beyond that the newcomers share one budget,
// so that a flood from many forged addresses cannot make the table grow without bound.
class SignatureBudget : public SourceBudget {
public:
    static constexpr double kPerSecond = 200;
    static constexpr double kBurst = 400;
    static constexpr std::size_t kAddresses = 4096;

    SignatureBudget() : SourceBudget(Rate{kPerSecond, kBurst, kAddresses}) {}
};

// Decides, on the thread that handles the network's packets, whether a packet is handled at
// all. The cheapest checks come first: the allow list, the trailer's form, its time stamp, its
// nonce not seen before; then the sender's budget of signature checks; the signature last.
class PacketGate {
public:
    explicit PacketGate(const Trust& trust);
    // How many bytes of a packet to read: with a key, the record and its trailer.
    std::size_t readSize() const;
    // Empty when the packet may be handled, else the reason it is refused.
    std::optional<std::string> refuse(const net::Received& packet, std::uint64_t nowMs,
                                      SignatureBudget::Clock::time_point now =
                                          SignatureBudget::Clock::now());

private:
    AllowList allowFrom_;
    std::optional<auth::Key> operatorKey_;
    auth::ReplayGuard guard_;
    SignatureBudget budget_;
};

// "REJECTED: ServerIP = ..., Reason = ..."
std::string rejectedLine(std::string_view peer, std::string_view reason);

// Keeps the event log to at most one record of refused packets per interval: the first
// refusal after a quiet interval is told at once, those that follow it within the interval
// are counted and told together when the interval is over.
class RejectionTally {
public:
    using Clock = std::chrono::steady_clock;
    explicit RejectionTally(std::chrono::milliseconds interval) : interval_(interval) {}
    // Counts `n` refusals; true when a record may be written now (take() it).
    bool note(std::size_t n, Clock::time_point now);
    // The refusals not yet told, now told.
    std::size_t take(Clock::time_point now);
    std::size_t pending() const { return pending_; }
    // When the next record may be written.
    Clock::time_point nextAllowed() const { return last_ + interval_; }

private:
    std::chrono::milliseconds interval_;
    std::size_t pending_ = 0;
    bool told_ = false;
    Clock::time_point last_{};
};

}  // namespace tw::client
