#pragma once
// How a listener claims its port, which the two systems read differently. On Linux a TCP
// listener takes SO_REUSEADDR, so that a port whose last connections still linger can be bound
// again at once (two listeners on one port stay impossible there); a UDP socket takes nothing.
// On Windows SO_REUSEADDR would let another program take the port from under a listener, so
// both listeners claim their port exclusively (SO_EXCLUSIVEADDRUSE).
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

}  // namespace tw::platform
