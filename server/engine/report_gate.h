#pragma once
// Which reports the listener looks at, decided on the thread that handles them. Without an
// office key every report is. With one, the cheapest checks come first: the trailer's form,
// its time stamp, its nonce not seen before; then the sender's budget of MAC checks and its
// share of the replay memory; the MAC last. A flood from one address, forged or made with a
// stolen key, thereby uses up its own budget and its own share, never what the reports of
// other addresses need.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <unordered_map>

#include "common/auth.h"
#include "common/net.h"
#include "common/source_budget.h"

namespace tw::server::engine {

class ReportGate {
public:
    using Clock = SourceBudget::Clock;
    // A MAC costs some 2.5 microseconds to check: a flood of reports that pass the cheap checks
    // from one address costs at most kChecksPerSecond of them, under 0.3 % of a core. A
    // workstation sends a few reports a mailing, so its burst is never used up.
    static constexpr double kChecksPerSecond = 1000;
    static constexpr double kChecksBurst = 2000;
    // Addresses counted one by one: a mailing's clients, four times over.
    static constexpr std::size_t kAddresses = 262144;
    // One address may hold at most this part of the replay memory, so that a holder of the
    // office key who floods valid reports from one address fills his share, not the memory.
    static constexpr std::size_t kShareDivisor = 16;

    // `memory`: how many nonces the replay memory keeps at most.
    ReportGate(const std::optional<auth::Key>& officeKey, std::chrono::seconds maxClockSkew,
               std::size_t memory = std::size_t{1} << 20);

    // How many bytes of a report to read: with a key, the record and its trailer.
    std::size_t readSize() const;
    // Null when the report may be handled, else the reason it is refused.
    const char* refuse(const net::Received& report, std::uint64_t nowMs,
                       Clock::time_point now = Clock::now());

private:
    // How much of the replay memory each address holds, counted per period as long as a nonce
    // is kept (the stamps the clock accepts, a window either side of now): what was counted
    // two periods ago has surely been forgotten.
    class Shares {
    public:
        Shares(std::size_t share, std::uint64_t periodMs) : share_(share), periodMs_(periodMs) {}
        bool used(const std::string& address, std::uint64_t nowMs);
        void add(const std::string& address, std::uint64_t nowMs);

    private:
        struct Count {
            std::uint64_t period = 0;
            std::size_t previous = 0, current = 0;
        };
        // Null when the address holds nothing and `make` is false.
        Count* countOf(const std::string& address, std::uint64_t nowMs, bool make);
        std::size_t share_;
        std::uint64_t periodMs_;
        std::unordered_map<std::string, Count> counts_;
        Count shared_;
        std::uint64_t lastSweep_ = 0;
    };

    const std::optional<auth::Key>& office_;
    auth::ReplayGuard guard_;
    SourceBudget budget_;
    Shares shares_;
};

}  // namespace tw::server::engine
