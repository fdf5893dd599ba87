#pragma once
// Signing with the operator's secret key as sign() does (common/auth_trailer.h), and faster
// when nonce points were made ahead of time. Most of an Ed25519 signature's cost is the point
// R = r·B of its nonce scalar r, which does not depend on the message: a Signer can make those
// while the server is idle, and a mailing pass then pays only for a hash and two scalar
// operations per packet. A prepared r is drawn at random (hashed with the key's secret prefix,
// so a weak random source alone does not give it away) and used for exactly one signature; the
// signatures are ordinary Ed25519 ones that every receiver checks as before. Without a
// prepared point a Signer signs with libsodium's own deterministic rule. Kept apart so that the
// arithmetic can be reviewed on its own.
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

#include "common/auth_keys.h"
#include "common/auth_trailer.h"

namespace tw::auth {

// Safe to share between threads.
class Signer {
public:
    explicit Signer(const Key& operatorSecret);
    ~Signer();
    Signer(const Signer&) = delete;
    Signer& operator=(const Signer&) = delete;

    // The record followed by its trailer.
    std::vector<std::uint8_t> sign(std::span<const std::uint8_t> record, std::uint64_t nowMs);

    // Makes one more nonce point unless `limit` are ready already; false when they are.
    bool prepareOne(std::size_t limit);
    std::size_t prepared() const;

private:
    struct Secret;
    std::unique_ptr<Secret> secret_;
    mutable std::mutex mutex_;  // guards points_ only; never held while computing
    std::vector<std::array<std::uint8_t, 64>> points_;  // r, then R = r·B
};

namespace detail {
// The Ed25519 signature of `msg` with the nonce scalar `r` (already reduced). Ed25519's own
// rule derives r from the key and the message (deterministicNonce); a Signer draws it ahead
// of time. Apart for the test that holds the two against each other.
std::array<std::uint8_t, kSignatureBytes> signWithNonce(const Key& operatorSecret,
                                                        std::span<const std::uint8_t> msg,
                                                        std::span<const std::uint8_t, 32> r);
std::array<std::uint8_t, 32> deterministicNonce(const Key& operatorSecret,
                                                std::span<const std::uint8_t> msg);
}  // namespace detail

}  // namespace tw::auth
