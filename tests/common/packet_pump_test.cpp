// The queue between a receiver's reading thread and the thread that judges the packets.
#include "common/packet_pump.h"

#include <gtest/gtest.h>

using namespace tw;
using namespace tw::net;

TEST(FairQueue, sendersTakeTurnsAndAFloodLosesOnlyItsOwnOldest) {
    FairQueue q(100);
    std::vector<net::Received> flood;
    for (int i = 0; i < 1000; ++i)
        flood.push_back({Transport::Udp, "10.0.0.66", {static_cast<std::uint8_t>(i % 256)}});
    const auto t = Clock::now();
    ASSERT_TRUE(q.push(std::move(flood), t));
    ASSERT_TRUE(q.push({{Transport::Udp, "10.0.0.5", {1}}, {Transport::Tcp, "10.0.0.5", {2}}}, t));
    EXPECT_EQ(q.dropped(), 900u);
    Clock::time_point arrival;
    const auto first = q.take(4, arrival);
    ASSERT_EQ(first.size(), 4u);
    EXPECT_EQ(arrival, t);
    // The flood's oldest kept packet, then the other sender's, in turns.
    EXPECT_EQ(first[0].peerAddress, "10.0.0.66");
    EXPECT_EQ(first[0].data, std::vector<std::uint8_t>{static_cast<std::uint8_t>(900 % 256)});
    EXPECT_EQ(first[1].peerAddress, "10.0.0.5");
    EXPECT_EQ(first[2].peerAddress, "10.0.0.66");
    EXPECT_EQ(first[3].peerAddress, "10.0.0.5");
    EXPECT_EQ(first[3].transport, Transport::Tcp);
    q.close();
    EXPECT_TRUE(q.take(10, arrival).empty());
}

TEST(FairQueue, manyAddressesFillItOnlyToItsBoundAndASenderWaitingKeepsItsTurn) {
    FairQueue q(FairQueue::Limits{4, 10});
    const auto t = Clock::now();
    std::vector<Received> many;
    for (int i = 0; i < 20; ++i)
        many.push_back({Transport::Udp, "10.0.1." + std::to_string(i), {}});
    ASSERT_TRUE(q.push(std::move(many), t));
    EXPECT_EQ(q.dropped(), 10u) << "newcomers beyond the bound are dropped";
    // A sender that has packets waiting replaces its own oldest instead.
    ASSERT_TRUE(q.push({{Transport::Udp, "10.0.1.3", {7}}}, t));
    EXPECT_EQ(q.dropped(), 11u);
    Clock::time_point arrival;
    const auto all = q.take(100, arrival);
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[0].peerAddress, "10.0.1.0");
    EXPECT_EQ(all[3].peerAddress, "10.0.1.3");
    EXPECT_EQ(all[3].data, std::vector<std::uint8_t>{7}) << "in its own turn";
    EXPECT_EQ(all[9].peerAddress, "10.0.1.9");
}

TEST(FairQueue, aFloodFromEverNewAddressesStaysWithinTheWhole) {
    FairQueue q(FairQueue::Limits{100, 10});
    const auto t = Clock::now();
    std::vector<net::Received> flood;
    for (int i = 0; i < 100000; ++i)
        flood.push_back({Transport::Udp,
                         "10.1." + std::to_string(i / 256) + "." + std::to_string(i % 256),
                         {1}});
    ASSERT_TRUE(q.push(std::move(flood), t));
    EXPECT_EQ(q.dropped(), 100000u - 10u);
    // Full: a sender already waiting trades its own oldest for the newer packet; a new one
    // has no room.
    ASSERT_TRUE(q.push({{Transport::Udp, "10.1.0.3", {2}}, {Transport::Udp, "10.0.0.5", {3}}}, t));
    EXPECT_EQ(q.dropped(), 100000u - 10u + 2u);
    Clock::time_point arrival;
    const auto all = q.take(100, arrival);
    ASSERT_EQ(all.size(), 10u);
    EXPECT_EQ(all[3].peerAddress, "10.1.0.3") << "in its place among the senders";
    EXPECT_EQ(all[3].data, std::vector<std::uint8_t>{2});
    // Room again: a new sender gets in.
    ASSERT_TRUE(q.push({{Transport::Udp, "10.0.0.5", {3}}}, t));
    EXPECT_EQ(q.take(100, arrival).size(), 1u);
}
