// The one road from the engine's workers to its facade: events arrive in the order they were
// posted, on the owner's thread, and nothing arrives once the channel is closed (or the
// engine has shut down).
#include "server/engine/event_channel.h"

#include <QThread>
#include <atomic>
#include <map>
#include <thread>
#include <variant>
#include <vector>

#include "tests/server_engine/engine_test_support.h"

using namespace tw::server;
using namespace tw::server::engine;
using namespace tw::test;

namespace {

struct Heard {
    PassId pass;
    int number;
    QThread* thread;
};

// A channel that writes down every PassProgress it hands over, and on which thread.
struct Recorder {
    std::vector<Heard> heard;
    EventChannel channel{[this](WorkerEvent& e) {
        if (const auto* p = std::get_if<PassProgress>(&e))
            heard.push_back({p->pass, p->number, QThread::currentThread()});
    }};
};

}  // namespace

TEST(EventChannel, handsOverOnTheOwnersThreadInTheOrderPosted) {
    Recorder r;
    constexpr int kEach = 2000;
    // Two workers post at once; each one's events must arrive in its own order.
    std::vector<std::thread> workers;
    for (PassId pass = 1; pass <= 2; ++pass) {
        workers.emplace_back([&r, pass] {
            for (int n = 1; n <= kEach; ++n) r.channel.post(PassProgress{pass, n, kEach});
        });
    }
    for (auto& w : workers) w.join();
    EXPECT_TRUE(r.heard.empty()) << "posting never calls the owner on the worker's thread";

    ASSERT_TRUE(waitUntil([&] { return r.heard.size() == 2u * kEach; }));
    std::map<PassId, int> last;
    for (const Heard& h : r.heard) {
        EXPECT_EQ(h.thread, QThread::currentThread());
        EXPECT_EQ(h.number, last[h.pass] + 1) << "pass " << h.pass;
        last[h.pass] = h.number;
    }
    EXPECT_EQ(last[1], kEach);
    EXPECT_EQ(last[2], kEach);
}

TEST(EventChannel, deliverPendingHandsOverAtOnceAndKeepsTheOrderWhenCalledFromAHandler) {
    std::vector<int> heard;
    EventChannel* self = nullptr;
    EventChannel channel([&](WorkerEvent& e) {
        const int n = std::get<PassProgress>(e).number;
        heard.push_back(n);
        // A handler that asks for what is pending (as the facade does inside a request)
        // takes the events after its own, never its own again.
        if (n == 2) self->deliverPending();
    });
    self = &channel;
    for (int n = 1; n <= 5; ++n) channel.post(PassProgress{1, n, 5});
    channel.deliverPending();
    EXPECT_EQ(heard, (std::vector<int>{1, 2, 3, 4, 5}));
    // The wake-up still queued finds nothing left to hand over.
    QCoreApplication::processEvents();
    EXPECT_EQ(heard.size(), 5u);
}

TEST(EventChannel, nothingIsHandedOverAfterClose) {
    Recorder r;
    std::thread([&] { r.channel.post(PassProgress{1, 1, 2}); }).join();
    r.channel.close();  // the event before is still pending: it is dropped
    EXPECT_TRUE(r.channel.closed());
    std::thread([&] { r.channel.post(PassProgress{1, 2, 2}); }).join();
    r.channel.deliverPending();
    EXPECT_FALSE(waitUntil([&] { return !r.heard.empty(); }, std::chrono::milliseconds(200)));
}

TEST(EventChannel, aWakeUpQueuedForAChannelThatIsGoneIsDropped) {
    bool heard = false;
    {
        EventChannel channel([&](WorkerEvent&) { heard = true; });
        std::thread([&] { channel.post(ItemsChanged{{1}}); }).join();
    }
    EXPECT_FALSE(waitUntil([&] { return heard; }, std::chrono::milliseconds(200)));
}

TEST(EventChannel, theTapSeesEachEventOnThePostingThreadFirst) {
    Recorder r;
    std::atomic<QThread*> tapThread{nullptr};
    std::atomic<int> tapped{0};
    r.channel.setTap([&](const WorkerEvent& e) {
        EXPECT_TRUE(std::holds_alternative<PassProgress>(e));
        tapThread = QThread::currentThread();
        ++tapped;
    });
    QThread* worker = nullptr;
    std::thread([&] {
        worker = QThread::currentThread();
        r.channel.post(PassProgress{1, 1, 1});
    }).join();
    EXPECT_EQ(tapped, 1);
    EXPECT_EQ(tapThread.load(), worker);
    EXPECT_TRUE(r.heard.empty());
    ASSERT_TRUE(waitUntil([&] { return r.heard.size() == 1; }));
}

// The engine over its channel: what the workers told before the close is heard while the
// engine shuts down (the pass's end, with its texts), and not one signal comes after.
TEST_F(EngineTest, nothingIsHeardFromTheEngineAfterShutdown) {
    loadClients(kOffice);
    check(2);
    check(3);
    check(4);
    FakeClient a(clientAt("127.0.0.2", cfg.clientPort, cfg.reportPort));
    FakeClient b(clientAt("127.0.0.3", cfg.clientPort, cfg.reportPort));
    FakeClient c(clientAt("127.0.0.4", cfg.clientPort, cfg.reportPort));
    startEngine();
    std::atomic<int> passEnded{0};
    engine->setWorkerTap([&](const WorkerEvent& e) {
        if (std::holds_alternative<PassEnded>(e)) ++passEnded;
    });

    engine->sendRequest(QStringLiteral("x"));
    // No event loop runs here: the pass's end and the deliveries wait in the channel.
    ASSERT_TRUE(
        waitFor([&] { return passEnded == 1 && state(2) == 1 && state(3) == 1 && state(4) == 1; }));
    EXPECT_TRUE(engine->sending()) << "the facade has not heard of the end yet";
    EXPECT_FALSE(statusSeen(QStringLiteral("Sending finished")));

    engine->shutdown();
    EXPECT_FALSE(engine->sending());
    EXPECT_TRUE(statusSeen(QStringLiteral("Sending finished")));
    EXPECT_EQ(captions.last(), QStringLiteral("Send message"));
    EXPECT_NE(eventLogText().find("PC-A\\t= Delivered in "), std::string::npos)
        << "the summary is written at close";

    int after = 0;
    using E = ServerEngine;
    auto* e = engine.get();
    QObject::connect(e, &E::statusText, e, [&] { ++after; });
    QObject::connect(e, &E::sendButtonCaption, e, [&] { ++after; });
    QObject::connect(e, &E::itemsChanged, e, [&] { ++after; });
    QObject::connect(e, &E::clientsReloaded, e, [&] { ++after; });
    QObject::connect(e, &E::messageBox, e, [&] { ++after; });
    QObject::connect(e, &E::fatalError, e, [&] { ++after; });
    QObject::connect(e, &E::mailingProgressChanged, e, [&] { ++after; });
    // A report that comes now finds no listener; requests are refused.
    a.answer(a.received().at(0), tw::ReportKind::Confirmed);
    engine->sendRequest(QStringLiteral("y"));
    engine->startCheck(true);
    engine->startNewClientsScan();
    EXPECT_FALSE(waitUntil([&] { return after > 0; }, std::chrono::milliseconds(300)));
}
