/*
 * Starts Winsock 2.2 on the first call; every later call returns that first result without
 * retrying.
 */
#include "common/platform/network.h"

#include <winsock2.h>

namespace tw::platform {

bool startNetwork() {
    static const bool started = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return started;
}

}  // namespace tw::platform
