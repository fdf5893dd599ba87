#pragma once
// Network helpers only the tests use: listeners polled without waiting, one block sent to one
// host, and one block to many hosts over TCP. The programs themselves use common/net.h and
// common/net_async.h.
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "common/net.h"
#include "common/net_async.h"

namespace tw::net {

// Open, send one block, close. False when the connection could not be opened.
bool sendBlock(std::string_view host, int port, Transport transport,
               std::span<const std::uint8_t> bytes,
               std::chrono::milliseconds timeout = kConnectTimeout);

// UDP listener on all local IPv4 addresses; polled, never waited on.
class UdpListener {
public:
    UdpListener();
    ~UdpListener();
    // False when the port is busy, not available, or outside 0..65535.
    bool open(int port);
    bool isOpen() const;
    void close();
    // The next waiting datagram, cut to `maxBytes`; nothing when none is waiting.
    std::optional<Received> poll(std::size_t maxBytes);

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// TCP listener on all local IPv4 addresses (backlog 100); polled, never waited on.
class TcpListener {
public:
    TcpListener();
    ~TcpListener();
    bool open(int port);
    bool isOpen() const;
    void close();
    // Accepts one waiting connection and reads from it until `maxBytes` have arrived, the
    // peer has closed, or `readLimit` has passed, then closes it. Nothing when no connection
    // is waiting.
    std::optional<Received> poll(std::size_t maxBytes,
                                 std::chrono::milliseconds readLimit = std::chrono::seconds(2));

private:
    struct Impl;
    std::unique_ptr<Impl> d_;
};

// Sends the block to every host over TCP, attempts side by side as TcpFanOut makes them.
// `started(i)` is called in list order as the attempt for hosts[i] begins; `ended(i, sent)`
// as each attempt ends, in the order they end. Returns when the last attempt has ended.
void sendToAllTcp(const std::vector<std::string>& hosts, int port,
                  std::span<const std::uint8_t> bytes,
                  const std::function<void(std::size_t)>& started,
                  const std::function<void(std::size_t, bool)>& ended = {},
                  std::size_t maxInFlight = TcpFanOut::kDefaultInFlight,
                  std::chrono::milliseconds timeout = kConnectTimeout);

}  // namespace tw::net
