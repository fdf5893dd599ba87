// A keyed server over loopback: every packet it sends carries a signature that the operator's
// public key verifies, and with the office key a report without a valid MAC changes nothing.
#include <asio.hpp>
#include <atomic>
#include <future>
#include <set>
#include <variant>

#include "common/auth.h"
#include "common/net.h"
#include "tests/server_engine/engine_test_support.h"

using namespace tw::server;
using namespace tw::test;
namespace auth = tw::auth;

namespace {

struct Keys {
    auth::Key operatorSecret, operatorPublic, office;
};

Keys makeKeys(const TempDir& dir) {
    const auto folder = dir / "keys";
    std::filesystem::create_directory(folder);
    EXPECT_EQ(auth::generateKeys(folder), "");
    const auto read = [&](const char* name, auth::KeyKind kind) {
        auto r = auth::readKeyFile(folder / name, kind);
        EXPECT_TRUE(r.key) << r.error;
        return r.key.value_or(auth::Key{});
    };
    return {read("operator.key", auth::KeyKind::OperatorSecret),
            read("operator.pub", auth::KeyKind::OperatorPublic),
            read("office.key", auth::KeyKind::Office)};
}

int countOf(const std::string& text, const std::string& what) {
    int n = 0;
    for (auto p = text.find(what); p != std::string::npos; p = text.find(what, p + 1)) ++n;
    return n;
}

class SecurityTest : public EngineTest {
protected:
    Keys keys = makeKeys(dir);
    auth::ReplayGuard guard;  // one workstation's memory: no nonce may come twice
    std::set<std::vector<std::uint8_t>> noncePoints;  // R of every signature: never twice

    // Every packet `peer` has heard since `from`: it verifies under the public key and its
    // record is the one the server meant. Returns the records.
    std::vector<tw::MessagePacket> verifiedSince(const TestPeer& peer, std::size_t from) {
        std::vector<tw::MessagePacket> out;
        const auto got = peer.received();
        for (std::size_t i = from; i < got.size(); ++i) {
            const auto& data = got[i].data;
            EXPECT_EQ(data.size(),
                      tw::kMessagePacketSize + auth::kTrailerHead + auth::kSignatureBytes);
            EXPECT_EQ(auth::verify(data, tw::kMessagePacketSize, keys.operatorPublic, guard,
                                   auth::nowMs()),
                      auth::Verdict::Ok)
                << "packet " << i;
            const auto sig = data.end() - static_cast<long>(auth::kSignatureBytes);
            EXPECT_TRUE(noncePoints.emplace(sig, sig + 32).second)
                << "packet " << i << " reuses a signature nonce";
            out.push_back(tw::MessagePacket::parse(data));
        }
        return out;
    }
};

}  // namespace

TEST_F(SecurityTest, keyedServer_signsEveryPacketOfEveryKind) {
    // More clients than one signing batch, so that batches are signed while others go out,
    // and one batch left over at the end.
    writeFile(dir / "clients.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
              "<list name=\"Net\">127.0.1.1-127.0.1.14</list>\n</root>\n");
    {
        std::lock_guard lock(ctx.clientsLock);
        ASSERT_FALSE(
            loadClientsDatabase(dir / "clients.xml", ctx.tree.records(), nullptr, texts).failed());
        ctx.tree.rebuildIndex();
    }
    const std::size_t clients = 14;
    for (int i = 0; i < static_cast<int>(clients) + 2; ++i) check(i);
    ctx.keys.signing = keys.operatorSecret;
    TestPeer network(cfg.clientPort);
    ServerEngine::Timing timing;
    timing.scannerSeconds = 1;
    timing.signingBatch = 4;
    startEngine(timing);
    // While the operator writes, the signer makes a nonce point for every client; the passes
    // below sign with those, and the TCP pass after the reserve has been topped up again.
    ASSERT_TRUE(waitUntil([&] { return engine->signingReserveFull(); }));

    // UDP unicast: each client's packet has its own GUID and its own signature.
    engine->sendRequest(QStringLiteral("signed over UDP"));
    ASSERT_TRUE(network.waitForCount(clients));
    ASSERT_TRUE(waitUntil([&] { return statusSeen(QStringLiteral("Sending finished")); }));
    auto packets = verifiedSince(network, 0);
    ASSERT_EQ(packets.size(), clients);
    for (std::size_t i = 0; i < packets.size(); ++i) {
        EXPECT_EQ(packets[i].msgText, u"signed over UDP");
        // Sent in list order, so packet i is record i + 2's (root and list come first).
        EXPECT_EQ(packets[i].msgGuid, record(static_cast<int>(i) + 2).messageGuid.toStdU16String());
    }

    // The check probe takes the same road; TCP and the broadcast branch sign their packets too.
    statuses.clear();
    std::size_t seen = network.count();
    engine->startCheck(true);
    ASSERT_TRUE(network.waitForCount(seen + clients));
    ASSERT_TRUE(waitUntil([&] { return !engine->scanRunning() && statuses.size() >= 2; }));
    for (const auto& p : verifiedSince(network, seen)) EXPECT_EQ(p.systemMessage, 5);

    cfg.transport = MailingTransport::Tcp;
    settings.replace(cfg);
    statuses.clear();
    ASSERT_TRUE(waitUntil([&] { return engine->signingReserveFull(); }));
    seen = network.count();
    engine->sendRequest(QStringLiteral("signed over TCP"));
    ASSERT_TRUE(network.waitForCount(seen + clients, std::chrono::seconds(30)));
    for (const auto& p : verifiedSince(network, seen)) EXPECT_EQ(p.msgText, u"signed over TCP");

    ASSERT_TRUE(waitUntil([&] { return statusSeen(QStringLiteral("Sending finished")); }));
    cfg.broadcast = true;
    settings.replace(cfg);
    seen = network.count();
    engine->sendRequest(QStringLiteral("signed broadcast"));
    ASSERT_TRUE(network.waitForCount(seen + 1));
    const auto broadcast = verifiedSince(network, seen);
    ASSERT_EQ(broadcast.size(), 1u);
    EXPECT_EQ(broadcast[0].msgText, u"signed broadcast");
}

TEST_F(SecurityTest, stopWhileABatchIsSigned_sendsNothingMoreAndEndsThePass) {
    writeFile(dir / "clients.xml",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
              "<list name=\"Net\">127.0.2.1-127.0.2.200</list>\n</root>\n");
    {
        std::lock_guard lock(ctx.clientsLock);
        ASSERT_FALSE(
            loadClientsDatabase(dir / "clients.xml", ctx.tree.records(), nullptr, texts).failed());
        ctx.tree.rebuildIndex();
    }
    for (int i = 0; i < 202; ++i) check(i);
    ctx.keys.signing = keys.operatorSecret;
    TestPeer network(cfg.clientPort);
    ServerEngine::Timing timing;
    timing.signingBatch = 4;
    startEngine(timing);

    // The pass is held while it gives the ninth client its ids: the first batch has gone out,
    // the second is being signed. Stop comes exactly then.
    std::promise<void> released;
    const std::shared_future<void> release = released.get_future().share();
    std::atomic<bool> held{false};
    engine->setWorkerTap([&](const tw::server::engine::WorkerEvent& event) {
        const auto* progress = std::get_if<tw::server::engine::PassProgress>(&event);
        if (!progress || progress->number != 9) return;
        held = true;
        release.wait_for(std::chrono::seconds(30));
    });
    engine->sendRequest(QStringLiteral("stopped"));
    ASSERT_TRUE(waitUntil([&] { return held.load(); }));
    ASSERT_TRUE(network.waitForCount(4));
    engine->sendRequest(QStringLiteral("stopped"));  // the same button: Stop
    released.set_value();
    engine->shutdown();

    EXPECT_FALSE(statusSeen(QStringLiteral("Sending finished")));
    ASSERT_EQ(verifiedSince(network, 0).size(), 4u) << "only the batch signed before Stop";
}

TEST_F(SecurityTest, unkeyedServer_sendsTheBareRecord) {
    loadClients(kOffice);
    check(2);
    TestPeer network(cfg.clientPort);
    startEngine();
    engine->sendRequest(QStringLiteral("plain"));
    ASSERT_TRUE(network.waitForCount(1));
    EXPECT_EQ(network.received()[0].data.size(), tw::kMessagePacketSize);
}

TEST_F(SecurityTest, officeKey_forgedConfirmationsAreRejectedAndTheRealOneCounts) {
    loadClients(kOffice);
    {
        std::lock_guard lock(ctx.clientsLock);
        auto& r = ctx.tree.records()[3];  // PC-B, 127.0.0.3
        r.setMessageId(QStringLiteral("R"));
        r.setMessageGuid(QStringLiteral("G"));
    }
    ctx.keys.office = keys.office;
    ctx.keys.maxClockSkew = std::chrono::seconds(600);
    startEngine();

    tw::ReportPacket confirmed;
    confirmed.msgRootId = u"R";
    confirmed.msgGuid = u"G";
    confirmed.kind = tw::ReportKind::Confirmed;
    const auto record = confirmed.serialize();
    auth::Key wrong = keys.office;
    wrong.bytes[0] ^= 1;
    const auto real = auth::mac(record, keys.office, auth::nowMs());
    auto tampered = real;
    tampered[10] ^= 1;  // a byte of the client name under a valid MAC

    const auto sendRaw = [&](const std::vector<std::uint8_t>& bytes, tw::Transport t) {
        // From 127.0.0.1: in unicast mode the GUID, not the address, finds the record.
        ASSERT_TRUE(tw::net::sendBlock("127.0.0.1", cfg.reportPort, t, bytes));
    };
    const struct {
        const char* what;
        std::vector<std::uint8_t> bytes;
        tw::Transport transport;
        const char* reason;
    } forged[] = {
        {"no MAC", {record.begin(), record.end()}, tw::Transport::Udp, "no signature"},
        {"wrong key", auth::mac(record, wrong, auth::nowMs()), tw::Transport::Tcp, "bad signature"},
        {"changed byte", tampered, tw::Transport::Udp, "bad signature"},
        {"20 minutes old", auth::mac(record, keys.office, auth::nowMs() - 20 * 60 * 1000),
         tw::Transport::Udp, "time stamp outside the allowed clock skew"},
    };
    for (const auto& f : forged) {
        const std::string line = std::string("LISTEN: REJECTED: 127.0.0.1: ") + f.reason + "\r\n";
        const int before = countOf(debugLogText(), line);
        sendRaw(f.bytes, f.transport);
        ASSERT_TRUE(waitFor([&] { return countOf(debugLogText(), line) > before; })) << f.what;
        EXPECT_EQ(state(3), 0) << f.what;
    }
    EXPECT_EQ(countOf(debugLogText(), "INCOMING PACKET"), 0) << "a rejected report is not read";

    // The real report, over TCP, counts; sent again it is a replay.
    sendRaw(real, tw::Transport::Tcp);
    ASSERT_TRUE(waitUntil([&] { return state(3) == 2; }));
    {
        std::lock_guard lock(ctx.clientsLock);
        ctx.tree.records()[3].deliveryState = tw::server::DeliveryState::None;
    }
    sendRaw(real, tw::Transport::Udp);
    ASSERT_TRUE(waitFor([&] {
        return debugLogText().find("LISTEN: REJECTED: 127.0.0.1: replayed\r\n") !=
               std::string::npos;
    }));
    EXPECT_EQ(state(3), 0);
}

TEST_F(SecurityTest, discoveryIsSignedAndAForgedPresenceAnswerNeverReachesTheScan) {
    ctx.keys.signing = keys.operatorSecret;
    ctx.keys.office = keys.office;
    loadClients(kOffice);
    cfg.scanCaption = cfg.scanAddress = ScanField::Address;
    TestPeer network(cfg.clientPort);  // hears the probe to 127.255.255.255
    ServerEngine::Timing timing;
    timing.scannerSeconds = 1;
    startEngine(timing);
    engine->startNewClientsScan();
    ASSERT_TRUE(network.waitForCount(1));
    const auto probe = verifiedSince(network, 0);
    ASSERT_EQ(probe.size(), 1u);
    EXPECT_EQ(probe[0].systemMessage, 3);

    tw::ReportPacket here;
    here.msgRootId = probe[0].msgRootId;
    here.clientName = u"INTRUDER";
    here.kind = tw::ReportKind::IAmHere;
    sendReportFrom("127.0.0.7", cfg.reportPort, here);
    here.clientName = u"PC-REAL";
    const auto r = here.serialize();
    ASSERT_TRUE(tw::net::sendBlock("127.0.0.1", cfg.reportPort, tw::Transport::Udp,
                                   auth::mac(r, keys.office, auth::nowMs())));
    ASSERT_TRUE(waitUntil([&] { return reloads == 1; }));
    const std::string xml = readFile(dir / "clients.xml");
    EXPECT_NE(xml.find("<key name=\"127.0.0.1\">127.0.0.1</key>"), std::string::npos) << xml;
    EXPECT_EQ(xml.find("127.0.0.7"), std::string::npos) << xml;
    EXPECT_NE(debugLogText().find("LISTEN: REJECTED: 127.0.0.7: no signature"), std::string::npos);
}

namespace {

// A UDP socket on one loopback address that sends many datagrams to the report port.
class Sender {
public:
    explicit Sender(const char* from)
        : socket_(ctx_, asio::ip::udp::endpoint(asio::ip::make_address_v4(from), 0)) {}
    void send(const std::vector<std::uint8_t>& bytes, int port) {
        std::error_code ec;  // a full send buffer loses a datagram, as the network would
        socket_.send_to(asio::buffer(bytes),
                        asio::ip::udp::endpoint(asio::ip::make_address_v4("127.0.0.1"),
                                                static_cast<unsigned short>(port)),
                        0, ec);
    }

private:
    asio::io_context ctx_;
    asio::ip::udp::socket socket_;
};

}  // namespace

class ReportFloodTest : public SecurityTest {
protected:
    // PC-A, PC-B and PC-C wait for reports of mailing "R", each under its own GUID.
    void SetUp() override {
        SecurityTest::SetUp();
        loadClients(kOffice);
        std::lock_guard lock(ctx.clientsLock);
        for (int i = 2; i <= 4; ++i) {
            auto& r = ctx.tree.records()[static_cast<std::size_t>(i)];
            r.setMessageId(QStringLiteral("R"));
            r.setMessageGuid(QStringLiteral("G%1").arg(i));
        }
        ctx.keys.office = keys.office;
        ctx.keys.maxClockSkew = std::chrono::seconds(600);
    }

    std::vector<std::uint8_t> delivered(int index, const auth::Key& key) const {
        tw::ReportPacket p;
        p.msgRootId = u"R";
        p.msgGuid = tw::utf8ToUtf16("G" + std::to_string(index));
        p.kind = tw::ReportKind::Delivered;
        return auth::mac(p.serialize(), key, auth::nowMs());
    }

    void sendGenuine() {
        for (int i = 2; i <= 4; ++i)
            Sender(("127.0.0." + std::to_string(i)).c_str())
                .send(delivered(i, keys.office), cfg.reportPort);
    }

    bool allDelivered(std::chrono::milliseconds limit = std::chrono::seconds(30)) {
        return waitUntil([&] { return state(2) == 1 && state(3) == 1 && state(4) == 1; }, limit);
    }

    // Destroys the engine: false when that took longer than `limit`, a bound far above what
    // closing costs and far below a sweep of a full replay memory per report.
    bool closesWithin(std::chrono::seconds limit) {
        const auto start = std::chrono::steady_clock::now();
        engine.reset();
        return std::chrono::steady_clock::now() - start < limit;
    }
};

TEST_F(ReportFloodTest, forgedFloodFromOneAddressDoesNotPushOutGenuineReportsFromOthers) {
    startEngine();
    // Well-formed trailers with fresh nonces and a good time stamp, so that each would cost a
    // MAC, under a wrong key: far more than the system's default buffer holds.
    auth::Key wrong = keys.office;
    wrong.bytes[0] ^= 1;
    tw::ReportPacket forged;
    forged.msgRootId = u"R";
    forged.msgGuid = u"G3";
    forged.kind = tw::ReportKind::Confirmed;
    const auto record = forged.serialize();
    std::vector<std::vector<std::uint8_t>> flood;
    for (int i = 0; i < 100000; ++i) flood.push_back(auth::mac(record, wrong, auth::nowMs()));

    Sender attacker("127.0.0.9");
    for (std::size_t i = 0; i < flood.size() / 2; ++i) attacker.send(flood[i], cfg.reportPort);
    sendGenuine();
    for (std::size_t i = flood.size() / 2; i < flood.size(); ++i)
        attacker.send(flood[i], cfg.reportPort);

    EXPECT_TRUE(allDelivered()) << state(2) << state(3) << state(4);
    EXPECT_TRUE(closesWithin(std::chrono::seconds(10)));
}

TEST_F(ReportFloodTest, validFloodFromOneAddressFillsOnlyItsShareAndTheServerClosesAtOnce) {
    // A holder of the office key floods valid reports from one address, four times what the
    // (reduced) replay memory holds: it is refused once its share is used, cheaply, and the
    // genuine reports of others are still remembered and counted.
    ServerEngine::Timing timing;
    timing.replayMemory = 1024;
    startEngine(timing);
    tw::ReportPacket other;
    other.msgRootId = u"ANOTHER";
    other.kind = tw::ReportKind::Delivered;
    const auto record = other.serialize();
    Sender holder("127.0.0.9");
    for (int i = 0; i < 4096; ++i)
        holder.send(auth::mac(record, keys.office, auth::nowMs()), cfg.reportPort);
    ASSERT_TRUE(waitFor([&] {
        return debugLogText().find(
                   "LISTEN: REJECTED: 127.0.0.9: too many reports to remember from this "
                   "address") != std::string::npos;
    }));
    sendGenuine();
    EXPECT_TRUE(allDelivered()) << state(2) << state(3) << state(4);

    // Filled from many addresses, the memory refuses what it cannot remember at once, and the
    // server still closes at once.
    for (int a = 10; a < 40; ++a) {
        Sender s(("127.0.0." + std::to_string(a)).c_str());
        for (int i = 0; i < 80; ++i)
            s.send(auth::mac(record, keys.office, auth::nowMs()), cfg.reportPort);
    }
    ASSERT_TRUE(waitFor(
        [&] { return debugLogText().find("too many packets to remember") != std::string::npos; }));
    EXPECT_TRUE(closesWithin(std::chrono::seconds(5)));
}

// A mailing that keeps trying signs every repeat anew: each verifies on the workstation, with
// a nonce of its own, and carries the root id and GUID its client was sent first.
TEST_F(SecurityTest, repeatsOfAMailingThatKeepsTryingAreEachSignedAnew) {
    loadClients(kOffice);
    check(3);
    ctx.keys.signing = keys.operatorSecret;
    cfg.waitTime = 1;
    TestPeer network(cfg.clientPort);
    ServerEngine::Timing timing;
    timing.repeatEvery = std::chrono::milliseconds(200);
    startEngine(timing);
    engine->sendRequest(QStringLiteral("signed, and again"), KeepTrying::forMinutes(60));
    // The engine's timers run on this thread: wait with its events handled.
    ASSERT_TRUE(waitUntil([&] { return network.count() >= 4; }, std::chrono::seconds(30)))
        << "the pass and three repeats";
    const auto packets = verifiedSince(network, 0);
    ASSERT_GE(packets.size(), 4u);
    for (const auto& p : packets) {
        EXPECT_EQ(p.msgRootId, packets[0].msgRootId);
        EXPECT_EQ(p.msgGuid, record(3).messageGuid.toStdU16String());
        EXPECT_EQ(p.msgText, u"signed, and again");
    }
}
