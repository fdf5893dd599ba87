// The client's decisions without a toolkit (run by the Linux and the Windows build alike): the
// order of windows, the waiting queue, the minutes counted from arrival, the reports (sent to
// a test peer on loopback), the end of the session, the window's words and sizes and the key
// guard. A recording shell stands in for the window and the event loop; its timers fire when
// the test says so.
#include "client/client_core.h"

#include <gtest/gtest.h>

#include <map>

#include "client/config.h"
#include "client/install_settings.h"
#include "client/report_sender.h"
#include "client/trust.h"
#include "client/window_text.h"
#include "common/diagnostics.h"
#include "tests/client/test_packets.h"
#include "tests/support/support.h"

using namespace tw;
using namespace tw::client;
using namespace std::chrono_literals;

namespace {

using test::kinds;
using test::packet;

class RecordingShell : public ClientShell {
public:
    void openMessageWindow(const std::u16string& t, const std::u16string& title) override {
        open = true;
        text = t;
        titles = {title};
    }
    void setMessageTitle(const std::u16string& title) override { titles.push_back(title); }
    void closeMessageWindow() override { open = false; }
    void startTimer(Timer t, std::chrono::milliseconds after) override { timers[t] = after; }
    void stopTimer(Timer t) override { timers.erase(t); }
    void quit() override { quitted = true; }

    bool open = false;
    std::u16string text;
    std::vector<std::u16string> titles;
    std::map<Timer, std::chrono::milliseconds> timers;
    bool quitted = false;
};

// A client whose packets are handled on the test's thread, texts going to the window side
// at once.
struct Fixture {
    explicit Fixture(CoreOptions options = {})
        : core(reporter, last, shell, options),
          handler(handlerFor(core, config(), reporter, last,
                             [](std::function<void()> task) { task(); })) {
        diag::setEventLogSwitch(0);
    }
    ClientConfig config() {
        ClientConfig c;
        c.portSender = server.port();
        return c;
    }
    std::u16string shown() const { return shell.open ? shell.text : u""; }
    // The minute timer ran out.
    void minutePasses() {
        ASSERT_TRUE(shell.timers.count(ClientShell::Timer::Minute));
        shell.timers.erase(ClientShell::Timer::Minute);
        core.timerFired(ClientShell::Timer::Minute);
    }
    test::TestPeer server;
    ReportSender reports;
    Reporter reporter{{"HOST", "HOST.EXAMPLE"}, reports};
    LastConfirmed last;
    RecordingShell shell;
    ClientCore core;
    PacketHandler handler;
};

// Every character 7 wide, lines 16 high.
class FixedWidth : public TextMeasure {
public:
    int width(std::u16string_view t) const override { return 7 * static_cast<int>(t.size()); }
    int lineHeight() const override { return 16; }
};

}  // namespace

TEST(ClientCore, probesAndRepeatsAreAnsweredWhileTextsWaitTheirTurn) {
    Fixture f;
    const auto now = Clock::now();
    f.handler.handle({packet(1, u"700", u"first"), packet(5, u"701")}, now);
    ASSERT_TRUE(f.server.waitForCount(2));
    EXPECT_EQ(f.shown(), u"first");

    // While "first" is open a copy of it waits (no repeat until confirmed), texts wait behind
    // it and a discovery probe is answered at once. Copies sent again and again, as by a
    // server that keeps trying, wait once.
    f.handler.handle({packet(1, u"700", u"first"), packet(1, u"702", u"second"),
                      packet(0, u"703", u"third"), packet(2, u"704"), packet(1, u"700", u"first"),
                      packet(1, u"702", u"second"), packet(1, u"700", u"first")},
                     now);
    ASSERT_TRUE(f.server.waitForCount(3));
    EXPECT_EQ(f.core.waitingCount(), 3u);

    f.core.confirmed();
    EXPECT_EQ(f.core.lastConfirmedRootId(), u"700");
    EXPECT_EQ(f.shown(), u"second");
    f.core.confirmed();
    EXPECT_EQ(f.shown(), u"third");
    f.core.confirmed();
    EXPECT_FALSE(f.shell.open);
    EXPECT_EQ(f.core.lastConfirmedRootId(), u"703");  // remembered without reports too

    f.handler.handle({packet(5, u"705")}, Clock::now());
    ASSERT_TRUE(f.server.waitForCount(8));
    EXPECT_EQ(kinds(f.server),
              (std::vector<ReportKind>{ReportKind::Delivered, ReportKind::Active,
                                       ReportKind::IAmHere, ReportKind::Confirmed,
                                       ReportKind::Confirmed, ReportKind::Delivered,
                                       ReportKind::Confirmed, ReportKind::Active}));
}

TEST(ClientCore, minutesCountFromArrivalAndStartAgainForTheNextWindow) {
    CoreOptions options;
    options.minuteInterval = 1h;
    Fixture f(options);
    const auto now = Clock::now();
    f.handler.handle({packet(0, u"1", u"fresh")}, now);
    f.handler.handle({packet(0, u"2", u"older", u"RU")}, now - 2h - 1min);
    f.handler.handle({packet(0, u"3", u"oldest", u"DE")}, now - 21h);
    EXPECT_EQ(f.shell.titles, std::vector<std::u16string>{u"Message"});
    // The first tick is due a whole minute after the arrival.
    EXPECT_GT(f.shell.timers.at(ClientShell::Timer::Minute), 59min);
    f.minutePasses();
    f.minutePasses();
    EXPECT_EQ(f.shell.titles, (std::vector<std::u16string>{u"Message", u"Message 1 minute ago",
                                                           u"Message 2 minutes ago"}));

    f.core.confirmed();  // the next one waited two hours and a minute
    EXPECT_EQ(f.shell.titles, std::vector<std::u16string>{u"Сообщение 2 минуты назад"});
    f.minutePasses();
    EXPECT_EQ(f.shell.titles.back(), u"Сообщение 3 минуты назад");
    f.core.confirmed();  // an unknown language keeps the Russian words and their ending
    EXPECT_EQ(f.shell.titles, std::vector<std::u16string>{u"Сообщение 21 минуты назад"});
    f.core.confirmed();
    EXPECT_FALSE(f.shell.timers.count(ClientShell::Timer::Minute));
}

TEST(ClientCore, aFloodKeepsTheOldestFiftyWaitingAndDropsTheRest) {
    Fixture f;
    std::vector<net::Received> flood;
    for (int i = 0; i < 60; ++i) {
        const std::string n = std::to_string(i);
        flood.push_back(packet(0, u"9", std::u16string(n.begin(), n.end())));
    }
    flood.push_back(packet(5, u"probe"));  // still answered behind the flood
    f.handler.handle(flood, Clock::now());
    EXPECT_EQ(f.core.waitingCount(), ClientCore::kMaxWaiting);
    ASSERT_TRUE(f.server.waitForCount(1));
    std::vector<std::u16string> shown;
    while (f.shell.open) {
        shown.push_back(f.shown());
        f.core.confirmed();
    }
    ASSERT_EQ(shown.size(), 51u);  // the one on screen and the fifty behind it
    EXPECT_EQ(shown.front(), u"0");
    EXPECT_EQ(shown.back(), u"50");
}

TEST(ClientCore, endOfSessionEndsAtOnceWithAWindowOpenAndTakesNothingAfter) {
    CoreOptions options;
    options.autoConfirm = 100ms;
    Fixture f(options);
    f.handler.handle({packet(1, u"40", u"open")}, Clock::now());
    ASSERT_TRUE(f.server.waitForCount(1));
    EXPECT_EQ(f.shell.timers.at(ClientShell::Timer::AutoConfirm), 100ms);
    f.core.endSession();
    EXPECT_TRUE(f.shell.quitted);
    EXPECT_TRUE(f.shell.timers.empty());
    // The message stays unconfirmed, and no text that still arrives comes up.
    f.core.confirmed();
    f.handler.handle({packet(1, u"41", u"too late")}, Clock::now());
    EXPECT_EQ(f.core.lastConfirmedRootId(), u"");
    EXPECT_EQ(f.shell.text, u"open");
    const std::vector<std::uint8_t> marker{'E', 'N', 'D'};
    ASSERT_TRUE(net::sendBlock("127.0.0.1", f.server.port(), Transport::Udp, marker));
    ASSERT_TRUE(f.server.waitForCount(2));
    EXPECT_EQ(f.server.received().back().data, marker);
}

TEST(ClientCore, aReportStuckInItsConnectHoldsUpNeitherTheWindowNorOtherAnswers) {
    diag::setEventLogSwitch(0);
    // The server's report port takes no TCP connection (the connect waits far longer than the
    // test) and listens over UDP.
    const int port = test::freePort();
    test::DeafTcpPort deaf("127.0.0.1", port);
    net::UdpListener udpAnswers;
    ASSERT_TRUE(udpAnswers.open(port));
    ClientConfig config;
    config.portSender = port;
    ReportSender reports(std::chrono::hours(1));
    Reporter reporter({"HOST", "HOST.EXAMPLE"}, reports);
    LastConfirmed last;
    RecordingShell shell;
    ClientCore core(reporter, last, shell);
    PacketHandler handler =
        handlerFor(core, config, reporter, last, [](std::function<void()> task) { task(); });

    handler.handle({packet(1, u"31", u"over TCP", u"EN", Transport::Tcp)}, Clock::now());
    ASSERT_TRUE(shell.open);
    core.confirmed();
    EXPECT_FALSE(shell.open);
    handler.handle({packet(5, u"32")}, Clock::now());
    std::optional<net::Received> answer;
    ASSERT_TRUE(test::waitFor([&] { return (answer = udpAnswers.poll(1000)).has_value(); }));
    EXPECT_EQ(ReportPacket::parse(answer->data).kind, ReportKind::Active);
}

TEST(WindowTitle, countsMinutesInBothLanguages) {
    struct Row {
        int n;
        const char16_t* en;
        const char16_t* ru;
    } rows[] = {
        {1, u"Message 1 minute ago", u"Сообщение 1 минуту назад"},
        {2, u"Message 2 minutes ago", u"Сообщение 2 минуты назад"},
        {5, u"Message 5 minutes ago", u"Сообщение 5 минут назад"},
        {11, u"Message 11 minutes ago", u"Сообщение 11 минут назад"},
        {12, u"Message 12 minutes ago", u"Сообщение 12 минут назад"},
        {14, u"Message 14 minutes ago", u"Сообщение 14 минут назад"},
        {20, u"Message 20 minutes ago", u"Сообщение 20 минут назад"},
        {21, u"Message 21 minutes ago", u"Сообщение 21 минуту назад"},
        {22, u"Message 22 minutes ago", u"Сообщение 22 минуты назад"},
        {111, u"Message 111 minutes ago", u"Сообщение 111 минут назад"},
        {1001, u"Message 1001 minutes ago", u"Сообщение 1001 минуту назад"},
    };
    WindowWords en = chooseWindowWords(u"EN", {});
    WindowWords ru = chooseWindowWords(u"RU", {});
    EXPECT_EQ(en.title, u"Message");
    EXPECT_EQ(ru.title, u"Сообщение");
    for (const Row& r : rows) {
        EXPECT_EQ(minuteTitle(en, r.n), r.en) << r.n;
        EXPECT_EQ(minuteTitle(ru, r.n), r.ru) << r.n;
    }
}

TEST(WindowTitle, unknownLanguageKeepsThePreviousWordsAndEnding) {
    // Before any message there are no words at all.
    WindowWords none = chooseWindowWords(u"DE", {});
    EXPECT_TRUE(none.title.empty());
    EXPECT_EQ(minuteTitle(none, 1), u" 1  ");

    WindowWords ru = chooseWindowWords(u"RU", {});
    EXPECT_EQ(minuteTitle(ru, 3), u"Сообщение 3 минуты назад");
    WindowWords other = chooseWindowWords(u"ru", ru);  // letter case matters
    EXPECT_EQ(other.title, u"Сообщение");
    // The ending the last window used stays, whatever the count.
    EXPECT_EQ(minuteTitle(other, 5), u"Сообщение 5 минуты назад");
    EXPECT_EQ(minuteTitle(other, 11), u"Сообщение 11 минуты назад");

    WindowWords en = chooseWindowWords(u"EN", other);
    EXPECT_EQ(minuteTitle(en, 1), u"Message 1 minute ago");
}

TEST(WindowLayout, sizesFromTheMeasure_wrapWidenAndScroll) {
    const FixedWidth m;
    // Two lines: as wide as the longer, as high as both; OK centred under them.
    MessageLayout l = layoutMessage(u"Short\nA longer second line", m);
    EXPECT_EQ(l.textSize, (Size{7 * 20, 32}));
    EXPECT_EQ(l.innerSize, (Size{10 + 140 + 10, 10 + 32 + 10 + 25 + 10}));
    EXPECT_EQ(l.buttonPos, (Point{160 / 2 - 45, 10 + 32 + 10}));
    EXPECT_FALSE(l.scrolls());
    // An empty middle line is a line; an empty text is one line.
    EXPECT_EQ(layoutMessage(u"a\n\nb", m).textSize.height, 48);
    EXPECT_EQ(layoutMessage(u"", m).textSize.height, 16);
    // Too narrow for OK: widened, OK inside.
    l = layoutMessage(u"Hi", m);
    EXPECT_EQ(l.innerSize.width, kMinInnerWidth);
    EXPECT_EQ(l.buttonPos.x, 10);
    // Wider than the screen allows: wrapped at spaces, a long word cut.
    l = layoutMessage(u"aaaa bbbb cccc " + std::u16string(30, u'x'), m, {70});
    const std::u16string ten(10, u'x');
    EXPECT_EQ(l.lines, (std::vector<std::u16string>{u"aaaa bbbb", u"cccc", ten, ten, ten}));
    // Taller than the screen allows: the lines that fit, and a scroll bar beside them.
    std::u16string tall;
    for (int i = 0; i < 100; ++i) tall += u"line\n";
    l = layoutMessage(tall, m, {400, 10 * 16 + 5, 15});
    EXPECT_TRUE(l.scrolls());
    EXPECT_EQ(l.textSize.height, 101 * 16);
    EXPECT_EQ(l.viewSize, (Size{l.textSize.width + 15, 10 * 16}));
    EXPECT_EQ(centredFramePosition({1280, 1024}, {301, 100}), (Point{489, 462}));
    EXPECT_EQ(centredFramePosition({1280, 1024}, {6000, 2000}), (Point{0, 0}));
}

TEST(KeyGuard, enterAndSpaceCountOnlyAfterAQuietGuard) {
    using C = KeyGuard::Clock;
    const C::time_point t0{};
    KeyGuard g;
    EXPECT_FALSE(g.keyPressed(true, t0 + 1h)) << "before the window is up";
    g.arm(1s, t0);
    struct Step {
        std::chrono::milliseconds at;
        bool pressesOk;
        bool taken;
    } steps[] = {
        {999ms, true, false},    // too soon after the window came up
        {1500ms, true, false},   // too soon after the last key, though late enough after arming
        {2600ms, false, false},  // any other key starts the quiet second again ...
        {3500ms, true, false},   // ... so this one still falls inside it
        {4600ms, true, true},    // quiet for a second: taken
        {4700ms, true, false},   // and right after, not again
    };
    for (const Step& s : steps)
        EXPECT_EQ(g.keyPressed(s.pressesOk, t0 + s.at), s.taken) << s.at.count();
}

TEST(InstallSettings, writtenIntoTheFileWithEverythingElseKept_badPortRefused) {
    test::TempDir dir;
    const auto file = dir / "cln_config.ini";
    test::writeFile(file,
                    "; the administrator's note\r\n[Common]\r\nLog.UseEventLogger = 0\r\n\r\n"
                    "[Network]\r\nNet.PortListen = 47127\r\n;Net.AllowFrom = \r\n");
    ASSERT_EQ(applyInstallSettings(file, {"48001", "C:\\keys\\operator.pub", ""}), "");
    const std::string text = test::readFile(file);
    EXPECT_EQ(text.rfind("; the administrator's note\r\n", 0), 0u);
    EXPECT_NE(text.find(";Net.AllowFrom ="), std::string::npos);
    const ClientConfig c = readClientConfig(file);
    EXPECT_EQ(c.portListen, 48001);
    EXPECT_EQ(c.useEventLogger, 0);
    EXPECT_EQ(c.operatorKey, "C:\\keys\\operator.pub");
    EXPECT_EQ(c.officeKey, "");

    // Nothing given: nothing changes. A port out of range: refused, the file as it was.
    const std::string before = test::readFile(file);
    EXPECT_EQ(applyInstallSettings(file, {}), "");
    for (const char* bad : {"0", "65536", "4x", "-1", "999999"})
        EXPECT_NE(applyInstallSettings(file, {bad, "", ""}).find("PORT"), std::string::npos) << bad;
    EXPECT_EQ(test::readFile(file), before);
    // A missing file is made.
    EXPECT_EQ(applyInstallSettings(dir / "new.ini", {"47200", "", "D:\\office.key"}), "");
    EXPECT_EQ(readClientConfig(dir / "new.ini").officeKey, "D:\\office.key");
}

// Probes and repeats are answered by the thread that takes the packets, also while the
// window's thread is busy; texts wait for the window's thread, and its reports keep their
// order.
TEST(PacketHandler, answersProbesAndRepeatsWithoutTheWindowsThread) {
    diag::setEventLogSwitch(0);
    test::TestPeer server;
    ClientConfig config;
    config.portSender = server.port();
    ReportSender reports;
    Reporter reporter({"HOST", "HOST.EXAMPLE"}, reports);
    LastConfirmed last;
    last.set(u"90");
    std::vector<std::function<void()>> forWindow;  // a window's thread that never gets to them
    std::size_t shown = 0;
    PacketHandler handler(
        config, reporter, last, [&](std::function<void()> t) { forWindow.push_back(std::move(t)); },
        [&](const MessagePacket&, const ReplyTarget&, Clock::time_point) { ++shown; }, nullptr);
    handler.handle({packet(1, u"91", u"a text"), packet(0, u"92", u"another"), packet(5, u"93"),
                    packet(3, u"94"), packet(1, u"90", u"a repeat")},
                   Clock::now());
    ASSERT_TRUE(server.waitForCount(3));
    EXPECT_EQ(kinds(server), (std::vector<ReportKind>{ReportKind::Active, ReportKind::IAmHere,
                                                      ReportKind::Confirmed}));
    EXPECT_EQ(shown, 0u);
    ASSERT_EQ(forWindow.size(), 1u) << "one hand-over for the run of texts";
    forWindow.front()();
    EXPECT_EQ(shown, 2u);
}

// The gate checks what is cheap first and spends its signature checks per sender: a flood of
// bad signatures from one address runs out of its own budget, never another's, and packets the
// clock or the replay memory refuse cost no budget at all.
TEST(PacketGate, cheapChecksFirstAndABudgetOfSignaturesPerSender) {
    test::TempDir dir;
    ASSERT_EQ(auth::generateKeys(dir.path()), "");
    const auth::Key secret =
        *auth::readKeyFile(dir / "operator.key", auth::KeyKind::OperatorSecret).key;
    Trust trust;
    trust.operatorKey = *auth::readKeyFile(dir / "operator.pub", auth::KeyKind::OperatorPublic).key;
    PacketGate gate(trust);
    const std::uint64_t now = auth::nowMs();
    const auto t0 = SignatureBudget::Clock::time_point{} + std::chrono::hours(1);
    const auto signedFrom = [&](const std::string& from, std::uint64_t stamp) {
        MessagePacket p;
        p.msgRootId = u"1";
        const auto b = p.serialize();
        return net::Received{
            Transport::Udp, from,
            auth::sign(std::vector<std::uint8_t>(b.begin(), b.end()), secret, stamp)};
    };
    const auto forged = [&](const std::string& from) {
        auto r = signedFrom(from, now);
        r.data.back() ^= 1;
        return r;
    };
    // Stale and replayed packets from the flooder: refused by the cheap checks.
    const auto good = signedFrom("10.0.0.66", now);
    EXPECT_FALSE(gate.refuse(good, now, t0));
    for (int i = 0; i < 1000; ++i) {
        EXPECT_EQ(gate.refuse(good, now, t0), "replayed");
        EXPECT_EQ(gate.refuse(signedFrom("10.0.0.66", now - 3'600'000), now, t0),
                  "time stamp outside the allowed clock skew");
    }
    // Its bad signatures: checked up to its budget, then refused unchecked.
    int checked = 0, unchecked = 0;
    for (int i = 0; i < 1000; ++i) {
        const auto why = gate.refuse(forged("10.0.0.66"), now, t0);
        ASSERT_TRUE(why);
        (*why == "bad signature" ? checked : unchecked)++;
    }
    EXPECT_EQ(checked, static_cast<int>(SignatureBudget::kBurst) - 1);
    EXPECT_EQ(unchecked, 1000 - checked);
    // Another sender's good packet still gets its check; the flooder's gets one again once
    // its budget has grown back.
    EXPECT_FALSE(gate.refuse(signedFrom("10.0.0.5", now), now, t0));
    EXPECT_TRUE(gate.refuse(signedFrom("10.0.0.66", now), now, t0));
    EXPECT_FALSE(gate.refuse(signedFrom("10.0.0.66", now), now, t0 + std::chrono::seconds(1)));
}
