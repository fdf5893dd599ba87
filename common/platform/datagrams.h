#pragma once
// Taking the datagrams waiting on a UDP socket off it many at a time: a burst of reports or a
// flood is read in a few system calls instead of one a datagram.
#include <cstddef>
#include <cstdint>
#include <span>

namespace tw::platform {

struct DatagramSlot {
    std::uint8_t* data = nullptr;  // room for `capacity` bytes
    std::size_t capacity = 0;
    std::size_t size = 0;     // what arrived; a longer datagram is cut to the room
    std::uint32_t from = 0;   // the sender's IPv4 address, most significant byte first
};

// Fills `slots` with the datagrams waiting on `nativeSocket` (a non-blocking UDP socket)
// without waiting, and returns how many; 0 when none waits or the socket reports an error (a
// stray ICMP message for an earlier send, which leaves nothing to read).
std::size_t receiveDatagrams(std::intptr_t nativeSocket, std::span<DatagramSlot> slots);

}  // namespace tw::platform
