#include "common/platform/socket_options.h"

#include <sys/socket.h>

#include <algorithm>

namespace tw::platform {

std::optional<SocketOption> listenerPortOption(ListenerKind kind) {
    if (kind == ListenerKind::Tcp) return SocketOption{SOL_SOCKET, SO_REUSEADDR, 1};
    return std::nullopt;
}

}  // namespace tw::platform

namespace tw::platform {

int raiseReceiveBuffer(std::intptr_t nativeSocket, int bytes) {
    const int fd = static_cast<int>(nativeSocket);
#ifdef SO_RCVBUFFORCE
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
#endif
        (void)::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
    int granted = 0;
    socklen_t size = sizeof granted;
    if (::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &granted, &size) != 0) return 0;
    // Linux reports twice what it was asked for (the other half is its own bookkeeping).
    return std::max(0, granted);
}

}  // namespace tw::platform
