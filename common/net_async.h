#pragma once
// Event-driven network pieces: a receiver that sleeps until a packet arrives, and a TCP
// fan-out that keeps many connection attempts in flight at once. Both run on the thread that
// calls their wait functions; only stop() and interrupt() may be called from another thread.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/net.h"

namespace tw::net {

// Listens on one port over UDP and TCP at once (all local IPv4 addresses). A TCP peer gets
// `tcpReadLimit` to deliver its bytes; peers are accepted and read side by side, so a stalled
// one delays nobody else. Once many are open at once (a flood of idle connections), a new peer
// gets kBusyReadLimit, and past kMaxOpenTcpReads the one open longest is closed for the next:
// accepting never stops, and the descriptors used stay bounded.
class PacketReceiver {
public:
    static constexpr std::size_t kMaxOpenTcpReads = 256;
    static constexpr std::size_t kCalmTcpReads = 16;
    static constexpr std::chrono::milliseconds kBusyReadLimit{250};
    // What the UDP socket asks the system for (raised as far as it allows): 65,024 reports of a
    // mailing arriving at once are about 23 MB as the kernel counts them.
    static constexpr int kReceiveBufferBytes = 32 << 20;

    explicit PacketReceiver(std::size_t maxBytes,
                            std::chrono::milliseconds tcpReadLimit = std::chrono::seconds(2),
                            int receiveBufferBytes = kReceiveBufferBytes);
    ~PacketReceiver();
    PacketReceiver(const PacketReceiver&) = delete;
    PacketReceiver& operator=(const PacketReceiver&) = delete;

    // UDP first; when it fails the TCP port is not tried. False when either is unavailable.
    bool open(int port);
    // After open() failed: the listener the port could not be had for.
    Transport refusedHalf() const;
    // The UDP receive buffer the system granted (asked for at open(), as far as it allows), in
    // bytes as the system counts them; 0 when it cannot say.
    int receiveBufferBytes() const;
    bool isOpen() const;
    void close();

    // Sleeps until at least one packet has arrived or stop() was called, then returns every
    // packet that is waiting, at most `limit`. Empty only after stop(). A TCP connection
    // closed without a byte comes back with empty data, as a datagram without bytes does.
    std::vector<Received> wait(std::size_t limit = 1024);

    // Any thread: makes the current and every later wait() return at once.
    void stop();
    bool stopped() const;

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// One block to many hosts over TCP: up to `maxInFlight` attempts at once, each with its own
// connect time-out, one attempt per start() and no retry. Computer names are looked up
// without holding up the attempts already under way.
class TcpFanOut {
public:
    static constexpr std::size_t kDefaultInFlight = 256;

    struct Ended {
        std::size_t tag = 0;  // as given to start()
        bool sent = false;    // connected and the block handed over
    };

    explicit TcpFanOut(std::size_t maxInFlight = kDefaultInFlight,
                       std::chrono::milliseconds timeout = kConnectTimeout);
    ~TcpFanOut();  // abandons the attempts in flight
    TcpFanOut(const TcpFanOut&) = delete;
    TcpFanOut& operator=(const TcpFanOut&) = delete;

    bool full() const;
    std::size_t inFlight() const;

    // Begins one attempt; never waits on the network. An address that cannot be used at all
    // (a bad port) ends at once with sent = false and comes back from the next poll or wait.
    void start(std::size_t tag, std::string_view host, int port,
               std::span<const std::uint8_t> bytes);

    // The attempts that have ended since the last call, without waiting.
    std::vector<Ended> poll();
    // Sleeps until an attempt ends (or interrupt()), then returns those that have ended.
    std::vector<Ended> wait();

    // Any thread: wakes a wait() at once, which then returns what has ended so far.
    void interrupt();
    // Closes every attempt in flight; none of them comes back.
    void abandon();

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

}  // namespace tw::net
