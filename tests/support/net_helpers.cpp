/*
 * Network helpers for the tests, built on asio. Each listener keeps its own io_context and socket
 * behind an Impl and opens in non-blocking mode, so poll() returns at once when nothing is
 * waiting. TCP poll then runs a read with a time limit on that same context. sendBlock and
 * sendToAllTcp use openConnection and TcpFanOut from the common network code.
 */
#include "tests/support/net_helpers.h"

#include <asio.hpp>

#include "common/net_bind.h"

namespace tw::net {

bool sendBlock(std::string_view host, int port, Transport transport,
               std::span<const std::uint8_t> bytes, std::chrono::milliseconds timeout) {
    auto conn = openConnection(host, port, transport, timeout);
    // Returns true once the connection opens; the result of send is not checked.
    if (!conn) return false;
    conn->send(bytes);
    conn->close();
    return true;
}

// ---------------------------------------------------------------------------------------------

struct UdpListener::Impl {
    asio::io_context ctx;
    asio::ip::udp::socket socket{ctx};
    // 65536 bytes holds any UDP datagram, whose payload is at most 65507 bytes over IPv4.
    std::vector<std::uint8_t> buffer = std::vector<std::uint8_t>(65536);
};

UdpListener::UdpListener() : d_(std::make_unique<Impl>()) {}
UdpListener::~UdpListener() = default;

bool UdpListener::open(int port) {
    // Reopening first drops any port already held.
    close();
    std::error_code ec = detail::bindUdp(d_->socket, port);
    // Without non-blocking mode, receive_from in poll() would wait for a datagram rather than
    // report would_block.
    if (!ec) d_->socket.non_blocking(true, ec);
    if (ec) {
        close();
        return false;
    }
    return true;
}

bool UdpListener::isOpen() const { return d_->socket.is_open(); }

void UdpListener::close() {
    std::error_code ec;
    d_->socket.close(ec);
}

std::optional<Received> UdpListener::poll(std::size_t maxBytes) {
    if (!d_->socket.is_open()) return std::nullopt;
    asio::ip::udp::endpoint peer;
    std::error_code ec;
    // Read into a full-size buffer and cut afterwards: a datagram longer than the record
    // must not be reported as an error.
    const std::size_t n = d_->socket.receive_from(asio::buffer(d_->buffer), peer, 0, ec);
    if (ec) return std::nullopt;  // would block, or a stray ICMP error: nothing to read
    Received r;
    r.transport = Transport::Udp;
    r.peerAddress = peer.address().to_string();
    // A 100-byte datagram polled with maxBytes 40 keeps its first 40 bytes.
    r.data.assign(d_->buffer.begin(), d_->buffer.begin() + std::min(n, maxBytes));
    return r;
}

// ---------------------------------------------------------------------------------------------

struct TcpListener::Impl {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor{ctx};
};

TcpListener::TcpListener() : d_(std::make_unique<Impl>()) {}
TcpListener::~TcpListener() = default;

bool TcpListener::open(int port) {
    close();
    std::error_code ec = detail::listenTcp(d_->acceptor, port, 100);
    if (!ec) d_->acceptor.non_blocking(true, ec);
    if (ec) {
        close();
        return false;
    }
    return true;
}

bool TcpListener::isOpen() const { return d_->acceptor.is_open(); }

void TcpListener::close() {
    std::error_code ec;
    d_->acceptor.close(ec);
}

std::optional<Received> TcpListener::poll(std::size_t maxBytes,
                                          std::chrono::milliseconds readLimit) {
    if (!d_->acceptor.is_open()) return std::nullopt;
    std::error_code ec;
    asio::ip::tcp::socket sock(d_->ctx);
    asio::ip::tcp::endpoint peer;
    d_->acceptor.accept(sock, peer, ec);
    if (ec) return std::nullopt;
    Received r;
    r.transport = Transport::Tcp;
    r.peerAddress = peer.address().to_string();
    // Sized to maxBytes so that transfer_exactly has the whole record to fill.
    r.data.resize(maxBytes);

    // Read until the whole record is here or the peer has closed, but never wait longer
    // than the limit: a stalled peer must not hang the program.
    std::size_t got = 0;
    // A context stops once run has finished, so it must be restarted before it can run again.
    d_->ctx.restart();
    asio::async_read(sock, asio::buffer(r.data), asio::transfer_exactly(maxBytes),
                     [&](const std::error_code&, std::size_t n) { got = n; });
    d_->ctx.run_for(readLimit);
    // Still running means the read was pending when the limit passed; closing the socket aborts
    // it, and run() then calls its handler, which stores the bytes read so far.
    if (!d_->ctx.stopped()) {
        sock.close(ec);
        d_->ctx.restart();
        d_->ctx.run();
    }
    // `got` is what the handler reported: for example, maxBytes when the record was filled, or
    // fewer when the peer closed early.
    r.data.resize(got);
    sock.close(ec);
    return r;
}

// ---------------------------------------------------------------------------------------------

void sendToAllTcp(const std::vector<std::string>& hosts, int port,
                  std::span<const std::uint8_t> bytes,
                  const std::function<void(std::size_t)>& started,
                  const std::function<void(std::size_t, bool)>& ended, std::size_t maxInFlight,
                  std::chrono::milliseconds timeout) {
    TcpFanOut fan(maxInFlight, timeout);
    const auto report = [&](const std::vector<TcpFanOut::Ended>& done) {
        if (!ended) return;
        for (const auto& e : done) ended(e.tag, e.sent);
    };
    for (std::size_t i = 0; i < hosts.size(); ++i) {
        while (fan.full()) report(fan.wait());
        if (started) started(i);
        fan.start(i, hosts[i], port, bytes);
        // Reports any attempts that ended meanwhile, so `ended` calls come while later hosts are
        // still being started.
        report(fan.poll());
    }
    while (fan.inFlight() != 0) report(fan.wait());
}

}  // namespace tw::net
