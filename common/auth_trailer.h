#pragma once
// The trailer of an authenticated record. A keyed sender puts it after the record — receivers
// that know no key ignore bytes beyond the record, so it still reaches them — made of the tag
// "TWS1", a time stamp (milliseconds since 1970, UTC, big-endian), a 128-bit random nonce and
// a proof over record + time stamp + nonce: an Ed25519 signature (64 bytes) for the operator's
// messages and probes, an HMAC-SHA-256 (32 bytes) under the office key for the workstations'
// reports. A receiver checks what is cheap first (the trailer's form, the time stamp, the
// nonce not seen before) and the proof last, and remembers the nonces of good packets for as
// long as their time stamps are acceptable, so that a packet sent again is refused.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "common/auth_keys.h"

namespace tw::auth {

inline constexpr std::array<std::uint8_t, 4> kTrailerTag{'T', 'W', 'S', '1'};
inline constexpr std::size_t kNonceBytes = 16;
inline constexpr std::size_t kSignatureBytes = 64;
inline constexpr std::size_t kMacBytes = 32;
inline constexpr std::size_t kTrailerHead = 4 + 8 + kNonceBytes;
inline constexpr std::chrono::seconds kDefaultMaxClockSkew{600};

// The record followed by its trailer.
std::vector<std::uint8_t> sign(std::span<const std::uint8_t> record, const Key& operatorSecret,
                               std::uint64_t nowMs);
std::vector<std::uint8_t> mac(std::span<const std::uint8_t> record, const Key& office,
                              std::uint64_t nowMs);

// Remembers the nonces of good packets whose time stamps are within the allowed clock skew, so
// that a packet taken off the wire and sent again is refused. The nonces are kept in buckets by
// time stamp, and a bucket whose stamps the clock now refuses anyway is dropped whole: every
// packet costs the same small time, however much is remembered. Memory is bounded: at most
// `capacity` nonces; when full, a new packet is refused (a flood must not make room for a
// replay) until old ones age out. A mailing to 65,024 clients brings about 130,000 reports
// within the window. Not safe to share between threads.
class ReplayGuard {
public:
    explicit ReplayGuard(std::chrono::seconds maxSkew = kDefaultMaxClockSkew,
                         std::size_t capacity = std::size_t{1} << 20);
    ~ReplayGuard();
    ReplayGuard(ReplayGuard&&) noexcept;
    ReplayGuard& operator=(ReplayGuard&&) noexcept;

    // Ok when the nonce is new (and now remembered), Replayed when it was seen, Full when no
    // room is left.
    enum class Admission { Ok, Replayed, Full };
    Admission admit(std::span<const std::uint8_t, kNonceBytes> nonce, std::uint64_t stampMs,
                    std::uint64_t nowMs);
    // Whether admit() would take it, without remembering it.
    Admission wouldAdmit(std::span<const std::uint8_t, kNonceBytes> nonce, std::uint64_t stampMs,
                         std::uint64_t nowMs);
    std::chrono::seconds maxSkew() const { return maxSkew_; }
    std::size_t size() const;

private:
    struct Buckets;
    std::chrono::seconds maxSkew_;
    std::size_t capacity_;
    std::unique_ptr<Buckets> d_;
};

enum class Verdict { Ok, NoTrailer, BadProof, OutOfTime, Replayed, Full };

// Checks the trailer after the first `recordSize` bytes of `packet` under `key` (a signature
// for an operator public key, a MAC for an office key): present and whole, its time stamp
// within the guard's skew of `nowMs`, its nonce new, its proof right; the nonce of a good
// packet is remembered. The cheap checks come first, so that a packet that fails them costs no
// proof.
Verdict verify(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
               ReplayGuard& guard, std::uint64_t nowMs);

// The same in two steps, for a receiver that spends its proof checks with care: the cheap
// checks alone (Ok: the proof is worth checking) ...
Verdict verifyCheap(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
                    ReplayGuard& guard, std::uint64_t nowMs);
// ... then the proof, and the nonce remembered (after verifyCheap() said Ok).
Verdict verifyProof(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
                    ReplayGuard& guard, std::uint64_t nowMs);

// The reason in words, for the "REJECTED: " debug lines.
const char* verdictText(Verdict v);

// Milliseconds since 1970 (UTC) now.
std::uint64_t nowMs();

}  // namespace tw::auth
