/*
 * Token buckets that refill at perSecond up to burst and spend one token for each allowed check.
 */
#include "common/source_budget.h"

#include <algorithm>

namespace tw {

bool SourceBudget::takeFrom(Bucket& b, Clock::time_point now) const {
    const double seconds = std::chrono::duration<double>(now - b.last).count();
    if (seconds > 0) b.tokens = std::min(rate_.burst, b.tokens + seconds * rate_.perSecond);
    b.last = now;
    if (b.tokens < 1) return false;
    b.tokens -= 1;
    return true;
}

bool SourceBudget::take(const std::string& address, Clock::time_point now) {
    // Once a second at most, the addresses whose budget is whole again are forgotten: they
    // would start whole anyway.
    if (buckets_.size() >= rate_.addresses && now - lastSweep_ >= std::chrono::seconds(1)) {
        lastSweep_ = now;
        // A bucket is dropped when its refill by now would reach burst, which is the same state a
        // new entry starts in.
        std::erase_if(buckets_, [&](const auto& e) {
            return e.second.tokens + std::chrono::duration<double>(now - e.second.last).count() *
                                         rate_.perSecond >=
                   rate_.burst;
        });
    }
    auto it = buckets_.find(address);
    if (it == buckets_.end()) {
        // While the table is full, each unknown address spends from the one shared bucket.
        if (buckets_.size() >= rate_.addresses) return takeFrom(shared_, now);
        it = buckets_.emplace(address, Bucket{rate_.burst, now}).first;
    }
    return takeFrom(it->second, now);
}

}  // namespace tw
