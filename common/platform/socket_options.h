#pragma once
// How a listener claims its port, which the two systems read differently. On Linux a TCP
// listener takes SO_REUSEADDR, so that a port whose last connections still linger can be bound
// again at once (two listeners on one port stay impossible there); a UDP socket takes nothing.
// On Windows SO_REUSEADDR would let another program take the port from under a listener, so
// both listeners claim their port exclusively (SO_EXCLUSIVEADDRUSE).
#include <cstdint>
#include <optional>

namespace tw::platform {

struct SocketOption {
    int level;
    int name;
    int value;
};

enum class ListenerKind { Udp, Tcp };

// The option to set on a listener of that kind before it binds; nothing when none.
std::optional<SocketOption> listenerPortOption(ListenerKind kind);

// Raises a socket's receive buffer as far as the system allows, up to `bytes`: a burst of
// datagrams waits there while the reading thread catches up. On Linux a program with the
// right to (CAP_NET_ADMIN) goes past the system's limit net.core.rmem_max; others get that
// limit. Returns the size the system now gives the socket (0 when it cannot say).
int raiseReceiveBuffer(std::intptr_t nativeSocket, int bytes);

}  // namespace tw::platform
