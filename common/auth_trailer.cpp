#include "common/auth_trailer.h"

#include <sodium.h>

#include <algorithm>
#include <climits>
#include <optional>
#include <cstring>
#include <unordered_set>

#include "common/auth_internal.h"

namespace tw::auth {

namespace detail {

bool cryptoReady() {
    // Thread-safe and idempotent; a static keeps it to one call.
    static const bool ok = sodium_init() >= 0;
    return ok;
}

}  // namespace detail

namespace {

void putStamp(std::vector<std::uint8_t>& out, std::uint64_t ms) {
    for (int shift = 56; shift >= 0; shift -= 8)
        out.push_back(static_cast<std::uint8_t>(ms >> shift));
}

std::uint64_t getStamp(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i) v = (v << 8) | p[i];
    return v;
}

// What the proof covers: the record, the time stamp and the nonce, in that order.
std::vector<std::uint8_t> covered(std::span<const std::uint8_t> record, const std::uint8_t* stamp,
                                  const std::uint8_t* nonce) {
    std::vector<std::uint8_t> msg(record.begin(), record.end());
    msg.insert(msg.end(), stamp, stamp + 8);
    msg.insert(msg.end(), nonce, nonce + kNonceBytes);
    return msg;
}

// The record with the trailer's head (tag, stamp, a fresh nonce); the proof goes after it.
std::vector<std::uint8_t> withHead(std::span<const std::uint8_t> record, std::uint64_t nowMs,
                                   std::size_t proofBytes) {
    std::vector<std::uint8_t> out;
    out.reserve(record.size() + kTrailerHead + proofBytes);
    out.assign(record.begin(), record.end());
    out.insert(out.end(), kTrailerTag.begin(), kTrailerTag.end());
    putStamp(out, nowMs);
    out.resize(out.size() + kNonceBytes);
    randombytes_buf(out.data() + out.size() - kNonceBytes, kNonceBytes);
    return out;
}

}  // namespace

namespace detail {

std::vector<std::uint8_t> withTrailer(std::span<const std::uint8_t> record, std::uint64_t nowMs,
                                      std::size_t proofBytes, const Prove& prove) {
    cryptoReady();
    std::vector<std::uint8_t> out = withHead(record, nowMs, proofBytes);
    const std::uint8_t* stamp = out.data() + record.size() + 4;
    const auto msg = covered(record, stamp, stamp + 8);
    out.resize(out.size() + proofBytes);
    prove(out.data() + out.size() - proofBytes, msg);
    return out;
}

}  // namespace detail

std::vector<std::uint8_t> sign(std::span<const std::uint8_t> record, const Key& operatorSecret,
                               std::uint64_t nowMs) {
    return detail::withTrailer(record, nowMs, kSignatureBytes,
                               [&](std::uint8_t* proof, std::span<const std::uint8_t> msg) {
                                   crypto_sign_detached(proof, nullptr, msg.data(), msg.size(),
                                                        operatorSecret.bytes.data());
                               });
}

std::vector<std::uint8_t> mac(std::span<const std::uint8_t> record, const Key& office,
                              std::uint64_t nowMs) {
    return detail::withTrailer(record, nowMs, kMacBytes,
                               [&](std::uint8_t* proof, std::span<const std::uint8_t> msg) {
                                   crypto_auth_hmacsha256(proof, msg.data(), msg.size(),
                                                          office.bytes.data());
                               });
}

// ---- The replay memory ----------------------------------------------------------------------

namespace {

using Nonce = std::array<std::uint8_t, kNonceBytes>;

// Nonces are random, but a receiver looks up nonces anybody may choose: the hash is salted
// per memory, so that nobody can aim many at one chain.
struct NonceHash {
    std::uint64_t salt = 0;
    std::size_t operator()(const Nonce& n) const {
        std::uint64_t a, b;
        std::memcpy(&a, n.data(), 8);
        std::memcpy(&b, n.data() + 8, 8);
        std::uint64_t h = (a ^ salt) * 0x9E3779B97F4A7C15ull;
        h ^= (b + salt + (h << 6) + (h >> 2)) * 0xC2B2AE3D27D4EB4Full;
        return static_cast<std::size_t>(h ^ (h >> 31));
    }
};

}  // namespace

struct ReplayGuard::Buckets {
    struct Bucket {
        std::int64_t index = LLONG_MIN;  // time stamp / bucketMs of what it holds
        std::unordered_set<Nonce, NonceHash> nonces;
    };
    std::uint64_t windowMs;
    std::uint64_t bucketMs;
    std::vector<Bucket> ring;
    std::size_t count = 0;
    std::int64_t expiredBelow = LLONG_MIN;  // every bucket below this index is empty

    explicit Buckets(std::uint64_t window) : windowMs(window) {
        // About 32 buckets a window; the ring holds the whole span a stamp may have (a window
        // either side of now) and one more, so that two stamps the clock accepts never share
        // a slot.
        bucketMs = std::max<std::uint64_t>(1000, window / 32);
        ring.resize(static_cast<std::size_t>(2 * window / bucketMs + 3));
        NonceHash h;
        randombytes_buf(&h.salt, sizeof h.salt);
        for (Bucket& b : ring) b.nonces = std::unordered_set<Nonce, NonceHash>(0, h);
    }

    void drop(Bucket& b) {
        count -= b.nonces.size();
        b.nonces.clear();
        b.index = LLONG_MIN;
    }

    // Drops the buckets whose stamps are older than the window: the clock refuses their
    // packets anyway. Each bucket is dropped once, so this costs little per packet.
    void expire(std::uint64_t nowMs) {
        const std::int64_t lowest =
            static_cast<std::int64_t>((nowMs > windowMs ? nowMs - windowMs : 0) / bucketMs);
        if (expiredBelow == LLONG_MIN) expiredBelow = lowest;
        const std::int64_t n = static_cast<std::int64_t>(ring.size());
        for (std::int64_t i = std::max(expiredBelow, lowest - n); i < lowest; ++i) {
            Bucket& b = ring[static_cast<std::size_t>(i % n)];
            if (b.index == i) drop(b);
        }
        expiredBelow = std::max(expiredBelow, lowest);
    }

    // The bucket of a stamp within the window; one left over from an index a whole ring
    // before holds only stamps the clock refuses, and goes.
    Bucket& bucketFor(std::uint64_t stampMs) {
        const auto index = static_cast<std::int64_t>(stampMs / bucketMs);
        Bucket& b = ring[static_cast<std::size_t>(index % static_cast<std::int64_t>(ring.size()))];
        if (b.index != index) {
            drop(b);
            b.index = index;
        }
        return b;
    }
};

ReplayGuard::ReplayGuard(std::chrono::seconds maxSkew, std::size_t capacity)
    // A skew of zero or less would wrap round to a window of centuries once unsigned: the
    // smallest window is one second.
    : maxSkew_(std::max(maxSkew, std::chrono::seconds(1))),
      capacity_(capacity),
      d_(std::make_unique<Buckets>(static_cast<std::uint64_t>(maxSkew_.count()) * 1000)) {
    detail::cryptoReady();
}

ReplayGuard::~ReplayGuard() = default;
ReplayGuard::ReplayGuard(ReplayGuard&&) noexcept = default;
ReplayGuard& ReplayGuard::operator=(ReplayGuard&&) noexcept = default;

std::size_t ReplayGuard::size() const { return d_->count; }

ReplayGuard::Admission ReplayGuard::wouldAdmit(std::span<const std::uint8_t, kNonceBytes> nonce,
                                               std::uint64_t stampMs, std::uint64_t nowMs) {
    d_->expire(nowMs);
    Nonce n;
    std::copy(nonce.begin(), nonce.end(), n.begin());
    if (d_->bucketFor(stampMs).nonces.count(n)) return Admission::Replayed;
    return d_->count >= capacity_ ? Admission::Full : Admission::Ok;
}

ReplayGuard::Admission ReplayGuard::admit(std::span<const std::uint8_t, kNonceBytes> nonce,
                                          std::uint64_t stampMs, std::uint64_t nowMs) {
    const Admission a = wouldAdmit(nonce, stampMs, nowMs);
    if (a != Admission::Ok) return a;
    Nonce n;
    std::copy(nonce.begin(), nonce.end(), n.begin());
    d_->bucketFor(stampMs).nonces.insert(n);
    ++d_->count;
    return Admission::Ok;
}

// ---- Checking a trailer -----------------------------------------------------------------------

namespace {

struct Parts {
    const std::uint8_t* stamp;
    const std::uint8_t* nonce;
    const std::uint8_t* proof;
    bool signature;
};

// The trailer's parts when it is there whole, with the proof the key asks for.
std::optional<Parts> partsOf(std::span<const std::uint8_t> packet, std::size_t recordSize,
                             const Key& key) {
    const bool signature = key.kind == KeyKind::OperatorPublic;
    const std::size_t proof = signature ? kSignatureBytes : kMacBytes;
    if (packet.size() < recordSize + kTrailerHead + proof ||
        !std::equal(kTrailerTag.begin(), kTrailerTag.end(),
                    packet.begin() + static_cast<long>(recordSize)))
        return std::nullopt;
    const std::uint8_t* stamp = packet.data() + recordSize + 4;
    return Parts{stamp, stamp + 8, stamp + 8 + kNonceBytes, signature};
}

std::span<const std::uint8_t, kNonceBytes> nonceOf(const Parts& p) {
    return std::span<const std::uint8_t, kNonceBytes>(p.nonce, kNonceBytes);
}

Verdict fromAdmission(ReplayGuard::Admission a) {
    switch (a) {
        case ReplayGuard::Admission::Ok:
            return Verdict::Ok;
        case ReplayGuard::Admission::Replayed:
            return Verdict::Replayed;
        case ReplayGuard::Admission::Full:
            break;
    }
    return Verdict::Full;
}

}  // namespace

Verdict verifyCheap(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
                    ReplayGuard& guard, std::uint64_t nowMs) {
    if (!detail::cryptoReady()) return Verdict::BadProof;
    const auto p = partsOf(packet, recordSize, key);
    if (!p) return Verdict::NoTrailer;
    const std::uint64_t at = getStamp(p->stamp);
    const auto window = static_cast<std::uint64_t>(guard.maxSkew().count()) * 1000;
    if (at + window < nowMs || at > nowMs + window) return Verdict::OutOfTime;
    return fromAdmission(guard.wouldAdmit(nonceOf(*p), at, nowMs));
}

Verdict verifyProof(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
                    ReplayGuard& guard, std::uint64_t nowMs) {
    if (!detail::cryptoReady()) return Verdict::BadProof;
    const auto p = partsOf(packet, recordSize, key);
    if (!p) return Verdict::NoTrailer;
    const auto msg = covered(packet.first(recordSize), p->stamp, p->nonce);
    const bool good =
        p->signature
            ? crypto_sign_verify_detached(p->proof, msg.data(), msg.size(), key.bytes.data()) == 0
            : key.bytes.size() == crypto_auth_hmacsha256_KEYBYTES &&
                  crypto_auth_hmacsha256_verify(p->proof, msg.data(), msg.size(),
                                                key.bytes.data()) == 0;
    if (!good) return Verdict::BadProof;
    return fromAdmission(guard.admit(nonceOf(*p), getStamp(p->stamp), nowMs));
}

Verdict verify(std::span<const std::uint8_t> packet, std::size_t recordSize, const Key& key,
               ReplayGuard& guard, std::uint64_t nowMs) {
    const Verdict cheap = verifyCheap(packet, recordSize, key, guard, nowMs);
    return cheap == Verdict::Ok ? verifyProof(packet, recordSize, key, guard, nowMs) : cheap;
}

const char* verdictText(Verdict v) {
    switch (v) {
        case Verdict::Ok:
            return "ok";
        case Verdict::NoTrailer:
            return "no signature";
        case Verdict::BadProof:
            return "bad signature";
        case Verdict::OutOfTime:
            return "time stamp outside the allowed clock skew";
        case Verdict::Replayed:
            return "replayed";
        case Verdict::Full:
            return "too many packets to remember";
    }
    return "";
}

std::uint64_t nowMs() {
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::system_clock::now().time_since_epoch())
                                          .count());
}

}  // namespace tw::auth
