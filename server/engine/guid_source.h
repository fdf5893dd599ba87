#pragma once
// The GUIDs of a unicast pass, one per client: 122 random bits each (RFC 4122 version 4),
// unguessable, from a ChaCha20 stream keyed afresh from the system's random source for every
// batch of 4,096. A pass to 65,024 clients thus asks the system for randomness 16 times
// instead of once per client.
#include <array>
#include <cstddef>
#include <cstdint>

namespace tw::server::engine {

// The registry text form without braces: 8-4-4-4-12 upper-case hexadecimal digits.
inline constexpr std::size_t kGuidTextUnits = 36;
using GuidText = std::array<char16_t, kGuidTextUnits>;

class GuidSource {
public:
    static constexpr std::size_t kBatch = 4096;

    GuidSource();
    ~GuidSource();  // what is left of the batch is wiped
    GuidSource(const GuidSource&) = delete;
    GuidSource& operator=(const GuidSource&) = delete;

    // The next GUID, in text form.
    void next(GuidText& out);

private:
    void refill();
    std::array<std::uint8_t, 16 * kBatch> pool_;
    std::size_t used_;
};

}  // namespace tw::server::engine
