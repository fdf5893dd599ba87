#include "common/platform/datagrams.h"

#include <winsock2.h>

namespace tw::platform {

std::size_t receiveDatagrams(std::intptr_t nativeSocket, std::span<DatagramSlot> slots) {
    const SOCKET s = static_cast<SOCKET>(nativeSocket);
    std::size_t got = 0;
    for (DatagramSlot& slot : slots) {
        sockaddr_in from{};
        int fromSize = sizeof from;
        const int n = ::recvfrom(s, reinterpret_cast<char*>(slot.data),
                                 static_cast<int>(slot.capacity), 0,
                                 reinterpret_cast<sockaddr*>(&from), &fromSize);
        if (n < 0) {
            // A datagram longer than the room comes cut, with this error: it was read all the
            // same.
            if (::WSAGetLastError() != WSAEMSGSIZE) break;
            slot.size = slot.capacity;
        } else {
            slot.size = static_cast<std::size_t>(n);
        }
        slot.from = ntohl(from.sin_addr.s_addr);
        ++got;
    }
    return got;
}

}  // namespace tw::platform
