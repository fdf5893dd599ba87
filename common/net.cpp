/*
 * Builds the outgoing side of the network layer on Asio: name look-up, outgoing TCP and UDP
 * connections, a reusable UDP sender, and the bind and listen helpers for listeners. Sockets are
 * created on the calling thread's own io_context, which a TCP connect runs for a bounded time.
 * Listener sockets get the platform's port option through PortOption before they are bound.
 */
#include "common/net.h"

#include <asio.hpp>
#include <charconv>

#include "common/net_bind.h"
#include "common/platform/socket_options.h"

namespace tw::net {

namespace {

asio::io_context& threadContext() {
    // One context per thread: the blocking operations below run it briefly with a time
    // limit, and contexts must not be run from two threads for this purpose at once.
    thread_local asio::io_context ctx;
    return ctx;
}

// A dotted address is used as it stands, with no look-up; otherwise the first IPv4 result of a UDP
// resolve is taken, and a failed or empty look-up gives nullopt.
std::optional<asio::ip::address_v4> resolveV4(std::string_view host) {
    std::uint8_t b[4];
    if (parseIPv4(host, b)) return asio::ip::address_v4({b[0], b[1], b[2], b[3]});
    std::error_code ec;
    asio::ip::udp::resolver resolver(threadContext());
    auto results = resolver.resolve(asio::ip::udp::v4(), std::string(host), "", ec);
    if (ec || results.empty()) return std::nullopt;
    return results.begin()->endpoint().address().to_v4();
}

bool validPort(int port) { return port >= 0 && port <= 65535; }

// A socket option as the system names it, in the form Asio sets.
class PortOption {
public:
    // Shapes a platform option the way Asio's set_option() expects: level, name, data and size
    // ignore the protocol and return the stored values.
    explicit PortOption(const platform::SocketOption& o) : o_(o) {}
    template <class Protocol>
    int level(const Protocol&) const {
        return o_.level;
    }
    template <class Protocol>
    int name(const Protocol&) const {
        return o_.name;
    }
    template <class Protocol>
    const void* data(const Protocol&) const {
        return &o_.value;
    }
    template <class Protocol>
    std::size_t size(const Protocol&) const {
        return sizeof o_.value;
    }

private:
    platform::SocketOption o_;
};

template <class Socket>
void claimPort(Socket& socket, platform::ListenerKind kind, std::error_code& ec) {
    // When the platform has no option for this kind, the socket is left as it is and ec stays
    // clear.
    if (const auto option = platform::listenerPortOption(kind))
        socket.set_option(PortOption(*option), ec);
}

}  // namespace

namespace detail {

std::error_code bindUdp(asio::ip::udp::socket& socket, int port) {
    std::error_code ec;
    if (!validPort(port)) return asio::error::invalid_argument;
    socket.open(asio::ip::udp::v4(), ec);
    if (!ec) claimPort(socket, platform::ListenerKind::Udp, ec);
    // Binds to every IPv4 interface. Each step runs only while ec is clear, so the caller gets the
    // first failure.
    if (!ec) socket.bind({asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, ec);
    return ec;
}

std::error_code listenTcp(asio::ip::tcp::acceptor& acceptor, int port, int backlog) {
    std::error_code ec;
    if (!validPort(port)) return asio::error::invalid_argument;
    acceptor.open(asio::ip::tcp::v4(), ec);
    if (!ec) claimPort(acceptor, platform::ListenerKind::Tcp, ec);
    if (!ec) acceptor.bind({asio::ip::address_v4::any(), static_cast<unsigned short>(port)}, ec);
    if (!ec) acceptor.listen(backlog, ec);
    return ec;
}

}  // namespace detail

bool parseIPv4(std::string_view text, std::uint8_t out[4]) {
    int part = 0;
    std::size_t i = 0;
    while (part < 4) {
        std::size_t start = i;
        unsigned value = 0;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9' && i - start < 3) {
            value = value * 10 + static_cast<unsigned>(text[i] - '0');
            ++i;
        }
        if (i == start || value > 255) return false;
        out[part++] = static_cast<std::uint8_t>(value);
        if (part < 4) {
            if (i >= text.size() || text[i] != '.') return false;
            ++i;
        }
    }
    return i == text.size();
}

struct Connection::Impl {
    Transport transport;
    asio::ip::tcp::socket tcp{threadContext()};
    asio::ip::udp::socket udp{threadContext()};
    asio::ip::udp::endpoint target;
};

Connection::Connection(std::unique_ptr<Impl> impl) : d_(std::move(impl)) {}
Connection::~Connection() { close(); }

Transport Connection::transport() const { return d_->transport; }

bool Connection::send(std::span<const std::uint8_t> bytes) {
    std::error_code ec;
    if (d_->transport == Transport::Tcp) {
        if (!d_->tcp.is_open()) return false;
        asio::write(d_->tcp, asio::buffer(bytes.data(), bytes.size()), ec);
    } else {
        if (!d_->udp.is_open()) return false;
        d_->udp.send_to(asio::buffer(bytes.data(), bytes.size()), d_->target, 0, ec);
    }
    return !ec;
}

void Connection::close() {
    std::error_code ec;
    // The shutdown comes before the close so that the peer sees an orderly end. Sockets that are
    // not open are skipped and errors are ignored, so a second call, such as the one from the
    // destructor, does nothing.
    if (d_->tcp.is_open()) {
        d_->tcp.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
        d_->tcp.close(ec);
    }
    if (d_->udp.is_open()) d_->udp.close(ec);
}

std::unique_ptr<Connection> openConnection(std::string_view host, int port, Transport transport,
                                           std::chrono::milliseconds timeout) {
    if (!validPort(port)) return nullptr;
    const auto addr = resolveV4(host);
    if (!addr) return nullptr;
    auto impl = std::make_unique<Connection::Impl>();
    impl->transport = transport;
    std::error_code ec;
    if (transport == Transport::Udp) {
        impl->udp.open(asio::ip::udp::v4(), ec);
        if (ec) return nullptr;
        impl->udp.set_option(asio::socket_base::broadcast(true), ec);
        // No connect is made for UDP: the target is stored, and each send goes there with
        // send_to().
        impl->target = asio::ip::udp::endpoint(*addr, static_cast<unsigned short>(port));
        return std::make_unique<Connection>(std::move(impl));
    }

    auto& ctx = threadContext();
    // An earlier run on this thread's context may have left it stopped, and a stopped context
    // would run nothing.
    ctx.restart();
    std::error_code result = asio::error::timed_out;
    bool done = false;
    impl->tcp.async_connect(asio::ip::tcp::endpoint(*addr, static_cast<unsigned short>(port)),
                            [&](const std::error_code& e) {
                                result = e;
                                done = true;
                            });
    // run_for() returns once the handler has run or the time is up; done tells which of the two
    // happened.
    ctx.run_for(timeout);
    if (!done) {
        impl->tcp.close(ec);  // cancels the connect; let its handler run before we return
        ctx.restart();
        ctx.run();
        return nullptr;
    }
    if (result) return nullptr;
    // Nagle's delay is switched off so that a small record goes out at once.
    impl->tcp.set_option(asio::ip::tcp::no_delay(true), ec);
    return std::make_unique<Connection>(std::move(impl));
}

// ---------------------------------------------------------------------------------------------

struct UdpSender::Impl {
    asio::ip::udp::socket socket{threadContext()};
};

UdpSender::UdpSender() : d_(std::make_unique<Impl>()) {}
UdpSender::~UdpSender() {
    std::error_code ec;
    d_->socket.close(ec);
}

bool UdpSender::sendTo(std::string_view host, int port, std::span<const std::uint8_t> bytes) {
    if (!validPort(port)) return false;
    const auto addr = resolveV4(host);
    return addr && sendTo(addr->to_uint(), port, bytes);
}

bool UdpSender::sendTo(std::uint32_t ipv4, int port, std::span<const std::uint8_t> bytes) {
    if (!validPort(port)) return false;
    std::error_code ec;
    // The socket opens on the first send and stays open for later ones. When the open or the
    // broadcast permission fails, it is closed again so that the next call tries afresh.
    if (!d_->socket.is_open()) {
        d_->socket.open(asio::ip::udp::v4(), ec);
        if (!ec) d_->socket.set_option(asio::socket_base::broadcast(true), ec);
        if (ec) {
            d_->socket.close(ec);
            return false;
        }
    }
    d_->socket.send_to(
        asio::buffer(bytes.data(), bytes.size()),
        asio::ip::udp::endpoint(asio::ip::address_v4(ipv4), static_cast<unsigned short>(port)), 0,
        ec);
    return !ec;
}

}  // namespace tw::net
