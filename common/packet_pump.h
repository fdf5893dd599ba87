#pragma once
// Takes the packets off the network on a thread of the program's own. Where every packet must
// be judged at some cost (a signature, a MAC, matching against a long list), that is two
// threads: one drains the socket and does nothing else, so that the kernel's buffer never
// fills while a packet is being judged; the other hands the packets to the handler (the
// client's packet handler, the server's report listener), the senders taking turns, so that a
// flood from one address holds up nobody else's packets. Where a packet costs a few
// microseconds, the thread that reads also hands them over: a probe's answer then waits for
// no second thread.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

#include "common/net.h"

namespace tw::net {

class PacketReceiver;

using Clock = std::chrono::steady_clock;

// Packets waiting to be handled, one queue per sender address, taken from the senders in turn.
// A sender with more than its share waiting loses its oldest; the others keep theirs. The
// whole is bounded too, since a flood may come from ever new (forged) addresses: when it is
// full, a sender with packets waiting loses its own oldest, and one with none has to wait for
// room (its packet is dropped).
class FairQueue {
public:
    struct Limits {
        std::size_t perSender = 4096;
        std::size_t total = 16384;
    };
    FairQueue() : FairQueue(Limits{}) {}
    explicit FairQueue(Limits limits) : perSender_(limits.perSender), total_(limits.total) {}
    explicit FairQueue(std::size_t perSender) : FairQueue(Limits{perSender}) {}
    // Adds the packets read at `arrival`; false when the queue was closed.
    bool push(std::vector<Received>&& packets, Clock::time_point arrival);
    // Sleeps until there are packets or the queue is closed, then takes up to `limit` of them,
    // one sender after another; empty only once closed. The arrival of the oldest comes back
    // in `arrival`.
    std::vector<Received> take(std::size_t limit, Clock::time_point& arrival);
    void close();
    // How many packets were dropped because their sender had too many waiting.
    std::size_t dropped() const;

private:
    struct Waiting {
        Received packet;
        Clock::time_point arrival;
    };
    const std::size_t perSender_;
    const std::size_t total_;
    mutable std::mutex mutex_;
    std::condition_variable ready_;
    std::unordered_map<std::string, std::deque<Waiting>> bySender_;
    std::deque<std::string> turn_;  // senders with packets waiting, in the order they take
    std::size_t count_ = 0;
    std::size_t dropped_ = 0;
    bool closed_ = false;
};

class PacketPump {
public:
    // Runs on the handling thread with the packets in the order taken and when they came.
    using Handler = std::function<void(const std::vector<Received>&, Clock::time_point)>;

    // `judgedBeside`: the packets are handled on a thread beside the one that reads them, from
    // a queue of `queue` (per sender, in all).
    PacketPump(PacketReceiver& receiver, Handler handler, bool judgedBeside = true)
        : PacketPump(receiver, std::move(handler), judgedBeside, FairQueue::Limits{}, 256) {}
    // ... and handed over at most `round` at a time.
    PacketPump(PacketReceiver& receiver, Handler handler, bool judgedBeside,
               FairQueue::Limits queue, std::size_t round);
    // Stops the receiver and both threads; packets not yet handled are dropped.
    ~PacketPump();
    PacketPump(const PacketPump&) = delete;
    PacketPump& operator=(const PacketPump&) = delete;

    void start();

private:
    void drain();
    void handle();

    PacketReceiver& receiver_;
    Handler handler_;
    const bool judgedBeside_;
    const std::size_t round_;
    FairQueue queue_;
    std::thread reader_, handlerThread_;
};

}  // namespace tw::net
