#include "common/auth_signer.h"

#include <sodium.h>

#include <algorithm>

#include "common/auth_internal.h"

namespace tw::auth {

namespace {

// An operator secret key as Ed25519 uses it: the clamped scalar a, then the 32-byte prefix
// that nonces are hashed with (both from SHA-512 of the seed).
struct Expanded {
    std::array<std::uint8_t, 64> az{};
    explicit Expanded(const Key& operatorSecret) {
        crypto_hash_sha512(az.data(), operatorSecret.bytes.data(), 32);
        az[0] &= 248;
        az[31] &= 127;
        az[31] |= 64;
    }
    ~Expanded() { sodium_memzero(az.data(), az.size()); }
    Expanded(const Expanded&) = delete;
    Expanded& operator=(const Expanded&) = delete;
    const std::uint8_t* scalar() const { return az.data(); }
    const std::uint8_t* prefix() const { return az.data() + 32; }
};

// SHA-512(prefix ‖ data) reduced mod L: with the message as data, Ed25519's own nonce.
std::array<std::uint8_t, 32> nonceFrom(const std::uint8_t* prefix,
                                       std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> wide{};
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, prefix, 32);
    crypto_hash_sha512_update(&st, data.data(), data.size());
    crypto_hash_sha512_final(&st, wide.data());
    std::array<std::uint8_t, 32> r{};
    crypto_core_ed25519_scalar_reduce(r.data(), wide.data());
    sodium_memzero(wide.data(), wide.size());
    sodium_memzero(&st, sizeof st);
    return r;
}

// S = SHA-512(R ‖ A ‖ msg)·a + r mod L; the signature is R ‖ S.
void finishSignature(const std::uint8_t* scalar, const std::uint8_t* publicKey,
                     const std::uint8_t* r, const std::uint8_t* point,
                     std::span<const std::uint8_t> msg, std::uint8_t* out) {
    std::array<std::uint8_t, 64> wide{};
    crypto_hash_sha512_state st;
    crypto_hash_sha512_init(&st);
    crypto_hash_sha512_update(&st, point, 32);
    crypto_hash_sha512_update(&st, publicKey, 32);
    crypto_hash_sha512_update(&st, msg.data(), msg.size());
    crypto_hash_sha512_final(&st, wide.data());
    std::array<std::uint8_t, 32> h{}, ha{};
    crypto_core_ed25519_scalar_reduce(h.data(), wide.data());
    crypto_core_ed25519_scalar_mul(ha.data(), h.data(), scalar);
    std::copy(point, point + 32, out);
    crypto_core_ed25519_scalar_add(out + 32, ha.data(), r);
    sodium_memzero(ha.data(), ha.size());
}

}  // namespace

namespace detail {

std::array<std::uint8_t, kSignatureBytes> signWithNonce(const Key& operatorSecret,
                                                        std::span<const std::uint8_t> msg,
                                                        std::span<const std::uint8_t, 32> r) {
    cryptoReady();
    const Expanded k(operatorSecret);
    std::array<std::uint8_t, 32> point{};
    std::array<std::uint8_t, kSignatureBytes> sig{};
    if (crypto_scalarmult_ed25519_base_noclamp(point.data(), r.data()) != 0) return sig;
    finishSignature(k.scalar(), operatorSecret.bytes.data() + 32, r.data(), point.data(), msg,
                    sig.data());
    return sig;
}

std::array<std::uint8_t, 32> deterministicNonce(const Key& operatorSecret,
                                                std::span<const std::uint8_t> msg) {
    cryptoReady();
    const Expanded k(operatorSecret);
    return nonceFrom(k.prefix(), msg);
}

}  // namespace detail

struct Signer::Secret {
    Key key;
    Expanded expanded;
    explicit Secret(const Key& k) : key(k), expanded(k) {}
    ~Secret() { sodium_memzero(key.bytes.data(), key.bytes.size()); }
};

Signer::Signer(const Key& operatorSecret) {
    detail::cryptoReady();
    secret_ = std::make_unique<Secret>(operatorSecret);
}

Signer::~Signer() {
    for (auto& p : points_) sodium_memzero(p.data(), p.size());
}

bool Signer::prepareOne(std::size_t limit) {
    if (prepared() >= limit) return false;
    std::array<std::uint8_t, 64> p{};
    // 32 fresh random bytes hashed with the secret prefix, reduced: uniform, secret and used
    // once; a point of zero (chance 2^-252) is simply drawn again.
    std::array<std::uint8_t, 32> seed{};
    do {
        randombytes_buf(seed.data(), seed.size());
        const auto r = nonceFrom(secret_->expanded.prefix(), seed);
        std::copy(r.begin(), r.end(), p.begin());
    } while (crypto_scalarmult_ed25519_base_noclamp(p.data() + 32, p.data()) != 0);
    sodium_memzero(seed.data(), seed.size());
    std::lock_guard lock(mutex_);
    if (points_.size() == points_.capacity()) {
        // Moved by hand, so that no copy of a secret nonce is left in freed memory.
        std::vector<std::array<std::uint8_t, 64>> larger;
        larger.reserve(std::max(points_.size() * 2, std::size_t{64}));
        larger.assign(points_.begin(), points_.end());
        for (auto& old : points_) sodium_memzero(old.data(), old.size());
        points_.swap(larger);
    }
    points_.push_back(p);
    sodium_memzero(p.data(), p.size());
    return true;
}

std::size_t Signer::prepared() const {
    std::lock_guard lock(mutex_);
    return points_.size();
}

std::vector<std::uint8_t> Signer::sign(std::span<const std::uint8_t> record, std::uint64_t nowMs) {
    return detail::withTrailer(record, nowMs, kSignatureBytes, [&](std::uint8_t* proof,
                                                                   std::span<const std::uint8_t> msg) {
        std::array<std::uint8_t, 64> p{};
        bool have = false;
        {
            std::lock_guard lock(mutex_);
            if (!points_.empty()) {
                // Taken out and wiped in its slot: a nonce signs one message, never two.
                p = points_.back();
                sodium_memzero(points_.back().data(), 64);
                points_.pop_back();
                have = true;
            }
        }
        const Key& key = secret_->key;
        if (have) {
            finishSignature(secret_->expanded.scalar(), key.bytes.data() + 32, p.data(),
                            p.data() + 32, msg, proof);
            sodium_memzero(p.data(), p.size());
        } else {
            crypto_sign_detached(proof, nullptr, msg.data(), msg.size(), key.bytes.data());
        }
    });
}

}  // namespace tw::auth
