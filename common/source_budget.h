#pragma once
// How many costly checks (a signature, a MAC) a receiver spends on one sender address: a
// steady rate with room for a burst, counted per address. A flood from one address then uses
// up its own budget, never the checks that other addresses' packets need. Addresses are
// counted one by one up to a number at a time; beyond that the newcomers share one budget, so
// that a flood from many forged addresses cannot make the table grow without bound. Not safe
// to share between threads.
#include <chrono>
#include <cstddef>
#include <string>
#include <unordered_map>

namespace tw {

class SourceBudget {
public:
    using Clock = std::chrono::steady_clock;
    struct Rate {
        double perSecond = 200;
        double burst = 400;
        std::size_t addresses = 4096;  // counted one by one at most
    };

    explicit SourceBudget(Rate rate) : rate_(rate) {}

    // True when `address` may have one more check now (and it is counted).
    bool take(const std::string& address, Clock::time_point now);

private:
    struct Bucket {
        double tokens = 0;
        Clock::time_point last{};
    };
    bool takeFrom(Bucket& b, Clock::time_point now) const;
    Rate rate_;
    std::unordered_map<std::string, Bucket> buckets_;
    Bucket shared_{rate_.burst, {}};
    Clock::time_point lastSweep_{};
};

}  // namespace tw
