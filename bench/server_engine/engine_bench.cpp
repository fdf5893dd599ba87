// The engine's two speed figures, printed:
//  1. matching a burst of 65,024 delivery reports against a 65,024-client database, through
//     the listener's own handling path (target: under 1 s), by GUID and by address;
//  2. a UDP mailing pass to 65,024 clients on loopback addresses 127.0.x.y (target: under
//     2 s), from the send request until the pass has ended.
//  3. beside them their anchors: a plain loop of sendto() to the same addresses, a plain
//     unordered_map built from the records and looked up by each report's RootId+GUID;
//  4. the real listener on a real port, 65,024 reports sent to it from the clients' own
//     addresses as fast as a plain loop sends, and spread over the time of a pass: reports
//     lost with the buffer the package allows and with the system's stock default;
//  5. the keyed listener while 100,000 forged reports come from one address and 20 genuine
//     ones from others: how many of the 20 count;
//  6. a new-clients scan of the whole engine to the broadcast address 127.255.255.255: 20,000
//     workstations at their own addresses answer its probe within 0.8 s (and as fast as a
//     loop sends); how many the written clients.xml lists, with the buffer asked and with the
//     system's stock default.
// With --tcp-pass FILE PORT it times one TCP pass over FILE instead (see tcp_dead_clients.sh);
// with --scan it runs only part 6.
// The database is one list of the range 127.0.0.1-127.1.1.254 (65,024 addresses; the range
// never produces an octet 255).
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <span>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "bench/bench_timing.h"
#include "common/net_async.h"
#include "common/text.h"
#include "server/engine/engine.h"
#include "server/engine/engine_core.h"
#include "server/engine/report_listener.h"

using namespace tw::server;
using tw::bench::Clock;
using tw::bench::median;
using tw::bench::msSince;

namespace {

// A port nobody listens on: the datagrams of the pass are dropped by the system.
int unusedPort() {
    for (int port = 40000; port < 60000; port += 7) {
        tw::net::PacketReceiver probe(tw::kReportPacketSize);
        if (probe.open(port)) return port;
    }
    return 40001;
}

struct Setup {
    ServerSettings settings;
    ServerContext ctx;
    InterfaceTexts texts;
    explicit Setup(const std::filesystem::path& file) {
        texts.setLanguage(QStringLiteral("EN"), 47128, nullptr);
        ctx.settings = &settings;
        ctx.hostName = QStringLiteral("BENCH");
        const auto r = loadClientsDatabase(file, ctx.tree.records(), nullptr, texts);
        if (r.status != LoadResult::Status::Loaded) std::abort();
        ctx.tree.rebuildIndex();
    }
};

// What a unicast mailing leaves in each record, and each client's delivery report (with a
// MAC under `office` when given).
std::vector<tw::net::Received> mailingReports(ClientsList& list,
                                              const std::optional<tw::auth::Key>& office = {}) {
    std::vector<tw::net::Received> out;
    out.reserve(list.size());
    for (std::size_t i = 0; i < list.size(); ++i) {
        auto& r = list[i];
        if (r.folder) continue;
        r.messageId = QStringLiteral("333333333");
        r.messageGuid = QStringLiteral("%1-0000-4000-8000-000000000000")
                            .arg(i, 8, 16, QLatin1Char('0'))
                            .toUpper();
        tw::ReportPacket p;
        p.clientName = u"PC";
        p.msgRootId = r.messageId.toStdU16String();
        p.msgGuid = r.messageGuid.toStdU16String();
        p.kind = tw::ReportKind::Delivered;
        const auto bytes = p.serialize();
        std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
        if (office) data = tw::auth::mac(data, *office, tw::auth::nowMs());
        out.push_back({tw::Transport::Udp, r.address.toStdString(), std::move(data)});
    }
    return out;
}

double matchBurst(const std::filesystem::path& file, bool broadcast, std::size_t& matched) {
    Setup s(file);
    // The listener's news piles up unheard: nobody runs an event loop here.
    engine::EventChannel events([](engine::WorkerEvent&) {});
    engine::Core core(s.ctx, events);
    s.settings.setBroadcast(broadcast, s.settings.snapshot().broadcastAddress);
    auto& list = s.ctx.tree.records();
    const auto burst = mailingReports(list);
    engine::ReportListener listener(core);
    const auto t0 = Clock::now();
    for (std::size_t from = 0; from < burst.size(); from += 1024) {  // as the listener takes them
        std::vector<tw::net::Received> batch(
            burst.begin() + static_cast<long>(from),
            burst.begin() + static_cast<long>(std::min(burst.size(), from + 1024)));
        listener.handle(batch);
    }
    const double ms = msSince(t0);
    matched =
        static_cast<std::size_t>(std::count_if(list.begin(), list.end(), [](const ClientRecord& r) {
            return !r.folder && r.deliveryState == DeliveryState::Delivered;
        }));
    return ms;
}

// The anchor of the pass: one socket, a plain loop of sendto() of a message-sized datagram to
// every address of the database, to the same unused port.
double plainSendto(const std::filesystem::path& file) {
    Setup s(file);
    const int port = unusedPort();
    std::vector<sockaddr_in> to;
    for (const auto& r : s.ctx.tree.records()) {
        if (r.folder) continue;
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        ::inet_pton(AF_INET, r.address.toStdString().c_str(), &a.sin_addr);
        to.push_back(a);
    }
    std::vector<std::uint8_t> packet(tw::kMessagePacketSize, 0x41);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    const auto t0 = Clock::now();
    for (const auto& a : to)
        (void)::sendto(fd, packet.data(), packet.size(), 0, reinterpret_cast<const sockaddr*>(&a),
                       sizeof a);
    const double ms = msSince(t0);
    ::close(fd);
    return ms;
}

// The anchor of matching: a plain hash map from RootId + newline + GUID to the record, built
// from the records, then one look-up per report read from its bytes.
double plainMapMatch(const std::filesystem::path& file, std::size_t& found) {
    Setup s(file);
    auto& list = s.ctx.tree.records();
    const auto burst = mailingReports(list);
    const auto t0 = Clock::now();
    std::unordered_map<std::string, std::size_t> index;
    for (std::size_t i = 0; i < list.size(); ++i)
        if (!list[i].folder)
            index.emplace(
                list[i].messageId.toStdString() + "\n" + list[i].messageGuid.toStdString(), i);
    found = 0;
    for (const auto& r : burst) {
        const auto p = tw::ReportPacket::parse(r.data);
        const auto it = index.find(QString::fromStdU16String(p.msgRootId).toStdString() + "\n" +
                                   QString::fromStdU16String(p.msgGuid).toStdString());
        if (it != index.end()) {
            list[it->second].deliveryState = DeliveryState::Delivered;
            ++found;
        }
    }
    return msSince(t0);
}

// Sends each report from its own address (IP_PKTINFO picks the source of one unbound socket,
// as 127.x addresses are all this machine's): as fast as the loop goes, or spread evenly over
// `spreadMs` (the time a pass takes to send as many packets).
void sendFromOwnAddresses(const std::vector<tw::net::Received>& reports, int port,
                          double spreadMs = 0) {
    const auto t0 = Clock::now();
    std::size_t n = 0;
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (const auto& r : reports) {
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(in_pktinfo))] = {};
        iovec iov{const_cast<std::uint8_t*>(r.data.data()), r.data.size()};
        msghdr m{};
        m.msg_name = &to;
        m.msg_namelen = sizeof to;
        m.msg_iov = &iov;
        m.msg_iovlen = 1;
        m.msg_control = control;
        m.msg_controllen = sizeof control;
        cmsghdr* c = CMSG_FIRSTHDR(&m);
        c->cmsg_level = IPPROTO_IP;
        c->cmsg_type = IP_PKTINFO;
        c->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
        in_pktinfo info{};
        ::inet_pton(AF_INET, r.peerAddress.c_str(), &info.ipi_spec_dst);
        std::memcpy(CMSG_DATA(c), &info, sizeof info);
        (void)::sendmsg(fd, &m, 0);
        // In steps of 256: ahead of the even schedule, wait for it.
        if (spreadMs > 0 && ++n % 256 == 0) {
            const double due =
                spreadMs * static_cast<double>(n) / static_cast<double>(reports.size());
            while (msSince(t0) < due) std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
    }
    ::close(fd);
}

std::size_t deliveredCount(ServerContext& ctx) {
    std::lock_guard lock(ctx.clientsLock);
    return static_cast<std::size_t>(std::count_if(
        ctx.tree.records().begin(), ctx.tree.records().end(), [](const ClientRecord& r) {
            return !r.folder && r.deliveryState == DeliveryState::Delivered;
        }));
}

// Waits until `count()` reaches `all` or has not grown for half a second.
template <class Count>
std::size_t settle(Count count, std::size_t all) {
    std::size_t last = count();
    auto quietSince = Clock::now();
    while (last < all && msSince(quietSince) < 500) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        const std::size_t now = count();
        if (now != last) quietSince = Clock::now();
        last = now;
    }
    return last;
}

// The real listener on a real port with a receive buffer of `buffer` bytes asked for: the
// reports of a mailing to the whole database arrive at a plain loop's rate. Returns how many
// were lost; the buffer granted comes back in `granted`.
std::size_t listenerBurst(const std::filesystem::path& file, int buffer, int& granted,
                          double spreadMs) {
    Setup s(file);
    engine::EventChannel events([](engine::WorkerEvent&) {});
    engine::Core core(s.ctx, events);
    const auto reports = mailingReports(s.ctx.tree.records());
    engine::ReportListener listener(core);
    engine::ReportListener::Options options;
    options.receiveBuffer = buffer;
    const int port = unusedPort();
    if (!listener.open(port, options)) std::abort();
    granted = listener.receiveBufferBytes();
    listener.start();
    sendFromOwnAddresses(reports, port, spreadMs);
    const std::size_t counted = settle([&] { return deliveredCount(s.ctx); }, reports.size());
    listener.stop();
    return reports.size() - counted;
}

// The keyed listener: `forged` reports with a good trailer's form and a wrong MAC from one
// address, 20 genuine ones from 20 others sent in their midst. Returns how many of the 20
// counted.
std::size_t listenerFlood(const std::filesystem::path& file, const tw::auth::Key& office,
                          std::size_t forged) {
    Setup s(file);
    s.ctx.keys.office = office;
    engine::EventChannel events([](engine::WorkerEvent&) {});
    engine::Core core(s.ctx, events);
    auto all = mailingReports(s.ctx.tree.records(), office);
    std::vector<tw::net::Received> genuine(all.begin() + 1000, all.begin() + 1020);
    tw::auth::Key wrong = office;
    wrong.bytes[0] ^= 1;
    std::vector<tw::net::Received> flood;
    flood.reserve(forged);
    tw::ReportPacket p;
    p.msgRootId = u"333333333";
    p.msgGuid = u"00000000-0000-4000-8000-000000000000";
    p.kind = tw::ReportKind::Confirmed;
    const auto record = p.serialize();
    for (std::size_t i = 0; i < forged; ++i)
        flood.push_back({tw::Transport::Udp, "127.0.0.1",
                         tw::auth::mac({record.begin(), record.end()}, wrong, tw::auth::nowMs())});
    engine::ReportListener listener(core);
    const int port = unusedPort();
    if (!listener.open(port, engine::ReportListener::Options{})) std::abort();
    listener.start();
    const std::vector<tw::net::Received> firstHalf(flood.begin(),
                                                   flood.begin() + static_cast<long>(forged / 2));
    const std::vector<tw::net::Received> secondHalf(flood.begin() + static_cast<long>(forged / 2),
                                                    flood.end());
    const auto t0 = Clock::now();
    sendFromOwnAddresses(firstHalf, port);
    sendFromOwnAddresses(genuine, port);
    sendFromOwnAddresses(secondHalf, port);
    const double sendMs = msSince(t0);
    const std::size_t counted = settle([&] { return deliveredCount(s.ctx); }, genuine.size());
    listener.stop();
    std::printf("  (flood of %zu sent in %.0f ms)\n", forged, sendMs);
    return counted;
}

// The stand-in for an office of workstations: one socket on the client port of every local
// address hears the scan's probe, and `answers` workstations 127.0.0.1, 127.0.0.2, ... (254 to
// a third octet, never an octet 0 or 255) each answer it with "I am here" from their own
// address, spread over `spreadMs` (0: as fast as the loop goes).
class AnsweringOffice {
public:
    AnsweringOffice(int serverPort, std::size_t answers, double spreadMs)
        : serverPort_(serverPort), answers_(answers), spreadMs_(spreadMs) {
        fd_ = ::socket(AF_INET, SOCK_DGRAM, 0);
        sockaddr_in any{};
        any.sin_family = AF_INET;
        any.sin_addr.s_addr = htonl(INADDR_ANY);
        socklen_t size = sizeof any;
        if (::bind(fd_, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0 ||
            ::getsockname(fd_, reinterpret_cast<sockaddr*>(&any), &size) != 0)
            std::abort();
        port_ = ntohs(any.sin_port);
        timeval wait{0, 100000};  // so that the thread sees the end of the run
        ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        thread_ = std::thread([this] { run(); });
    }
    ~AnsweringOffice() {
        quit_ = true;
        thread_.join();
        ::close(fd_);
    }
    int port() const { return port_; }
    // Whether the probe came, and how long the answers took to send.
    bool probed() const { return probed_; }
    double sendMs() const { return sendMs_; }

private:
    void run() {
        std::vector<std::uint8_t> buffer(64 * 1024);
        while (!quit_) {
            const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) continue;
            const auto probe = tw::MessagePacket::parse(
                std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
            if (!(probe.systemMessage & tw::kSysClientDiscover) || probed_) continue;
            std::vector<tw::net::Received> reports;
            reports.reserve(answers_);
            for (std::size_t i = 0; i < answers_; ++i) {
                const std::string address =
                    "127.0." + std::to_string(i / 254) + "." + std::to_string(i % 254 + 1);
                tw::ReportPacket r;
                r.clientName = tw::utf8ToUtf16("PC-" + std::to_string(i));
                r.clientFqdn = tw::utf8ToUtf16("PC-" + std::to_string(i) + ".OFFICE.TEST");
                r.msgRootId = probe.msgRootId;
                r.msgGuid = probe.msgGuid;
                r.kind = tw::ReportKind::IAmHere;
                const auto bytes = r.serialize();
                reports.push_back({tw::Transport::Udp, address, {bytes.begin(), bytes.end()}});
            }
            const auto t0 = Clock::now();
            sendFromOwnAddresses(reports, serverPort_, spreadMs_);
            sendMs_ = msSince(t0);
            probed_ = true;
        }
    }

    int serverPort_;
    std::size_t answers_;
    double spreadMs_;
    int fd_ = -1;
    int port_ = 0;
    std::atomic<bool> quit_{false}, probed_{false};
    std::atomic<double> sendMs_{0};
    std::thread thread_;
};

// Datagrams the system dropped for want of room in a receive buffer, machine-wide (Linux's
// Udp RcvbufErrors); -1 when it cannot say. Nothing else here receives UDP during a scan, so
// the difference over a run is the listener's.
long long udpBufferDrops() {
    std::ifstream in("/proc/net/snmp");
    std::string names, values;
    while (std::getline(in, names) && std::getline(in, values)) {
        if (names.rfind("Udp: ", 0) != 0) continue;
        std::istringstream n(names), v(values);
        std::string name, value;
        while (n >> name && v >> value)
            if (name == "RcvbufErrors") return std::stoll(value);
    }
    return -1;
}

struct ScanOutcome {
    bool probed = false;       // the workstations heard the probe
    bool ended = false;        // the engine reloaded the list from the scan's file
    std::size_t keys = 0;      // <key> elements in the written clients.xml
    std::size_t distinct = 0;  // of them with an address of their own
    double sendMs = 0;
    long long bufferDrops = -1;  // of the system, over the scan
};

// A new-clients scan of the real engine, its listener asking for a buffer of `buffer` bytes
// and its countdown 2 s (the shortest that outlasts 0.8 s of answers with room to spare); the
// answers come from an AnsweringOffice. The outcome is read from the file the collector wrote.
ScanOutcome scanAnswers(const std::filesystem::path& dir, int buffer, std::size_t answers,
                        double spreadMs) {
    namespace fs = std::filesystem;
    fs::create_directories(dir);
    const fs::path file = dir / "clients.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
                           "    <group name=\"Old\">\n"
                           "        <key name=\"OLD\">127.0.0.1</key>\n"
                           "    </group>\n</root>\n";
    Setup s(file);
    ServerConfig cfg = s.settings.snapshot();
    cfg.reportPort = unusedPort();
    AnsweringOffice office(cfg.reportPort, answers, spreadMs);
    cfg.clientPort = office.port();
    cfg.broadcastAddress = QStringLiteral("127.255.255.255");
    cfg.clientsFile = QString::fromStdString(file.string());
    cfg.scanCaption = ScanField::NetbiosName;
    cfg.scanAddress = ScanField::Address;
    s.settings.replace(cfg);
    ServerEngine engine(s.ctx, s.texts);
    ServerEngine::Timing timing;
    timing.scannerSeconds = 2;
    timing.receiveBuffer = buffer;
    engine.setTiming(timing);
    bool reloaded = false;
    QObject::connect(&engine, &ServerEngine::clientsReloaded, &engine, [&] { reloaded = true; });
    if (!engine.startListener()) std::abort();
    const long long dropsBefore = udpBufferDrops();
    engine.startNewClientsScan();
    const auto t0 = Clock::now();
    while (!reloaded && msSince(t0) < 20000) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    engine.shutdown();
    ScanOutcome out;
    if (dropsBefore >= 0) out.bufferDrops = udpBufferDrops() - dropsBefore;
    out.probed = office.probed();
    out.ended = reloaded;
    out.sendMs = office.sendMs();
    std::ifstream in(file);
    std::unordered_set<std::string> seen;
    for (std::string line; std::getline(in, line);) {
        const auto open = line.find("<key ");
        if (open == std::string::npos) continue;
        ++out.keys;
        const auto from = line.find('>', open);
        const auto to = line.find("</key>", from);
        if (from != std::string::npos && to != std::string::npos)
            seen.insert(line.substr(from + 1, to - from - 1));
    }
    out.distinct = seen.size();
    fs::remove_all(dir);
    return out;
}

// Part 6, three rounds for each buffer and each rate.
void scanRows(const std::filesystem::path& dir) {
    constexpr std::size_t kAnswers = 20000;
    if (std::ifstream load("/proc/loadavg"); load) {
        std::string one, five;
        load >> one >> five;
        std::printf("scan rows: load average %s (1 min), %s (5 min) on %u cores\n", one.c_str(),
                    five.c_str(), std::thread::hardware_concurrency());
    }
    int round = 0;
    for (const double spreadMs : {800.0, 0.0})
        for (const int buffer : {tw::net::PacketReceiver::kReceiveBufferBytes, 212992}) {
            // What the system grants such an ask, as the engine's receiver asks it.
            int granted = 0;
            {
                tw::net::PacketReceiver probe(tw::kReportPacketSize, std::chrono::seconds(2),
                                              buffer);
                if (probe.open(unusedPort())) granted = probe.receiveBufferBytes();
            }
            std::vector<double> recorded;
            std::size_t distinctMin = kAnswers;
            double sendMs = 0;
            long long drops = 0;
            bool allEnded = true;
            for (int run = 0; run < 3; ++run) {
                const ScanOutcome o = scanAnswers(dir / ("scan-" + std::to_string(round++)), buffer,
                                                  kAnswers, spreadMs);
                allEnded = allEnded && o.ended && o.probed;
                recorded.push_back(static_cast<double>(o.keys));
                distinctMin = std::min(distinctMin, o.distinct);
                sendMs = std::max(sendMs, o.sendMs);
                drops = o.bufferDrops < 0 || drops < 0 ? -1 : drops + o.bufferDrops;
            }
            std::printf(
                "scan, 20000 presence answers from their own addresses %s (sent in at most "
                "%.0f ms), buffer asked %d, granted %d bytes: recorded median %.0f of 20000 "
                "(min %.0f, max %.0f; fewest distinct addresses %zu; target 20000); the system "
                "dropped %lld for want of buffer in the three%s\n",
                spreadMs > 0 ? "within 0.8 s" : "at a plain loop's rate", sendMs, buffer, granted,
                median(recorded), *std::min_element(recorded.begin(), recorded.end()),
                *std::max_element(recorded.begin(), recorded.end()), distinctMin, drops,
                allEnded ? "" : " [a probe went unheard or a scan did not end]");
            std::fflush(stdout);
        }
}

// With `signing`: `prepared` lets the signer make its nonce points first, as it does while
// the operator writes the text; without, the pass starts at once.
double udpPass(const std::filesystem::path& file, std::size_t& sentTo,
               const std::optional<tw::auth::Key>& signing = std::nullopt, bool prepared = false) {
    Setup s(file);
    s.ctx.keys.signing = signing;
    ServerConfig cfg = s.settings.snapshot();
    cfg.clientPort = unusedPort();
    cfg.transport = MailingTransport::Udp;
    s.settings.replace(cfg);
    for (auto& r : s.ctx.tree.records()) r.checkMark = CheckMark::Checked;
    ServerEngine engine(s.ctx, s.texts);
    while (prepared && !engine.signingReserveFull())
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const auto t0 = Clock::now();
    engine.sendRequest(QStringLiteral("benchmark"));
    // The engine hears of the pass's end through its event loop, as in the program.
    while (engine.sending()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    const double ms = msSince(t0);
    sentTo = static_cast<std::size_t>(
        std::count_if(s.ctx.tree.records().begin(), s.ctx.tree.records().end(),
                      [](const ClientRecord& r) { return !r.folder && !r.messageGuid.isEmpty(); }));
    return ms;
}

// One TCP mailing pass over the database in `file` to `port` (the clients are set up by
// bench/server_engine/tcp_dead_clients.sh); prints the pass time and the outcome.
int tcpPass(const std::filesystem::path& file, int port) {
    Setup s(file);
    ServerConfig cfg = s.settings.snapshot();
    cfg.clientPort = port;
    cfg.transport = MailingTransport::Tcp;
    s.settings.replace(cfg);
    for (auto& r : s.ctx.tree.records()) r.checkMark = CheckMark::Checked;
    ServerEngine engine(s.ctx, s.texts);
    const auto t0 = Clock::now();
    engine.sendRequest(QStringLiteral("benchmark"));
    while (engine.sending()) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    const double ms = msSince(t0);
    std::size_t clients = 0, failed = 0;
    for (const auto& r : s.ctx.tree.records()) {
        if (r.folder) continue;
        ++clients;
        failed += r.deliveryState == DeliveryState::NotDelivered;
    }
    std::printf("TCP mailing pass: %zu clients, %zu connected, %zu not reached, %.0f ms\n", clients,
                clients - failed, failed, ms);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::string_view(argv[1]) == "--tcp-pass")
        return tcpPass(argv[2], std::atoi(argv[3]));
    namespace fs = std::filesystem;
    const fs::path dir =
        fs::temp_directory_path() / ("tellwick-engine-bench-" + std::to_string(::getpid()));
    fs::create_directories(dir);
    const fs::path file = dir / "clients.xml";
    std::ofstream(file) << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
                           "    <list name=\"Net\">127.0.0.1-127.1.1.254</list>\n</root>\n";
    if (argc == 2 && std::string_view(argv[1]) == "--scan") {
        scanRows(dir);
        fs::remove_all(dir);
        return 0;
    }

    // A key of the operator's for the signed pass.
    fs::create_directories(dir / "keys");
    if (const std::string e = tw::auth::generateKeys(dir / "keys"); !e.empty()) {
        std::printf("cannot make keys: %s\n", e.c_str());
        return 1;
    }
    const auto key =
        tw::auth::readKeyFile(dir / "keys" / "operator.key", tw::auth::KeyKind::OperatorSecret).key;

    std::vector<double> guid, address, pass, signedPass, coldPass, plainPass, plainMap;
    std::size_t matchedGuid = 0, matchedAddress = 0, sent = 0, sentSigned = 0, sentCold = 0,
                foundPlain = 0;
    for (int run = 0; run < 5; ++run) {
        guid.push_back(matchBurst(file, false, matchedGuid));
        plainMap.push_back(plainMapMatch(file, foundPlain));
        address.push_back(matchBurst(file, true, matchedAddress));
        pass.push_back(udpPass(file, sent));
        plainPass.push_back(plainSendto(file));
        signedPass.push_back(udpPass(file, sentSigned, key, true));
        coldPass.push_back(udpPass(file, sentCold, key, false));
    }
    std::printf(
        "match burst, by RootId+GUID: %zu of 65024 reports matched, median %.1f ms (target < 1000 "
        "ms)\n",
        matchedGuid, median(guid));
    std::printf(
        "  anchor: a plain unordered_map, built and looked up: %zu found, median %.1f ms "
        "(the listener %.2fx; target at most 2x)\n",
        foundPlain, median(plainMap), median(guid) / median(plainMap));
    std::printf(
        "match burst, by IP address:  %zu of 65024 reports matched, median %.1f ms (target < 1000 "
        "ms)\n",
        matchedAddress, median(address));
    std::printf(
        "UDP mailing pass:            %zu of 65024 clients sent to, median %.1f ms (target < 2000 "
        "ms)\n",
        sent, median(pass));
    std::printf(
        "  anchor: a plain loop of sendto() to the same addresses: median %.1f ms "
        "(the pass %.2fx; target at most 1.3x)\n",
        median(plainPass), median(pass) / median(plainPass));
    std::printf(
        "UDP mailing pass, signed:    %zu of 65024 clients sent to, median %.1f ms, %.2fx the "
        "unsigned pass (target at most 1.5x)\n",
        sentSigned, median(signedPass), median(signedPass) / median(pass));
    std::printf(
        "  the same at once after start-up, no nonce point made yet: %zu sent to, median %.1f ms, "
        "%.2fx\n",
        sentCold, median(coldPass), median(coldPass) / median(pass));

    // The real listener: lost reports of a burst, with the buffer asked for and with the
    // system's stock default (212,992 bytes), three rounds each.
    // Once as fast as a plain loop sends, once at the rate of this run's median pass.
    for (const double spreadMs : {0.0, median(pass)})
        for (const int buffer : {tw::net::PacketReceiver::kReceiveBufferBytes, 212992}) {
            std::vector<double> lost;
            int granted = 0;
            for (int run = 0; run < 3; ++run)
                lost.push_back(static_cast<double>(listenerBurst(file, buffer, granted, spreadMs)));
            std::printf(
                "listener, 65024 reports from their own addresses %s, buffer asked %d, granted "
                "%d bytes: lost median %.0f (min %.0f, max %.0f; target 0)\n",
                spreadMs > 0 ? "at the pass's rate" : "at a plain loop's rate", buffer, granted,
                median(lost), *std::min_element(lost.begin(), lost.end()),
                *std::max_element(lost.begin(), lost.end()));
        }
    const auto office =
        tw::auth::readKeyFile(dir / "keys" / "office.key", tw::auth::KeyKind::Office).key;
    for (int run = 0; run < 3; ++run) {
        const std::size_t counted = listenerFlood(file, *office, 100000);
        std::printf(
            "keyed listener, 100000 forged reports from one address, 20 genuine from "
            "others: %zu of 20 counted (target 20)\n",
            counted);
    }
    scanRows(dir);
    fs::remove_all(dir);
    const bool ok = median(guid) < 1000 && median(address) < 1000 && median(pass) < 2000 &&
                    matchedGuid == 65024 && matchedAddress == 65024 && sent == 65024;
    return ok ? 0 : 1;
}
