#pragma once
// Reads every packet as it arrives, on a thread of its own that sleeps in the receiver until
// there is something to read, and hands the packets over to the window's thread.
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "common/net.h"

namespace tw::net {
class PacketReceiver;
}

namespace tw::client {

using Clock = std::chrono::steady_clock;

class PacketPump {
public:
    // Runs a task on the window's thread, from any thread, without waiting for it; a task
    // still queued when the window's side goes is dropped with it.
    using Post = std::function<void(std::function<void()>)>;
    // `onPackets` runs on the window's thread, with the packets in the order they were read
    // and the time they were taken from the network.
    using Handler = std::function<void(const std::vector<net::Received>&, Clock::time_point)>;

    // Packets a gate refused in one read, told to the window's thread in one call.
    struct Refused {
        std::size_t count = 0;
        std::string lastPeer, lastReason;
    };
    // Runs on the pump's own thread: empty to take a packet, else why it is refused.
    using Gate = std::function<std::optional<std::string>(const net::Received&)>;
    using RefusedHandler = std::function<void(const Refused&)>;

    PacketPump(net::PacketReceiver& receiver, Post post, Handler onPackets);
    // Stops the receiver and waits for the thread; packets not yet handed over are dropped.
    ~PacketPump();
    PacketPump(const PacketPump&) = delete;
    PacketPump& operator=(const PacketPump&) = delete;

    // Before start(): refused packets get their "REJECTED: " debug line here and never reach
    // the window's thread, so that a flood of them costs the window nothing.
    void setGate(Gate gate, RefusedHandler onRefused);
    void start();

private:
    void run();

    net::PacketReceiver& receiver_;
    Post post_;
    Handler onPackets_;
    Gate gate_;
    RefusedHandler onRefused_;
    std::thread thread_;
};

}  // namespace tw::client
