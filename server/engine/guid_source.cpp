#include "server/engine/guid_source.h"

#include <sodium.h>

#include <array>

namespace tw::server::engine {

GuidSource::GuidSource() : pool_{}, used_(16 * kBatch) {}

GuidSource::~GuidSource() { sodium_memzero(pool_.data(), pool_.size()); }

void GuidSource::refill() {
    // libsodium's own stream generator under a fresh key from the system: one request to the
    // system per batch, and every GUID of it as unpredictable as the key.
    static const bool ready = sodium_init() >= 0;
    (void)ready;
    std::array<std::uint8_t, randombytes_SEEDBYTES> seed;
    randombytes_buf(seed.data(), seed.size());
    randombytes_buf_deterministic(pool_.data(), pool_.size(), seed.data());
    sodium_memzero(seed.data(), seed.size());
    used_ = 0;
}

void GuidSource::next(GuidText& out) {
    if (used_ + 16 > pool_.size()) refill();
    std::uint8_t* b = pool_.data() + used_;
    used_ += 16;
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4: random
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // the RFC 4122 variant
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::size_t o = 0;
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) out[o++] = u'-';
        out[o++] = kHex[b[i] >> 4];
        out[o++] = kHex[b[i] & 0x0F];
    }
}

}  // namespace tw::server::engine
