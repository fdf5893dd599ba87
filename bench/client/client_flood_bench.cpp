// A keyed client under a flood, printed (never asserted): one address (127.0.0.2) sends packets
// with a well-formed trailer and a bad signature as fast as it can for a while, and meanwhile
// the operator's address (127.0.0.3) sends 20 signed text messages and 40 signed check probes.
// How many of the messages were shown, how many probes answered, and the client's CPU.
// All of 127.0.0.0/8 is this machine, so nothing leaves it.
// Usage: bench_client_flood [seconds of flood, default 10]
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <asio.hpp>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/client/bench_client.h"
#include "common/auth.h"
#include "common/net_async.h"
#include "common/packets.h"
#include "tests/support/support.h"

using namespace tw;
using bench::cpuTicks;
using Clock = std::chrono::steady_clock;

namespace {

// The datagrams the kernel dropped at a UDP port because the socket's buffer was full (the
// last column of /proc/net/udp).
long kernelDrops(int port) {
    std::ifstream in("/proc/net/udp");
    std::string line;
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X ", port);
    while (std::getline(in, line)) {
        if (line.find(hex) == std::string::npos || line.find(hex) > 20) continue;
        while (!line.empty() && line.back() == ' ') line.pop_back();
        return std::atol(line.substr(line.find_last_of(' ') + 1).c_str());
    }
    return -1;
}

std::vector<std::uint8_t> record(std::uint8_t flags, const std::u16string& root,
                                 const std::u16string& text) {
    MessagePacket p;
    p.language = u"EN";
    p.msgRootId = root;
    p.msgText = text;
    p.systemMessage = flags;
    const auto b = p.serialize();
    return {b.begin(), b.end()};
}

// A UDP socket sending from one loopback address of this machine.
struct From {
    explicit From(const std::string& address) : socket(ctx) {
        socket.open(asio::ip::udp::v4());
        socket.bind({asio::ip::make_address_v4(address), 0});
    }
    void send(const std::vector<std::uint8_t>& bytes, int port) {
        std::error_code ec;
        socket.send_to(asio::buffer(bytes),
                       {asio::ip::make_address_v4("127.0.0.1"), static_cast<unsigned short>(port)},
                       0, ec);
    }
    asio::io_context ctx;
    asio::ip::udp::socket socket;
};

}  // namespace

int main(int argc, char** argv) {
    const int floodSeconds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    bench::BenchClient bc;
    const auto keys = bc.folder() / "keys";
    if (!auth::generateKeys(keys).empty()) return 1;
    const auth::Key secret =
        *auth::readKeyFile(keys / "operator.key", auth::KeyKind::OperatorSecret).key;
    const int clientPort = bc.clientPort;
    net::PacketReceiver answers(kReportPacketSize);
    if (!answers.open(bc.reportPort)) return 1;
    if (!bc.start("[Security]\nSec.OperatorKey = " + (keys / "operator.pub").string() + "\n",
                  {{"TELLWICK_TEST_CONFIRM_AFTER_MS", "1"}}))
        return 1;
    test::Process& client = *bc.process;

    // The flood: a trailer of the right form and a fresh time stamp, the signature wrong.
    std::atomic<bool> flooding{true};
    std::atomic<long> floodSent{0};
    // Sent 64 at a time with sendmmsg, as an attacker who wants the most of a core would.
    std::thread flood([&] {
        const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in src{};
        src.sin_family = AF_INET;
        src.sin_addr.s_addr = htonl(0x7F000002);  // 127.0.0.2
        ::bind(fd, reinterpret_cast<sockaddr*>(&src), sizeof src);
        sockaddr_in dst{};
        dst.sin_family = AF_INET;
        dst.sin_port = htons(static_cast<std::uint16_t>(clientPort));
        dst.sin_addr.s_addr = htonl(0x7F000001);
        auto bytes = auth::sign(record(5, u"666", u""), secret, auth::nowMs());
        bytes.back() ^= 1;
        iovec iov{bytes.data(), bytes.size()};
        std::vector<mmsghdr> batch(64);
        for (auto& m : batch) {
            m.msg_hdr = {};
            m.msg_hdr.msg_name = &dst;
            m.msg_hdr.msg_namelen = sizeof dst;
            m.msg_hdr.msg_iov = &iov;
            m.msg_hdr.msg_iovlen = 1;
        }
        while (flooding) {
            const int n = ::sendmmsg(fd, batch.data(), static_cast<unsigned>(batch.size()), 0);
            if (n > 0) floodSent += n;
        }
        ::close(fd);
    });

    // Meanwhile, the operator: a signed message or probe every so often.
    std::atomic<int> answered{0};
    std::thread reports([&] {
        while (!answers.stopped())
            for (const auto& r : answers.wait(64))
                if (ReportPacket::parse(r.data).kind == ReportKind::Active) ++answered;
    });
    const long c0 = cpuTicks(client.pid());
    const auto t0 = Clock::now();
    {
        From op("127.0.0.3");
        const auto spacing = std::chrono::milliseconds(floodSeconds * 1000 / 61);
        for (int i = 0; i < 60; ++i) {
            std::this_thread::sleep_for(spacing);
            const bool text = i % 3 == 0;
            const std::string n = std::to_string(1000 + i);
            const std::u16string root(n.begin(), n.end());
            op.send(auth::sign(record(text ? 1 : 5, root, text ? u"genuine " + root : u""), secret,
                               auth::nowMs()),
                    clientPort);
        }
        std::this_thread::sleep_until(t0 + std::chrono::seconds(floodSeconds));
    }
    flooding = false;
    flood.join();
    const double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    const long c1 = cpuTicks(client.pid());
    // What the client still had in hand comes out before counting.
    std::this_thread::sleep_for(std::chrono::seconds(2));
    answers.stop();
    reports.join();
    int shown = 0;
    std::string seen;
    for (const auto& e : test::readEventLog(bc.events()))
        if (e.id == 101 && e.strings.size() == 3 && e.strings[2].rfind("genuine ", 0) == 0) {
            ++shown;
            seen += e.strings[2].substr(8) + " ";
        }
    if (std::getenv("BENCH_VERBOSE")) std::printf("shown: %s\n", seen.c_str());

    std::printf(
        "keyed client flooded for %.1f s from one address: %ld bad-signature packets "
        "sent (%.0f a second)\n",
        seconds, floodSent.load(), floodSent.load() / seconds);
    std::printf("  signed messages from another address shown: %d of 20\n", shown);
    std::printf("  signed check probes answered: %d of 40\n", answered.load());
    std::printf("  datagrams the kernel dropped at the client's port: %ld\n",
                kernelDrops(clientPort));
    std::printf("  the client's CPU meanwhile: %.0f %% of a core\n",
                100.0 * static_cast<double>(c1 - c0) / static_cast<double>(::sysconf(_SC_CLK_TCK)) /
                    seconds);
    bc.stop();
    return 0;
}
