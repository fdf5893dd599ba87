#include "common/auth_trailer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <set>
#include <thread>

#include "tests/common/auth_test_keys.h"
#include "tests/support/support.h"

using namespace tw;
using test::kNow;
using test::kRecord;
using test::Keys;
using test::makeKeys;
namespace fs = std::filesystem;

// Every way a packet can be wrong, for signatures (messages) and MACs (reports) alike.
TEST(Auth, signedAndMacedPacketsPassOnlyWhenWholeFreshAndNew) {
    test::TempDir dir;
    const Keys k = makeKeys(dir.path());
    test::TempDir other;
    const Keys stranger = makeKeys(other.path());

    struct Case {
        const char* what;
        std::vector<std::uint8_t> packet;
        const auth::Key* key;
        auth::Verdict verdict;
    };
    const auto sig = auth::sign(kRecord, k.secret, kNow);
    const auto tag = auth::mac(kRecord, k.office, kNow);
    auto flipped = sig;
    flipped[100] ^= 1;  // one byte of the text
    auto flippedStamp = tag;
    flippedStamp[kRecord.size() + 11] ^= 1;
    const std::vector<Case> cases = {
        {"signed", sig, &k.pub, auth::Verdict::Ok},
        {"maced", tag, &k.office, auth::Verdict::Ok},
        {"unsigned", kRecord, &k.pub, auth::Verdict::NoTrailer},
        {"cut trailer", {sig.begin(), sig.end() - 1}, &k.pub, auth::Verdict::NoTrailer},
        {"text changed", flipped, &k.pub, auth::Verdict::BadProof},
        {"stamp changed", flippedStamp, &k.office, auth::Verdict::BadProof},
        {"another operator", auth::sign(kRecord, stranger.secret, kNow), &k.pub,
         auth::Verdict::BadProof},
        {"another office", auth::mac(kRecord, stranger.office, kNow), &k.office,
         auth::Verdict::BadProof},
        {"20 minutes old", auth::sign(kRecord, k.secret, kNow - 20 * 60 * 1000), &k.pub,
         auth::Verdict::OutOfTime},
        {"from the future", auth::mac(kRecord, k.office, kNow + 11 * 60 * 1000), &k.office,
         auth::Verdict::OutOfTime},
        {"9 minutes old", auth::sign(kRecord, k.secret, kNow - 9 * 60 * 1000), &k.pub,
         auth::Verdict::Ok},
    };
    // Each packet on its own, by a receiver that has seen nothing yet.
    for (const auto& c : cases) {
        auth::ReplayGuard fresh;
        EXPECT_EQ(auth::verify(c.packet, kRecord.size(), *c.key, fresh, kNow), c.verdict) << c.what;
    }
    // Once a packet was taken, the same again is a replay, and so is any copy of it with its
    // stamp and nonce: that is found before any proof is checked.
    auth::ReplayGuard guard;
    EXPECT_EQ(auth::verify(sig, kRecord.size(), k.pub, guard, kNow), auth::Verdict::Ok);
    EXPECT_EQ(auth::verify(tag, kRecord.size(), k.office, guard, kNow), auth::Verdict::Ok);
    EXPECT_EQ(auth::verify(sig, kRecord.size(), k.pub, guard, kNow + 1000),
              auth::Verdict::Replayed);
    EXPECT_EQ(auth::verify(tag, kRecord.size(), k.office, guard, kNow), auth::Verdict::Replayed);
    EXPECT_EQ(auth::verify(flipped, kRecord.size(), k.pub, guard, kNow), auth::Verdict::Replayed);
    // A receiver that knows no key reads the record as it always did: it stands first, whole.
    EXPECT_TRUE(std::equal(kRecord.begin(), kRecord.end(), sig.begin()));
}

TEST(Auth, replayMemoryIsBoundedAndForgetsWhatTheClockRefusesAnyway) {
    test::TempDir dir;
    const Keys k = makeKeys(dir.path());
    auth::ReplayGuard guard(std::chrono::seconds(600), 3);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(
            auth::verify(auth::sign(kRecord, k.secret, kNow), kRecord.size(), k.pub, guard, kNow),
            auth::Verdict::Ok);
    EXPECT_EQ(auth::verify(auth::sign(kRecord, k.secret, kNow), kRecord.size(), k.pub, guard, kNow),
              auth::Verdict::Full)
        << "full: refused, not let through";
    const std::uint64_t later = kNow + 11 * 60 * 1000;  // the three have aged out
    EXPECT_EQ(
        auth::verify(auth::sign(kRecord, k.secret, later), kRecord.size(), k.pub, guard, later),
        auth::Verdict::Ok);
}

// The memory works by the packets' time stamps: what the clock refuses anyway goes in whole
// buckets, a full memory refuses at once, and a nonce is looked for only among its own stamp's.
TEST(Auth, replayMemoryDropsWhatAgesOutAndRefusesAtOnceWhenFull) {
    auth::ReplayGuard guard(std::chrono::seconds(10), 1000);
    std::array<std::uint8_t, auth::kNonceBytes> nonce{};
    const auto n = [&](int i) {
        nonce.fill(0);
        nonce[0] = static_cast<std::uint8_t>(i);
        nonce[1] = static_cast<std::uint8_t>(i >> 8);
        return std::span<const std::uint8_t, auth::kNonceBytes>(nonce);
    };
    using A = auth::ReplayGuard::Admission;
    // Stamps from 5 s before now to 5 s after, all within the 10 s the clock allows.
    for (int i = 0; i < 1000; ++i)
        ASSERT_EQ(guard.admit(n(i), kNow - 5000 + 10 * static_cast<std::uint64_t>(i), kNow), A::Ok);
    EXPECT_EQ(guard.size(), 1000u);
    EXPECT_EQ(guard.wouldAdmit(n(5), kNow - 5000 + 50, kNow), A::Replayed);
    EXPECT_EQ(guard.admit(n(5), kNow - 5000 + 50, kNow), A::Replayed);
    EXPECT_EQ(guard.wouldAdmit(n(1000), kNow, kNow), A::Full);
    EXPECT_EQ(guard.admit(n(1000), kNow, kNow), A::Full);
    EXPECT_EQ(guard.size(), 1000u) << "a refusal changes nothing";
    // The same nonce with another stamp is another packet's (its proof would show).
    EXPECT_EQ(guard.wouldAdmit(n(5), kNow + 7000, kNow + 7000), A::Ok);
    // Half a minute later every stamp of before is outside the window: all of it is gone.
    const std::uint64_t later = kNow + 30'000;
    EXPECT_EQ(guard.admit(n(1), later, later), A::Ok);
    EXPECT_EQ(guard.size(), 1u);
}

