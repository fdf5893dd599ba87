// A mailing that keeps trying for an hour to 65,024 loopback clients (127.0.0.1-127.1.1.254),
// half of which never answer, run through the real engine in this process. Printed:
//  1. the server's CPU per minute while the mailing is outstanding, two ways: N rounds of
//     repeats at a one-second cadence, their CPU per round times the two rounds a minute of
//     the real 30 s cadence; and one real minute (two round periods) at the 30 s cadence;
//  2. a silent client's start to its window (target: within 60 s), for clients started at
//     random moments of that real minute.
// The workstations are one socket on the client port that hears the packets sent to every
// 127.x address (IP_PKTINFO tells which) and answers "delivered" from that address for the
// addresses with an even last octet: 32,512 answer, 32,512 stay silent. A silent client
// "starts" when it begins answering too; its window shows when its packet arrives. The CPU
// of that socket's thread is the workstations', not the server's: it is taken off the
// process's CPU.
//
// Options: --rounds N (scaled rounds, default 20), --minutes M (real minutes, default 1),
// --trials K (silent clients started, default 6).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <pthread.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>
#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <random>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/bench_timing.h"
#include "common/net.h"
#include "common/net_async.h"
#include "common/packets.h"
#include "server/data/history_store.h"
#include "server/engine/engine.h"

using namespace tw::server;
using tw::bench::Clock;
using tw::bench::median;

namespace {

constexpr std::uint32_t kFirst = 0x7F000001;  // 127.0.0.1
constexpr std::uint32_t kLast = 0x7F0101FE;   // 127.1.1.254
constexpr int kClients = 65024;
constexpr int kSilent = kClients / 2;

bool answersFromTheStart(std::uint32_t address) { return (address & 1u) == 0; }

double secondsOf(const timespec& t) {
    return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double processCpu() {
    timespec t{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return secondsOf(t);
}

std::int64_t nsOf(Clock::time_point t) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

double secondsSince(Clock::time_point t0) {
    return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Ports the engine listens on (UDP and TCP) and that nobody else holds.
int freeReportPort(int avoid) {
    std::mt19937 random(static_cast<unsigned>(::getpid()));
    for (int attempt = 0; attempt < 200; ++attempt) {
        const int port = 20000 + static_cast<int>(random() % 12000);
        if (port == avoid) continue;
        tw::net::PacketReceiver probe(tw::kReportPacketSize);
        if (probe.open(port)) return port;
    }
    return 0;
}

// Every workstation of the range at once, on one socket.
class Workstations {
public:
    // A silent client that is started during the benchmark.
    struct Trial {
        std::uint32_t address = 0;
        std::atomic<std::int64_t> startedNs{0};  // 0: not started yet
        std::atomic<std::int64_t> shownNs{0};    // its packet's arrival; 0: not yet
    };

    explicit Workstations(std::size_t trials) : trials_(trials) {}
    ~Workstations() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        if (fd_ >= 0) ::close(fd_);
    }

    // Binds a port of 20000-31999 on every address; 0 when none could be had.
    int open(int reportPort) {
        report_ = {};
        report_.sin_family = AF_INET;
        report_.sin_addr.s_addr = htonl(0x7F000001);
        report_.sin_port = htons(static_cast<std::uint16_t>(reportPort));
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        if (fd_ < 0) return 0;
        const int on = 1;
        ::setsockopt(fd_, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
        ::setsockopt(fd_, SOL_SOCKET, SO_RXQ_OVFL, &on, sizeof on);
        // Room for a whole pass, so that the workstations' side drops nothing it should hear.
        const int bytes = 64 << 20;
        if (::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) != 0)
            ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUF, &bytes, sizeof bytes);
        timeval tv{0, 100000};
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
        std::mt19937 random(static_cast<unsigned>(::getpid()) * 7u);
        for (int attempt = 0; attempt < 200; ++attempt) {
            const int port = 20000 + static_cast<int>(random() % 12000);
            if (port == reportPort) continue;
            sockaddr_in a{};
            a.sin_family = AF_INET;
            a.sin_addr.s_addr = htonl(INADDR_ANY);
            a.sin_port = htons(static_cast<std::uint16_t>(port));
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) return port;
        }
        return 0;
    }

    // Chooses the silent clients that will be started, at random; then hears.
    void start() {
        std::mt19937 random(static_cast<unsigned>(::getpid()) * 13u);
        for (std::size_t i = 0; i < trials_.size(); ++i) {
            for (;;) {
                const std::uint32_t a =
                    kFirst + static_cast<std::uint32_t>(random() % (kLast - kFirst + 1));
                const std::uint32_t octet = a & 0xFF;
                if (octet == 0 || octet == 255 || answersFromTheStart(a)) continue;
                if (std::any_of(trials_.begin(), trials_.begin() + static_cast<long>(i),
                                [&](const Trial& t) { return t.address == a; }))
                    continue;
                trials_[i].address = a;
                break;
            }
        }
        thread_ = std::thread([this] { hear(); });
    }

    void startClient(std::size_t trial) { trials_[trial].startedNs = nsOf(Clock::now()); }
    const std::vector<Trial>& trials() const { return trials_; }

    double cpu() {
        clockid_t id{};
        timespec t{};
        if (::pthread_getcpuclockid(thread_.native_handle(), &id) != 0 ||
            ::clock_gettime(id, &t) != 0)
            return 0;
        return secondsOf(t);
    }
    std::uint32_t dropped() const { return dropped_; }
    std::uint64_t received() const { return received_; }
    std::uint64_t answered() const { return answered_; }

private:
    bool answers(std::uint32_t address, std::int64_t arrivedNs) {
        if (answersFromTheStart(address)) return true;
        for (Trial& t : trials_) {
            if (t.address != address || t.startedNs == 0) continue;
            std::int64_t none = 0;
            t.shownNs.compare_exchange_strong(none, arrivedNs);
            return true;
        }
        return false;
    }

    void hear() {
        constexpr unsigned kBatch = 64;
        std::vector<std::array<std::uint8_t, 2048>> data(kBatch);
        std::vector<std::array<char, 128>> control(kBatch);
        std::vector<iovec> iov(kBatch);
        std::vector<mmsghdr> msgs(kBatch);
        while (!stop_) {
            for (unsigned i = 0; i < kBatch; ++i) {
                iov[i] = {data[i].data(), data[i].size()};
                msgs[i] = {};
                msgs[i].msg_hdr.msg_iov = &iov[i];
                msgs[i].msg_hdr.msg_iovlen = 1;
                msgs[i].msg_hdr.msg_control = control[i].data();
                msgs[i].msg_hdr.msg_controllen = control[i].size();
            }
            const int n = ::recvmmsg(fd_, msgs.data(), kBatch, MSG_WAITFORONE, nullptr);
            if (n <= 0) continue;
            const std::int64_t arrived = nsOf(Clock::now());
            for (int i = 0; i < n; ++i) {
                ++received_;
                std::uint32_t to = 0;
                for (cmsghdr* c = CMSG_FIRSTHDR(&msgs[i].msg_hdr); c;
                     c = CMSG_NXTHDR(&msgs[i].msg_hdr, c)) {
                    if (c->cmsg_level == IPPROTO_IP && c->cmsg_type == IP_PKTINFO) {
                        in_pktinfo info{};
                        std::memcpy(&info, CMSG_DATA(c), sizeof info);
                        to = ntohl(info.ipi_addr.s_addr);
                    } else if (c->cmsg_level == SOL_SOCKET && c->cmsg_type == SO_RXQ_OVFL) {
                        std::uint32_t d = 0;
                        std::memcpy(&d, CMSG_DATA(c), sizeof d);
                        dropped_ = std::max<std::uint32_t>(dropped_, d);
                    }
                }
                if (to < kFirst || to > kLast || !answers(to, arrived)) continue;
                const auto packet = tw::MessagePacket::parse(
                    std::span<const std::uint8_t>(data[i].data(), msgs[i].msg_len));
                answer(to, packet);
            }
        }
    }

    // "Delivered", from the workstation's own address.
    void answer(std::uint32_t from, const tw::MessagePacket& packet) {
        tw::ReportPacket r;
        r.clientName = u"WORKSTATION";
        r.msgRootId = packet.msgRootId;
        r.msgGuid = packet.msgGuid;
        r.kind = tw::ReportKind::Delivered;
        auto bytes = r.serialize();
        iovec iov{bytes.data(), bytes.size()};
        alignas(cmsghdr) std::array<char, CMSG_SPACE(sizeof(in_pktinfo))> control{};
        msghdr m{};
        m.msg_name = &report_;
        m.msg_namelen = sizeof report_;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control.data();
        m.msg_controllen = control.size();
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        info.ipi_spec_dst.s_addr = htonl(from);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        if (::sendmsg(fd_, &m, 0) > 0) ++answered_;
    }

    int fd_ = -1;
    sockaddr_in report_{};
    std::vector<Trial> trials_;
    std::atomic<bool> stop_{false};
    std::atomic<std::uint32_t> dropped_{0};
    std::atomic<std::uint64_t> received_{0}, answered_{0};
    std::thread thread_;
};

// Runs the event loop (the engine's own thread, as the window's in the program) until `done`
// holds or `timeout` passes; false on the timeout.
template <class Pred>
bool runUntil(Pred done, std::chrono::milliseconds timeout) {
    if (done()) return true;
    const auto end = Clock::now() + timeout;
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done() || Clock::now() > end) loop.quit();
    });
    // Seldom, so that the benchmark's own wake-ups hardly count in the server's CPU.
    poll.start(100);
    loop.exec();
    return done();
}

struct Cpu {
    double process = 0, workstations = 0;
    double server() const { return process - workstations; }
};

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    int scaledRounds = 20, minutes = 1;
    std::size_t trialCount = 6;
    for (int i = 1; i < argc; i += 2) {
        std::string_view flag = argv[i];
        const int value = i + 1 < argc ? std::max(1, std::atoi(argv[i + 1])) : 0;
        if (value == 0) flag = {};
        if (flag == "--rounds")
            scaledRounds = value;
        else if (flag == "--minutes")
            minutes = value;
        else if (flag == "--trials")
            trialCount = static_cast<std::size_t>(value);
        else {
            std::printf("usage: %s [--rounds N] [--minutes M] [--trials K]\n", argv[0]);
            return 2;
        }
    }

    Workstations ws(trialCount);
    const int reportPort = freeReportPort(0);
    const int clientPort = reportPort ? ws.open(reportPort) : 0;
    if (clientPort == 0) {
        std::printf("no free ports\n");
        return 1;
    }

    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("tellwick-keep-trying-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "clients.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
                           "    <list name=\"Net\">127.0.0.1-127.1.1.254</list>\n</root>\n";

    ServerSettings settings;
    ServerContext ctx;
    InterfaceTexts texts;
    texts.setLanguage(QStringLiteral("EN"), reportPort, nullptr);
    ctx.settings = &settings;
    ctx.hostName = QStringLiteral("BENCH");
    {
        std::lock_guard lock(ctx.clientsLock);
        const auto r = loadClientsDatabase(file, ctx.tree.records(), nullptr, texts);
        if (r.status != LoadResult::Status::Loaded) {
            std::printf("cannot load %s\n", file.string().c_str());
            return 1;
        }
        ctx.tree.rebuildIndex();
        for (auto& rec : ctx.tree.records()) rec.checkMark = CheckMark::Checked;
    }
    ServerConfig cfg = settings.snapshot();
    cfg.clientPort = clientPort;
    cfg.reportPort = reportPort;
    cfg.transport = MailingTransport::Udp;
    cfg.broadcast = false;
    cfg.waitTime = 5;
    cfg.waitUnit = TimeUnit::Seconds;
    settings.replace(cfg);

    HistoryStore::Options options;
    options.database = dir / "history.sqlite";
    options.olderHistory = dir / "mailings.jsonl";
    HistoryStore store(options);

    std::atomic<int> rounds{0};
    std::atomic<std::size_t> lastRoundSent{0};
    ServerEngine engine(ctx, texts);
    ServerEngine::Timing timing;
    timing.repeatEvery = std::chrono::milliseconds(1000);
    engine.setTiming(timing);
    engine.setHistory(&store);
    engine.setWorkerTap([&](const tw::server::engine::WorkerEvent& e) {
        if (const auto* r = std::get_if<tw::server::engine::RoundEnded>(&e)) {
            lastRoundSent = r->sent;
            ++rounds;
        }
    });
    if (!engine.startListener()) {
        std::printf("the engine cannot listen on port %d\n", reportPort);
        return 1;
    }
    ws.start();
    double load[3] = {0, 0, 0};
    ::getloadavg(load, 3);
    std::printf("load average at start: %.2f %.2f %.2f (%u cores)\n", load[0], load[1], load[2],
                std::thread::hardware_concurrency());

    // The pass, then repeats every second until the server has heard every answering client
    // (reports the kernel dropped in the burst are answered again at the next round).
    const auto sent = Clock::now();
    engine.sendRequest(QStringLiteral("keep-trying benchmark"), KeepTrying::forMinutes(60));
    const auto settled = [&] {
        const auto p = engine.mailingProgress();
        return p && p->ended && p->trying && p->pending == kSilent;
    };
    if (!runUntil(settled, std::chrono::seconds(120))) {
        const auto p = engine.mailingProgress();
        std::printf("the mailing did not settle at %d pending: %d pending after 120 s\n", kSilent,
                    p ? p->pending : -1);
        engine.shutdown();
        fs::remove_all(dir);
        return 1;
    }
    std::printf(
        "mailing to %d clients, %d of them silent, trying for 60 min: settled after %.1f s "
        "and %d rounds\n",
        kClients, kSilent, secondsSince(sent), rounds.load());

    const auto cpuNow = [&] { return Cpu{processCpu(), ws.cpu()}; };
    const auto roundEnds = [&](int target, std::chrono::seconds timeout) {
        return runUntil([&] { return rounds >= target; }, timeout);
    };

    // 1. Rounds at a one-second cadence, measured from the end of one to the end of another.
    roundEnds(rounds + 1, std::chrono::seconds(30));
    Cpu c0 = cpuNow();
    auto t0 = Clock::now();
    int r0 = rounds;
    if (!roundEnds(r0 + scaledRounds, std::chrono::seconds(20 + 3 * scaledRounds))) {
        std::printf("the rounds stopped coming\n");
        engine.shutdown();
        fs::remove_all(dir);
        return 1;
    }
    Cpu c1 = cpuNow();
    const double perRound = (c1.server() - c0.server()) / scaledRounds;
    std::printf(
        "scaled: %d rounds at a 1 s cadence in %.1f s, %zu packets a round: server CPU %.1f ms a "
        "round (workstations' side %.1f ms, taken off)\n"
        "  => %.0f ms of CPU per minute at the real 30 s cadence (2 rounds a minute), %.2f %% of "
        "one core\n",
        scaledRounds, secondsSince(t0), lastRoundSent.load(), perRound * 1000,
        (c1.workstations - c0.workstations) / scaledRounds * 1000, 2 * perRound * 1000,
        2 * perRound / 60 * 100);

    // 2. The real cadence: CPU over whole round periods, and silent clients started at random
    // moments of them.
    timing.repeatEvery = std::chrono::milliseconds(30000);
    engine.setTiming(timing);
    roundEnds(rounds + 1, std::chrono::seconds(30));
    c0 = cpuNow();
    t0 = Clock::now();
    r0 = rounds;
    std::mt19937 random(static_cast<unsigned>(::getpid()) * 31u);
    const int span = minutes * 60000 - 2000;  // started before the period's last round
    for (std::size_t i = 0; i < trialCount; ++i)
        QTimer::singleShot(static_cast<int>(random() % static_cast<unsigned>(span)), &app,
                           [&ws, i] { ws.startClient(i); });
    if (!roundEnds(r0 + 2 * minutes, std::chrono::seconds(minutes * 60 + 40))) {
        std::printf("the rounds stopped coming\n");
        engine.shutdown();
        fs::remove_all(dir);
        return 1;
    }
    c1 = cpuNow();
    const double wall = secondsSince(t0);
    const double server = c1.server() - c0.server();
    std::printf(
        "real: %d round periods at the 30 s cadence, %.1f s of wall time: server CPU %.0f ms "
        "(%.0f ms per minute, %.2f %% of one core; workstations' side %.0f ms, taken off)\n",
        2 * minutes, wall, server * 1000, server / minutes * 1000, server / wall * 100,
        (c1.workstations - c0.workstations) * 1000);

    const auto& trials = ws.trials();
    runUntil(
        [&] {
            return std::all_of(trials.begin(), trials.end(),
                               [](const auto& t) { return t.shownNs != 0; });
        },
        std::chrono::seconds(70));
    std::vector<double> waits;
    for (const auto& t : trials) {
        in_addr a{htonl(t.address)};
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &a, text, sizeof text);
        if (t.shownNs == 0) {
            std::printf("  silent client %s started: its packet never came\n", text);
            continue;
        }
        const double s = static_cast<double>(t.shownNs - t.startedNs) / 1e9;
        waits.push_back(s);
        std::printf("  silent client %s started at +%.1f s: its window after %.1f s\n", text,
                    static_cast<double>(t.startedNs - nsOf(t0)) / 1e9, s);
    }
    if (!waits.empty())
        std::printf(
            "silent client's start to its window (its packet's arrival): %zu of %zu shown, median "
            "%.1f s, "
            "longest %.1f s (target within 60 s)\n",
            waits.size(), trials.size(), median(waits),
            *std::max_element(waits.begin(), waits.end()));
    ::getloadavg(load, 3);
    std::printf(
        "workstations' side: %llu packets heard, %llu answered, %u dropped by the kernel; "
        "load average at the end: %.2f %.2f %.2f\n",
        static_cast<unsigned long long>(ws.received()),
        static_cast<unsigned long long>(ws.answered()), ws.dropped(), load[0], load[1], load[2]);
    engine.shutdown();
    fs::remove_all(dir);
    return 0;
}
