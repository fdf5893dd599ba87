#include "common/net_async.h"

#include <asio.hpp>
#include <atomic>
#include <deque>
#include <list>
#include <map>

#include "common/net_bind.h"
#include "common/platform/datagrams.h"
#include "common/platform/socket_options.h"

namespace tw::net {

namespace {

bool validPort(int port) { return port >= 0 && port <= 65535; }

}  // namespace

// ---------------------------------------------------------------------------------------------

struct PacketReceiver::Impl {
    Impl(std::size_t max, std::chrono::milliseconds limit, int buffer)
        : maxBytes(max), readLimit(limit), bufferWanted(buffer) {}

    // One read of one accepted TCP connection, with its own deadline.
    struct TcpRead {
        TcpRead(asio::io_context& ctx, std::size_t size) : socket(ctx), timer(ctx), data(size) {}
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        std::vector<std::uint8_t> data;
        std::string peer;
        std::size_t got = 0;
        bool done = false;
        std::list<std::shared_ptr<TcpRead>>::iterator place;  // in `open`
    };

    const std::size_t maxBytes;
    const std::chrono::milliseconds readLimit;
    const int bufferWanted;
    asio::io_context ctx;
    asio::ip::udp::socket udp{ctx};
    asio::ip::tcp::acceptor acceptor{ctx};
    std::list<std::shared_ptr<TcpRead>> open;  // the reads under way, oldest first
    bool accepting = false;
    bool armed = false;
    std::deque<Received> ready;
    std::atomic<bool> stopFlag{false};
    Transport refused = Transport::Udp;
    int receiveBuffer = 0;

    // Room for the datagrams of one read: each as long as a packet may be, so that a longer
    // one comes cut, not as an error.
    std::vector<std::uint8_t> slotMemory;
    std::vector<platform::DatagramSlot> slots;

    void receiveDatagrams() {
        udp.async_wait(asio::ip::udp::socket::wait_read, [this](const std::error_code& ec) {
            if (ec == asio::error::operation_aborted || !udp.is_open()) return;
            drainDatagrams();
            receiveDatagrams();
        });
    }

    // Takes what is waiting, many datagrams a system call, up to 1,024 a turn: the TCP
    // connections and the caller get theirs between turns.
    void drainDatagrams() {
        if (slots.empty()) {
            slotMemory.resize(64 * maxBytes);
            slots.resize(64);
            for (std::size_t i = 0; i < slots.size(); ++i)
                slots[i] = {slotMemory.data() + i * maxBytes, maxBytes, 0, 0};
        }
        const auto socket = static_cast<std::intptr_t>(udp.native_handle());
        for (int turn = 0; turn < 16; ++turn) {
            const std::size_t n = platform::receiveDatagrams(socket, slots);
            for (std::size_t i = 0; i < n; ++i) {
                Received r;
                r.transport = Transport::Udp;
                r.peerAddress = asio::ip::address_v4(slots[i].from).to_string();
                r.data.assign(slots[i].data, slots[i].data + slots[i].size);
                ready.push_back(std::move(r));
            }
            if (n < slots.size()) break;
        }
    }

    void acceptNext() {
        if (accepting || !acceptor.is_open()) return;
        accepting = true;
        auto read = std::make_shared<TcpRead>(ctx, maxBytes);
        acceptor.async_accept(read->socket, [this, read](const std::error_code& ec) {
            accepting = false;
            if (ec == asio::error::operation_aborted || !acceptor.is_open()) return;
            if (!ec) startRead(read);
            acceptNext();
        });
    }

    void startRead(const std::shared_ptr<TcpRead>& read) {
        std::error_code ec;
        const auto peer = read->socket.remote_endpoint(ec);
        if (ec) return;  // gone again before we looked
        read->peer = peer.address().to_string();
        // The one open longest makes room: a flood of silent peers cannot hold every
        // descriptor, nor keep the next peer waiting in the backlog.
        if (open.size() >= kMaxOpenTcpReads) closeRead(open.front());
        const bool busy = open.size() >= kCalmTcpReads;
        read->place = open.insert(open.end(), read);
        read->timer.expires_after(busy ? std::min(readLimit, kBusyReadLimit) : readLimit);
        read->timer.async_wait([this, read](const std::error_code& e) {
            if (!e) closeRead(read);
        });
        // Read until the whole record is here or the peer has closed, but never longer than
        // the limit: a stalled peer must not hold the port.
        asio::async_read(read->socket, asio::buffer(read->data), asio::transfer_exactly(maxBytes),
                         [this, read](const std::error_code&, std::size_t n) {
                             read->got = n;
                             finishRead(read);
                         });
    }

    // Ends the read below with what has arrived.
    static void closeRead(const std::shared_ptr<TcpRead>& read) {
        std::error_code ignored;
        read->socket.close(ignored);
    }

    void finishRead(const std::shared_ptr<TcpRead>& read) {
        if (read->done) return;
        read->done = true;
        read->timer.cancel();
        std::error_code ec;
        read->socket.close(ec);
        open.erase(read->place);
        if (acceptor.is_open()) {
            Received r;
            r.transport = Transport::Tcp;
            r.peerAddress = read->peer;
            read->data.resize(read->got);
            r.data = std::move(read->data);
            ready.push_back(std::move(r));
        }
    }
};

PacketReceiver::PacketReceiver(std::size_t maxBytes, std::chrono::milliseconds tcpReadLimit,
                               int receiveBufferBytes)
    : d_(std::make_unique<Impl>(maxBytes, tcpReadLimit, receiveBufferBytes)) {}

PacketReceiver::~PacketReceiver() { close(); }

bool PacketReceiver::open(int port) {
    close();
    d_->refused = Transport::Udp;
    if (detail::bindUdp(d_->udp, port)) {
        close();
        return false;
    }
    // A burst of packets waits in the kernel's buffer while the reading thread catches up.
    d_->receiveBuffer = platform::raiseReceiveBuffer(
        static_cast<std::intptr_t>(d_->udp.native_handle()), d_->bufferWanted);
    std::error_code ec;
    d_->udp.non_blocking(true, ec);
    // A long backlog: a burst of connections waits there for its turn instead of being
    // refused or left to retry a second later.
    if (detail::listenTcp(d_->acceptor, port, asio::socket_base::max_listen_connections)) {
        d_->refused = Transport::Tcp;
        close();
        return false;
    }
    return true;
}

Transport PacketReceiver::refusedHalf() const { return d_->refused; }

int PacketReceiver::receiveBufferBytes() const { return d_->receiveBuffer; }

bool PacketReceiver::isOpen() const { return d_->udp.is_open() && d_->acceptor.is_open(); }

void PacketReceiver::close() {
    std::error_code ec;
    d_->udp.close(ec);
    d_->acceptor.close(ec);
    for (const auto& read : d_->open) Impl::closeRead(read);
    // Let the cancelled operations finish, so nothing refers to the sockets any more.
    d_->ctx.restart();
    d_->ctx.poll();
    d_->open.clear();
    d_->armed = false;
    d_->ready.clear();
}

std::vector<Received> PacketReceiver::wait(std::size_t limit) {
    auto& d = *d_;
    std::vector<Received> out;
    if (!isOpen() || limit == 0) return out;
    if (!d.armed) {
        d.armed = true;
        d.receiveDatagrams();
        d.acceptNext();
    }
    if (d.ctx.stopped() && !d.stopFlag) d.ctx.restart();
    while (d.ready.empty() && !d.stopFlag) {
        if (d.ctx.run_one() == 0) {
            if (d.stopFlag) break;
            d.ctx.restart();
        }
    }
    // Take whatever else is already waiting: one packet per wake-up would let a burst of
    // answers overflow the socket buffer.
    while (d.ready.size() < limit && !d.stopFlag && d.ctx.poll_one() != 0) {
    }
    while (!d.ready.empty() && out.size() < limit) {
        out.push_back(std::move(d.ready.front()));
        d.ready.pop_front();
    }
    return out;
}

void PacketReceiver::stop() {
    d_->stopFlag = true;
    d_->ctx.stop();
}

bool PacketReceiver::stopped() const { return d_->stopFlag; }

// ---------------------------------------------------------------------------------------------

struct TcpFanOut::Impl {
    Impl(std::size_t max, std::chrono::milliseconds t)
        : maxInFlight(std::max<std::size_t>(1, max)), timeout(t) {}

    struct Attempt {
        Attempt(asio::io_context& ctx, std::size_t t) : tag(t), socket(ctx), timer(ctx) {}
        std::size_t tag;
        asio::ip::tcp::socket socket;
        asio::steady_timer timer;
        std::shared_ptr<asio::ip::tcp::resolver> resolver;
        std::vector<std::uint8_t> bytes;
        bool connected = false;
        bool over = false;
    };

    const std::size_t maxInFlight;
    const std::chrono::milliseconds timeout;
    asio::io_context ctx;
    std::map<std::size_t, std::shared_ptr<Attempt>> live;  // by a serial, not by tag
    std::size_t serial = 0;
    std::vector<Ended> ended;
    std::atomic<bool> interrupted{false};

    void finish(std::size_t id, bool sent) {
        const auto it = live.find(id);
        if (it == live.end()) return;
        auto a = it->second;
        live.erase(it);
        a->over = true;
        std::error_code ec;
        a->timer.cancel();
        if (a->resolver) a->resolver->cancel();
        if (a->socket.is_open()) {
            a->socket.shutdown(asio::ip::tcp::socket::shutdown_both, ec);
            a->socket.close(ec);
        }
        ended.push_back({a->tag, sent});
    }

    void connect(std::size_t id, const std::shared_ptr<Attempt>& a,
                 const asio::ip::tcp::endpoint& target) {
        a->socket.async_connect(target, [this, id, a](const std::error_code& ec) {
            if (a->over) return;
            if (ec) {
                finish(id, false);
                return;
            }
            a->connected = true;
            std::error_code ignored;
            a->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
            asio::async_write(a->socket, asio::buffer(a->bytes),
                              [this, id, a](const std::error_code&, std::size_t) {
                                  // Connected is what counts: the bytes written are not
                                  // checked, as with a single connection.
                                  if (!a->over) finish(id, true);
                              });
        });
    }

    void drain() {
        if (ctx.stopped()) ctx.restart();
        while (ctx.poll() != 0) {
        }
    }
};

TcpFanOut::TcpFanOut(std::size_t maxInFlight, std::chrono::milliseconds timeout)
    : d_(std::make_unique<Impl>(maxInFlight, timeout)) {}

TcpFanOut::~TcpFanOut() { abandon(); }

bool TcpFanOut::full() const { return d_->live.size() >= d_->maxInFlight; }

std::size_t TcpFanOut::inFlight() const { return d_->live.size(); }

void TcpFanOut::start(std::size_t tag, std::string_view host, int port,
                      std::span<const std::uint8_t> bytes) {
    auto& d = *d_;
    const std::size_t id = d.serial++;
    auto a = std::make_shared<Impl::Attempt>(d.ctx, tag);
    d.live.emplace(id, a);
    std::uint8_t b[4];
    if (!validPort(port) || host.empty()) {
        d.finish(id, false);
        return;
    }
    a->bytes.assign(bytes.begin(), bytes.end());
    // The time-out covers the look-up of a name as well as the connect: one attempt never
    // costs more than its limit.
    a->timer.expires_after(d.timeout);
    a->timer.async_wait([&d, id, a](const std::error_code& ec) {
        if (!ec && !a->over) d.finish(id, a->connected);
    });
    const auto p = static_cast<unsigned short>(port);
    if (parseIPv4(host, b)) {
        d.connect(id, a,
                  asio::ip::tcp::endpoint(asio::ip::address_v4({b[0], b[1], b[2], b[3]}), p));
        return;
    }
    a->resolver = std::make_shared<asio::ip::tcp::resolver>(d.ctx);
    a->resolver->async_resolve(
        asio::ip::tcp::v4(), std::string(host), std::to_string(port),
        [&d, id, a](const std::error_code& ec, const asio::ip::tcp::resolver::results_type& res) {
            if (a->over) return;
            if (ec || res.empty()) {
                d.finish(id, false);
                return;
            }
            d.connect(id, a, *res.begin());
        });
}

std::vector<TcpFanOut::Ended> TcpFanOut::poll() {
    d_->drain();
    return std::exchange(d_->ended, {});
}

std::vector<TcpFanOut::Ended> TcpFanOut::wait() {
    auto& d = *d_;
    d.drain();
    while (d.ended.empty() && !d.live.empty()) {
        // interrupt() sets the flag before it stops the context, so a stop seen here with
        // the flag already taken is an old one.
        if (d.interrupted.exchange(false)) break;
        if (d.ctx.stopped()) {
            d.ctx.restart();
            continue;
        }
        d.ctx.run_one();
    }
    d.drain();
    return std::exchange(d.ended, {});
}

void TcpFanOut::interrupt() {
    d_->interrupted = true;
    d_->ctx.stop();
}

void TcpFanOut::abandon() {
    auto& d = *d_;
    std::vector<std::size_t> ids;
    for (const auto& [id, a] : d.live) ids.push_back(id);
    for (const auto id : ids) d.finish(id, false);
    d.ended.clear();
    // Run the cancelled handlers so none is left holding a socket of ours.
    if (d.ctx.stopped()) d.ctx.restart();
    while (d.ctx.poll() != 0) {
    }
}

}  // namespace tw::net
