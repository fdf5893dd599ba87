/*
 * Windows socket settings: listening ports are claimed for exclusive use, and a socket's receive
 * buffer can be enlarged, with the granted size reported back.
 */
#include "common/platform/socket_options.h"

#include <winsock2.h>

namespace tw::platform {

// The listener kind is ignored, so every kind gets SO_EXCLUSIVEADDRUSE, which keeps any other
// socket from binding the same port.
std::optional<SocketOption> listenerPortOption(ListenerKind) {
    return SocketOption{SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1};
}

}  // namespace tw::platform

namespace tw::platform {

// Returns the size actually in effect, which can differ from the request, or 0 when it cannot be
// read; a failed set is not reported on its own.
int raiseReceiveBuffer(std::intptr_t nativeSocket, int bytes) {
    const SOCKET s = static_cast<SOCKET>(nativeSocket);
    ::setsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<const char*>(&bytes), sizeof bytes);
    int granted = 0;
    int size = sizeof granted;
    if (::getsockopt(s, SOL_SOCKET, SO_RCVBUF, reinterpret_cast<char*>(&granted), &size) != 0)
        return 0;
    return granted;
}

}  // namespace tw::platform
