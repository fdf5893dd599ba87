/*
 * Runs run() on its own thread: it sleeps in receiver_.wait(), stamps each batch with one arrival
 * time, lets the gate drop refused packets there, and posts a refusal summary and then the
 * remaining packets to the window's thread.
 */
#include "client/packet_pump.h"

#include "client/trust.h"
#include "common/net_async.h"
#include "common/diagnostics.h"

namespace tw::client {

PacketPump::PacketPump(net::PacketReceiver& receiver, Post post, Handler onPackets)
    : receiver_(receiver), post_(std::move(post)), onPackets_(std::move(onPackets)) {}

PacketPump::~PacketPump() {
    // run() leaves its loop only once receiver_.stopped() is true, which the join below depends
    // on.
    receiver_.stop();
    if (thread_.joinable()) thread_.join();
}

void PacketPump::setGate(Gate gate, RefusedHandler onRefused) {
    gate_ = std::move(gate);
    onRefused_ = std::move(onRefused);
}

void PacketPump::start() {
    if (!thread_.joinable()) thread_ = std::thread([this] { run(); });
}

void PacketPump::run() {
    for (;;) {
        std::vector<net::Received> batch = receiver_.wait();
        // A batch read as the receiver stops is dropped, not handed over.
        if (receiver_.stopped()) return;
        if (batch.empty()) continue;
        const Clock::time_point now = Clock::now();
        if (gate_) {
            Refused refused;
            std::erase_if(batch, [&](const net::Received& r) {
                std::optional<std::string> why = gate_(r);
                if (!why) return false;
                diag::debugLog(rejectedLine(r.peerAddress, *why));
                ++refused.count;
                refused.lastPeer = r.peerAddress;
                refused.lastReason = std::move(*why);
                return true;
            });
            if (refused.count > 0 && onRefused_)
                post_([handler = onRefused_, refused] { handler(refused); });
            if (batch.empty()) continue;
        }
        post_([handler = onPackets_, batch = std::move(batch), now] { handler(batch, now); });
    }
}

}  // namespace tw::client
