/*
 * Reads up to 64 waiting datagrams from a socket with one recvmmsg call, without blocking. Each
 * datagram goes into its caller's slot, which gets the datagram's size and the sender's IPv4
 * address in host byte order.
 */
#include "common/platform/datagrams.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <algorithm>

namespace tw::platform {

std::size_t receiveDatagrams(std::intptr_t nativeSocket, std::span<DatagramSlot> slots) {
    // The cap matches the stack arrays below; an empty span returns 0 before any system call.
    const std::size_t n = std::min<std::size_t>(slots.size(), 64);
    if (n == 0) return 0;
    mmsghdr messages[64];
    iovec buffers[64];
    sockaddr_in senders[64];
    for (std::size_t i = 0; i < n; ++i) {
        buffers[i] = {slots[i].data, slots[i].capacity};
        messages[i] = {};
        messages[i].msg_hdr.msg_name = &senders[i];
        messages[i].msg_hdr.msg_namelen = sizeof senders[i];
        messages[i].msg_hdr.msg_iov = &buffers[i];
        messages[i].msg_hdr.msg_iovlen = 1;
    }
    const int got = ::recvmmsg(static_cast<int>(nativeSocket), messages, static_cast<unsigned>(n),
                               MSG_DONTWAIT, nullptr);
    // An error, including nothing waiting under MSG_DONTWAIT, reports 0; only the first `got`
    // slots are touched.
    if (got <= 0) return 0;
    for (int i = 0; i < got; ++i) {
        // Capped at the slot's capacity, so a size never exceeds the buffer it describes.
        slots[i].size = std::min<std::size_t>(messages[i].msg_len, slots[i].capacity);
        slots[i].from = ntohl(senders[i].sin_addr.s_addr);
    }
    return static_cast<std::size_t>(got);
}

}  // namespace tw::platform
