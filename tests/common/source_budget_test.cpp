// The budget of costly checks per sender address.
#include "common/source_budget.h"

#include <gtest/gtest.h>

using tw::SourceBudget;

TEST(SourceBudget, eachAddressHasItsOwnBurstAndRateAndNewcomersBeyondTheTableShareOne) {
    SourceBudget budget(SourceBudget::Rate{10, 20, 2});
    const auto t0 = SourceBudget::Clock::time_point{} + std::chrono::hours(1);
    const auto spend = [&](const std::string& from, auto at) {
        int n = 0;
        while (n < 1000 && budget.take(from, at)) ++n;
        return n;
    };
    EXPECT_EQ(spend("10.0.0.1", t0), 20) << "the burst";
    EXPECT_EQ(spend("10.0.0.2", t0), 20) << "another address is not touched";
    EXPECT_EQ(spend("10.0.0.1", t0 + std::chrono::milliseconds(500)), 5) << "the rate";
    // The table holds two addresses: the third and fourth share one budget.
    EXPECT_EQ(spend("10.0.0.3", t0) + spend("10.0.0.4", t0), 20);
    // Once whole again, an address is forgotten and its place taken by a newcomer.
    EXPECT_EQ(spend("10.0.0.5", t0 + std::chrono::seconds(10)), 20);
    EXPECT_EQ(spend("10.0.0.6", t0 + std::chrono::seconds(10)), 20);
}
