#include "common/platform/socket_options.h"

#include <sys/socket.h>

namespace tw::platform {

std::optional<SocketOption> listenerPortOption(ListenerKind kind) {
    if (kind == ListenerKind::Tcp) return SocketOption{SOL_SOCKET, SO_REUSEADDR, 1};
    return std::nullopt;
}

}  // namespace tw::platform
