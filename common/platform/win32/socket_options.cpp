#include "common/platform/socket_options.h"

#include <winsock2.h>

namespace tw::platform {

std::optional<SocketOption> listenerPortOption(ListenerKind) {
    return SocketOption{SOL_SOCKET, SO_EXCLUSIVEADDRUSE, 1};
}

}  // namespace tw::platform
