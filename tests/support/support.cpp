#include "tests/support/support.h"

#include <array>
#include <asio.hpp>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <random>
#include <sstream>
#include <stdexcept>

namespace tw::test {

namespace {

std::mt19937_64& randomSource() {
    // Thread-local, so that threads never share the engine without a lock.
    thread_local std::mt19937_64 rng{std::random_device{}()};
    return rng;
}

}  // namespace

TempDir::TempDir() {
    namespace fs = std::filesystem;
    std::error_code ec;
    const fs::path base = fs::temp_directory_path(ec);
    if (ec) throw std::runtime_error("no temporary folder");
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string name = "tellwick-test-";
        // The minus one leaves out the closing null, so each of the ten characters is one of 36.
        for (int i = 0; i < 10; ++i) name += kLetters[randomSource()() % (sizeof kLetters - 1)];
        // Making the folder is the test of the name: it fails when the name is taken.
        if (fs::create_directory(base / name, ec)) {
            path_ = base / name;
            // Replace leaves mode 0700, even where the default mask would have allowed more.
            fs::permissions(path_, fs::perms::owner_all, fs::perm_options::replace, ec);
            return;
        }
    }
    // Reached only after 100 names in a row were already taken.
    throw std::runtime_error("cannot make a temporary folder");
}

TempDir::~TempDir() {
    std::error_code ec;
    // The error_code form keeps the destructor from throwing when removal fails.
    std::filesystem::remove_all(path_, ec);
}

void setEnv(const std::string& name, const std::string& value) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), value.c_str());
#else
    ::setenv(name.c_str(), value.c_str(), 1);
#endif
}

void unsetEnv(const std::string& name) {
#ifdef _WIN32
    ::_putenv_s(name.c_str(), "");
#else
    ::unsetenv(name.c_str());
#endif
}

void setTimeZone(const char* tz) {
    if (tz)
        setEnv("TZ", tz);
    else
        unsetEnv("TZ");
#ifdef _WIN32
    ::_tzset();
#else
    ::tzset();
#endif
}

std::string readFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    // A file that cannot be opened gives an empty string.
    s << in.rdbuf();
    return s.str();
}

void writeFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    // Truncate, so the file ends up holding exactly `bytes`.
    out << bytes;
}

std::filesystem::path binPath(const std::string& program) {
    const char* dir = std::getenv("TELLWICK_BIN_DIR");
    // The fallback is relative to the current working folder.
    return std::filesystem::path(dir ? dir : "build/bin") / program;
}

int freePort() {
    for (int attempt = 0; attempt < 200; ++attempt) {
        // Below the kernel's ephemeral range (32768 and up here): a port picked there can be
        // handed to some outgoing socket between this check and the test's own bind.
        const int port = 20000 + static_cast<int>(randomSource()() % 12000);
        net::UdpListener u;
        net::TcpListener t;
        // The port must open for both protocols; both listeners close at the end of each attempt,
        // so the port is free again when it is returned.
        if (u.open(port) && t.open(port)) return port;
    }
    throw std::runtime_error("no free port");
}

TestPeer::TestPeer(int port, std::size_t maxBytes)
    : port_(port ? port : freePort()), maxBytes_(maxBytes) {
    if (!udp_.open(port_) || !tcp_.open(port_)) throw std::runtime_error("test peer cannot listen");
    thread_ = std::thread([this] {
        for (;;) {
            {
                std::lock_guard lock(mutex_);
                // The thread sees the stop request only here, so it may first finish a 5 ms sleep
                // or a TCP read of up to its limit.
                if (stop_) return;
            }
            bool any = false;
            while (auto r = udp_.poll(maxBytes_)) {
                std::lock_guard lock(mutex_);
                got_.push_back(std::move(*r));
                any = true;
            }
            // Each TCP poll reads one connection to its end, which can take up to the listener's
            // default read limit.
            while (auto r = tcp_.poll(maxBytes_)) {
                std::lock_guard lock(mutex_);
                got_.push_back(std::move(*r));
                any = true;
            }
            // Sleeps only after a pass that found nothing, so bursts are drained without pauses.
            if (!any) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
}

TestPeer::~TestPeer() {
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
    }
    // Joining after setting the flag under the lock ensures the thread no longer touches the
    // listeners when they are destroyed.
    thread_.join();
}

std::vector<net::Received> TestPeer::received() const {
    std::lock_guard lock(mutex_);
    // Returns a copy, so the caller can use it while the thread keeps appending.
    return got_;
}

std::size_t TestPeer::count() const {
    std::lock_guard lock(mutex_);
    return got_.size();
}

bool TestPeer::waitForCount(std::size_t n, std::chrono::milliseconds timeout) {
    return waitFor([&] { return count() >= n; }, timeout);
}

void TestPeer::clear() {
    std::lock_guard lock(mutex_);
    got_.clear();
}

struct DeafTcpPort::Impl {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor{ctx};
    std::unique_ptr<asio::ip::tcp::socket> filler;
};

DeafTcpPort::DeafTcpPort(const std::string& address, int port) : d_(std::make_unique<Impl>()) {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4(address),
                                     static_cast<unsigned short>(port));
    d_->acceptor.open(asio::ip::tcp::v4());
    d_->acceptor.bind(ep);
    d_->acceptor.listen(0);  // room for one connection, which the filler below takes
    d_->filler = std::make_unique<asio::ip::tcp::socket>(d_->ctx);
    // This connection sits in the backlog and is never accepted, so later connects wait for their
    // time-out.
    d_->filler->connect(ep);
}

DeafTcpPort::~DeafTcpPort() = default;

struct TcpSink::Impl {
    asio::io_context ctx;
    asio::ip::tcp::acceptor acceptor{ctx};
    mutable std::mutex mutex;
    std::vector<std::vector<std::uint8_t>> got;
    std::thread thread;

    void acceptNext() {
        auto sock = std::make_shared<asio::ip::tcp::socket>(ctx);
        // The shared pointer keeps the socket alive while its accept and read handlers are
        // pending; each accepted connection schedules the next accept.
        acceptor.async_accept(*sock, [this, sock](const std::error_code& ec) {
            if (ec) return;
            readAll(sock, std::make_shared<std::vector<std::uint8_t>>());
            acceptNext();
        });
    }
    void readAll(const std::shared_ptr<asio::ip::tcp::socket>& sock,
                 const std::shared_ptr<std::vector<std::uint8_t>>& data) {
        auto buf = std::make_shared<std::array<std::uint8_t, 4096>>();
        sock->async_read_some(
            asio::buffer(*buf), [this, sock, data, buf](const std::error_code& ec, std::size_t n) {
                // The bytes are appended before the error is checked, so data arriving with the
                // last read is kept.
                data->insert(data->end(), buf->begin(), buf->begin() + static_cast<long>(n));
                if (!ec) {
                    readAll(sock, data);
                    return;
                }
                std::lock_guard lock(mutex);
                // Any error ends the read, including end of file when the peer closes, so blocks
                // are stored in the order the connections ended.
                got.push_back(*data);
            });
    }
};

TcpSink::TcpSink(const std::string& address, int port) : d_(std::make_unique<Impl>()) {
    const asio::ip::tcp::endpoint ep(asio::ip::make_address_v4(address),
                                     static_cast<unsigned short>(port));
    d_->acceptor.open(asio::ip::tcp::v4());
    // Lets the port be bound again while connections from an earlier sink on the same port are
    // still closing.
    d_->acceptor.set_option(asio::socket_base::reuse_address(true));
    d_->acceptor.bind(ep);
    d_->acceptor.listen();
    d_->acceptNext();
    // run() keeps going because an accept is always pending, until stop() in the destructor.
    d_->thread = std::thread([this] { d_->ctx.run(); });
}

TcpSink::~TcpSink() {
    // Makes run() return, dropping handlers that are still pending, so the join cannot wait on
    // open connections.
    d_->ctx.stop();
    d_->thread.join();
}

std::vector<std::vector<std::uint8_t>> TcpSink::received() const {
    std::lock_guard lock(d_->mutex);
    return d_->got;
}

bool TcpSink::waitForCount(std::size_t n, std::chrono::milliseconds timeout) {
    // Counts connections that have ended, not connections that have been accepted.
    return waitFor([&] { return received().size() >= n; }, timeout);
}

}  // namespace tw::test
