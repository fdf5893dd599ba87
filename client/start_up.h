#pragma once
// The client's start-up up to its main loop, the same on every system and in this order: one
// running copy ("Stop" box), the debug switch, cln_config.ini from the working folder, the keys
// and allow list, the event source's registration ("Error!" box), the socket library, the UDP
// then the TCP listener, the computer's names. Every fatal failure shows its box (and its debug
// line) and the program ends with 0.
#include <memory>
#include <optional>

#include "client/config.h"
#include "client/packet_handling.h"
#include "client/trust.h"
#include "common/net_async.h"
#include "common/platform/single_instance.h"

namespace tw::client {

struct Started {
    platform::SingleInstance instance;
    ClientConfig config;
    Trust trust;
    std::unique_ptr<net::PacketReceiver> receiver;
    ClientNames names;
};

// Nothing when the program must end now (its box has been shown).
std::unique_ptr<Started> startUp(int argc, char** argv);

}  // namespace tw::client
