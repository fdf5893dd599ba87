/*
 * POSIX sockets need no start-up, so startNetwork always succeeds.
 */
#include "common/platform/network.h"

namespace tw::platform {

bool startNetwork() { return true; }

}  // namespace tw::platform
