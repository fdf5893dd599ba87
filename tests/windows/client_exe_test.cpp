// tellwick_client.exe, the Windows workstation client, run under wine on the Windows build's
// display (Xvfb with openbox): its start-up, its message window as the X server sees it,
// Return and clicks on OK, the reports a Linux server gets, probes while a window is open, a
// second copy, the end of the session, keys and busy ports.
#include <gtest/gtest.h>

#include <regex>

#include "common/auth.h"
#include "common/net.h"
#include "common/packets.h"
#include "common/text.h"
#include "tests/support/support.h"
#include "tests/windows/wine_support.h"

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// Builds a message with a fixed server name and GUID; flags goes into systemMessage, and the tests
// send 1 for a text to show, 5 for a check and 3 for a discovery.
MessagePacket textPacket(std::u16string root, std::u16string text, std::uint8_t flags = 1,
                         std::u16string language = u"EN") {
    MessagePacket p;
    p.language = std::move(language);
    p.serverName = u"OPERATOR";
    p.msgGuid = u"3F2504E0-4F89-11D3-9A0C-0305E82C3301";
    p.msgRootId = std::move(root);
    p.msgText = std::move(text);
    p.systemMessage = flags;
    return p;
}

// Copies what serialize() returns into the byte vector that sendBlock and auth::sign take.
std::vector<std::uint8_t> bytesOf(const MessagePacket& p) {
    const auto b = p.serialize();
    return {b.begin(), b.end()};
}

// Runs an X tool (xwininfo, xdotool) against the wine session's display rather than the test's
// own.
RunResult x11(const std::string& tool, std::vector<std::string> args) {
    return run(tool, withArgs(std::move(args), {{"DISPLAY", wineDisplay()}}));
}

struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
};

// Reads the window's position and size from xwininfo's text; each value is the number after its
// label, e.g. "Width: 320" gives 320, and a label not found gives -1.
Geometry geometryOf(const std::string& window) {
    const std::string info = x11("xwininfo", {"-id", window}).out;
    Geometry g;
    std::smatch m;
    // regex_search stops at the first match, so "Width:" is read from its first occurrence in the
    // output.
    const auto number = [&](const char* label) {
        return std::regex_search(info, m, std::regex(std::string(label) + R"(\s*(-?\d+))"))
                   ? std::stoi(m[1])
                   : -1;
    };
    g.x = number("Absolute upper-left X:");
    g.y = number("Absolute upper-left Y:");
    g.width = number("Width:");
    g.height = number("Height:");
    return g;
}

// One Windows client in a folder of its own, its reports going to a test peer.
class WindowsClient : public ::testing::Test {
protected:
    // Skips unless the build, the client program and the display file of the wine session all
    // exist; otherwise prepares the work folder with the default configuration.
    void SetUp() override {
        if (windowsBuild().empty() || !fs::exists(windowsProgram("tellwick_client.exe")) ||
            wineDisplay().empty())
            GTEST_SKIP() << "no Windows build with its wine session (scripts/build-windows.sh)";
        fs::create_directories(work);
        writeConfig();
    }

    // Writes CRLF lines; `extra` is appended after the [Network] section, which is how a
    // [Security] section is added.
    void writeConfig(const std::string& extra = "") {
        writeFile(work / "cln_config.ini",
                  "[Common]\r\nLog.UseEventLogger = 1\r\n\r\n[Network]\r\nNet.PortListen = " +
                      std::to_string(port) + "\r\nNet.PortSender = " + std::to_string(peer.port()) +
                      "\r\n" + extra);
    }

    // Every start uses the same work folder and event log, so a second start shares the first
    // one's configuration, debug log and events.
    std::unique_ptr<Process> start(std::map<std::string, std::string> env = {}) {
        return startWindowsClient(work, events, std::move(env));
    }

    bool waitStarted(Process& p) { return waitWindowsClientStarted(p, events); }

    std::string debugLog() const { return readFile(work / "debug_client.log"); }

    // Splits the debug log on CRLF; a last line without its CRLF is dropped, so a line still being
    // written is never read half-way.
    std::vector<std::string> debugLines() const {
        std::vector<std::string> lines;
        std::string all = debugLog();
        std::size_t at = 0;
        while (at < all.size()) {
            const auto end = all.find("\r\n", at);
            if (end == std::string::npos) break;
            lines.push_back(all.substr(at, end - at));
            at = end + 2;
        }
        return lines;
    }

    // An empty `third` matches any event with that id; otherwise the event must have exactly three
    // strings, the third equal to it.
    bool hasEvent(int id, const std::string& third = {}) const {
        for (const auto& e : readEventLog(events))
            if (e.id == id && (third.empty() || (e.strings.size() == 3 && e.strings[2] == third)))
                return true;
        return false;
    }

    void send(const MessagePacket& p, Transport t) const {
        ASSERT_TRUE(net::sendBlock("127.0.0.1", port, t, bytesOf(p)));
    }

    // The visible message window of this client (its title the bare word), or "".
    std::string findWindow(const std::string& title) const {
        // The title is anchored with ^ and $, so "Message" does not match a longer title; of
        // several matches the first id is taken, and "" is returned after 30 seconds without one.
        std::string id;
        waitFor(
            [&] {
                const std::string out =
                    x11("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}).out;
                id = out.substr(0, out.find('\n'));
                return !id.empty();
            },
            30s);
        return id;
    }

    bool windowGone(const std::string& title) const {
        return waitFor([&] {
            return x11("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"})
                .out.empty();
        });
    }

    // The reports the peer got, in order.
    std::vector<ReportPacket> reports() const {
        std::vector<ReportPacket> out;
        // Every block the peer got is parsed as a report, so the tests must send the peer nothing
        // else.
        for (const auto& r : peer.received()) out.push_back(ReportPacket::parse(r.data));
        return out;
    }

    // Members initialize in declaration order: work and events are built from tmp, and port and
    // peer exist before SetUp's writeConfig uses them.
    TempDir tmp;
    fs::path work = tmp / "work";
    fs::path events = tmp / "events.jsonl";
    int port = freePort();
    TestPeer peer;
};

// The window's own record of its layout: "WINDOW: Inner = WxH, Text = WxH, LineHeight = n,
// Lines = n".
struct Logged {
    int innerW = 0, innerH = 0, textW = 0, textH = 0, lineHeight = 0, lines = 0;
};

// Keeps the last matching line, so the newest logged layout wins; regex_match requires the whole
// line to be the record.
std::optional<Logged> lastLayout(const std::vector<std::string>& lines) {
    const std::regex re(
        R"(WINDOW: Inner = (\d+)x(\d+), Text = (\d+)x(\d+), LineHeight = (\d+), Lines = (\d+))");
    std::optional<Logged> l;
    for (const auto& line : lines) {
        std::smatch m;
        if (std::regex_match(line, m, re))
            l = Logged{std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                       std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6])};
    }
    return l;
}

}  // namespace

TEST_F(WindowsClient, startsInOrder_showsTheLinuxSendersMessages_overUdpAndTcp) {
    auto client = start({{"TELLWICK_TEST_CONFIRM_AFTER_MS", "300"}});
    ASSERT_TRUE(waitStarted(*client)) << client->err();
    const std::vector<std::string> lines = debugLines();
    // Six lines at least: the four fixed start-up steps, then the NetBIOS and FQDN names.
    ASSERT_GE(lines.size(), 6u) << debugLog();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 4),
              (std::vector<std::string>{"Config reading...", "Network connections initializing...",
                                        "Creating udp-listener...", "Creating tcp-listener..."}));
    // rfind with position 0 can only match at the start, so this checks that the line begins with
    // the prefix.
    EXPECT_EQ(lines[4].rfind("NameNETBIOS = ", 0), 0u);
    EXPECT_EQ(lines[5].rfind("NameFQDN = ", 0), 0u);
    const auto started = readEventLog(events);
    ASSERT_FALSE(started.empty());
    EXPECT_EQ(started[0].source, "Tellwick Client");
    // The first event, from "Tellwick Client", carries three empty strings.
    EXPECT_EQ(started[0].strings, (std::vector<std::string>{"", "", ""}));

    for (const char* mode : {"udp", "tcp"}) {
        const std::string text = std::string("Привет из Linux|по ") + mode;
        const RunResult sent =
            run(binPath("tellwick_cli"),
                withArgs({"-a", "127.0.0.1", "-p", std::to_string(port), "-m", mode, "-t", text}));
        ASSERT_EQ(sent.code, 0) << sent.out;
        // The Linux sender turns the '|' into a newline, so the client logs the text with a line
        // break.
        const std::string shown = std::string("Привет из Linux\nпо ") + mode;
        // Event 101 is the text shown and 102 its confirmation, which the hook gives 300 ms after
        // the window is up.
        EXPECT_TRUE(waitFor([&] { return hasEvent(101, shown) && hasEvent(102, shown); }, 60s))
            << mode << "\n"
            << debugLog();
    }
    EXPECT_TRUE(peer.received().empty()) << "the command line's messages want no reports";
}

TEST_F(WindowsClient, windowHasItsLayoutsSize_returnOrAClickConfirms_reportsInOrder) {
    auto client = start();
    ASSERT_TRUE(waitStarted(*client)) << client->err();
    std::u16string fiveHundred;
    // Appends "word " 100 times to reach exactly 500 characters; the resize then only trims if the
    // loop overshoots.
    for (int i = 0; fiveHundred.size() < 500; ++i) fiveHundred += u"word ";
    fiveHundred.resize(500);
    const struct Case {
        const char* name;
        std::u16string text;
        bool click;
        Transport transport;
    } cases[] = {
        {"one line", u"Server restarts at 18:00", false, Transport::Udp},
        {"three lines", u"First\nThe second line, longer\nThird", true, Transport::Tcp},
        {"an ampersand", u"Tom & Jerry", false, Transport::Tcp},
        {"500 characters", fiveHundred, true, Transport::Udp},
    };
    // Root ids run 501 to 504, one per case, so each case's reports can be matched to its message.
    int root = 500;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::u16string id = utf8ToUtf16(std::to_string(++root));
        // Cleared so that waitForCount(1) and (2) count only this case's reports.
        peer.clear();
        send(textPacket(id, c.text), c.transport);
        const std::string window = findWindow("Message");
        ASSERT_FALSE(window.empty()) << debugLog();
        ASSERT_TRUE(waitFor([&] { return lastLayout(debugLines()).has_value(); }));
        const Logged l = *lastLayout(debugLines());
        const Geometry g = geometryOf(window);
        // What the X server shows is the client area the rules worked out...
        EXPECT_EQ(g.width, l.innerW);
        EXPECT_EQ(g.height, l.innerH);
        // ... which is the text's with the margins and OK: W + 20 by H + 55, one line height
        // per line (a text too narrow for OK is widened to 90).
        EXPECT_EQ(l.innerW, 10 + std::max(l.textW, 90) + 10);
        EXPECT_EQ(l.innerH, 10 + l.textH + 10 + 25 + 10);
        EXPECT_EQ(l.textH, l.lines * l.lineHeight);
        if (c.text.find(u'\n') != std::u16string::npos) {
            EXPECT_EQ(l.lines, 3);
        }
        if (c.text.size() == 500) {
            EXPECT_GT(l.lines, 1) << "wrapped to stay on the screen";
        }
        // The window's right edge must stay within 1280 pixels, which is what forces the
        // 500-character text to wrap.
        EXPECT_LE(g.x + g.width, 1280);

        // The first report, Delivered, arrives while the window is still open.
        ASSERT_TRUE(peer.waitForCount(1));  // delivered, while the window is up
        // Enter and Space count only after a quiet second.
        std::this_thread::sleep_for(1200ms);
        if (c.click) {
            // Aims at the middle of OK: half the width across, and 12 above the 10-pixel bottom
            // margin, about half of the button's 25; an inner height of 71 gives y = 49.
            const int okX = l.innerW / 2, okY = l.innerH - 10 - 12;
            x11("xdotool", {"mousemove", "--window", window, std::to_string(okX),
                            std::to_string(okY), "click", "1"});
        } else {
            // The window is activated first so that the Return goes to it and not to another
            // window.
            x11("xdotool", {"windowactivate", "--sync", window});
            x11("xdotool", {"key", "Return"});
        }
        ASSERT_TRUE(peer.waitForCount(2)) << debugLog();
        const auto got = reports();
        ASSERT_EQ(got.size(), 2u);
        EXPECT_EQ(got[0].kind, ReportKind::Delivered);
        EXPECT_EQ(got[1].kind, ReportKind::Confirmed);
        for (const auto& r : got) {
            EXPECT_EQ(r.msgRootId, id);
            EXPECT_EQ(r.msgGuid, u"3F2504E0-4F89-11D3-9A0C-0305E82C3301");
        }
        // Both reports go back over the transport the message came in on.
        for (const auto& r : peer.received()) EXPECT_EQ(r.transport, c.transport);
        EXPECT_TRUE(windowGone("Message"));
        EXPECT_TRUE(hasEvent(101, utf16ToUtf8(c.text)));
        EXPECT_TRUE(hasEvent(102, utf16ToUtf8(c.text)));
    }
}

TEST_F(WindowsClient, probesAreAnsweredWhileAWindowIsOpen_itsTitleCountsTheMinutes) {
    // A "minute" of a second, so that the title's count can be watched.
    auto client = start({{"TELLWICK_TEST_MINUTE_MS", "1000"}});
    ASSERT_TRUE(waitStarted(*client)) << client->err();
    // Language RU gives the window the Russian title that findWindow waits for.
    send(textPacket(u"600", u"Stays open", 1, u"RU"), Transport::Udp);
    ASSERT_FALSE(findWindow("Сообщение").empty());
    // Probes are answered on the thread that receives them, texts' reports by the window's
    // thread, and UDP and TCP are received apart: each probe goes out once what came before
    // it has been answered, so that the order of the answers is the order asked about.
    ASSERT_TRUE(peer.waitForCount(1)) << debugLog();
    // Sent only after the Delivered report arrived; a check (flags 5) is answered Active with its
    // own root id.
    send(textPacket(u"601", u"", 5), Transport::Udp);  // a check
    ASSERT_TRUE(peer.waitForCount(2)) << debugLog();
    // A discovery (flags 3) over TCP, sent only after the check's answer, is answered IAmHere.
    send(textPacket(u"602", u"", 3), Transport::Tcp);  // a discovery
    ASSERT_TRUE(peer.waitForCount(3)) << debugLog();
    const auto got = reports();
    EXPECT_EQ(got[0].kind, ReportKind::Delivered);
    EXPECT_EQ(got[1].kind, ReportKind::Active);
    EXPECT_EQ(got[1].msgRootId, u"601");
    EXPECT_EQ(got[2].kind, ReportKind::IAmHere);
    // With the one-second minute, the title changes to count two minutes while the window is still
    // open.
    EXPECT_FALSE(findWindow("Сообщение 2 минуты назад").empty()) << "still open, two minutes on";
}

TEST_F(WindowsClient, aSecondCopySaysStopAndLeavesTheFirstRunning) {
    auto first = start();
    ASSERT_TRUE(waitStarted(*first)) << first->err();
    auto second = start();
    // The second copy must end by itself with exit code 0 and exactly this line on stderr.
    EXPECT_EQ(second->wait(60s), 0);
    EXPECT_EQ(second->err(), "Stop: The client is already running. Terminating...\n");
    EXPECT_TRUE(first->running());
    // A check sent to the port proves the first copy still answers.
    send(textPacket(u"700", u"", 5), Transport::Udp);
    EXPECT_TRUE(peer.waitForCount(1)) << "the first one still answers";
}

TEST_F(WindowsClient, theSessionsEndWritesEvent103AndEndsWithZero_aWindowOpen) {
    auto client = start();
    ASSERT_TRUE(waitStarted(*client)) << client->err();
    send(textPacket(u"800", u"Left open"), Transport::Udp);
    ASSERT_FALSE(findWindow("Message").empty());
    // wineboot --end-session ends the wine session while the message window is still open.
    const RunResult ended = run(kWine, wineOptions("wineboot", {"--end-session"}), 60s);
    EXPECT_EQ(ended.code, 0) << ended.err;
    EXPECT_EQ(client->wait(60s), 0);
    const auto logged = readEventLog(events);
    ASSERT_FALSE(logged.empty());
    // The last event must be 103, with three empty strings, and no 102 may have been logged.
    EXPECT_EQ(logged.back().id, 103);
    EXPECT_EQ(logged.back().strings, (std::vector<std::string>{"", "", ""}));
    EXPECT_FALSE(hasEvent(102)) << "the message stays unconfirmed";
}

TEST_F(WindowsClient, aKeyedClientShowsSignedMessagesAndRefusesOthers) {
    const fs::path keys = tmp / "keys";
    fs::create_directories(keys);
    // generateKeys returns an empty string on success; the secret key is then read back to sign
    // with.
    ASSERT_EQ(auth::generateKeys(keys), "");
    const auto secret = auth::readKeyFile(keys / "operator.key", auth::KeyKind::OperatorSecret);
    ASSERT_TRUE(secret.key);
    // The Windows client reads its configuration, so the public key's path is given as a Windows
    // path.
    writeConfig("\r\n[Security]\r\nSec.OperatorKey = " + windowsPath(keys / "operator.pub") +
                "\r\n");
    auto client = start({{"TELLWICK_TEST_CONFIRM_AFTER_MS", "200"}});
    ASSERT_TRUE(waitStarted(*client)) << client->err() << debugLog();

    // The unsigned text goes first, and the signed one only after its REJECTED line is in the
    // debug log.
    net::sendBlock("127.0.0.1", port, Transport::Udp, bytesOf(textPacket(u"900", u"unsigned")));
    ASSERT_TRUE(waitFor([&] {
        return debugLog().find("REJECTED: ServerIP = 127.0.0.1") != std::string::npos;
    })) << debugLog();
    net::sendBlock("127.0.0.1", port, Transport::Tcp,
                   auth::sign(bytesOf(textPacket(u"901", u"signed")), *secret.key, auth::nowMs()));
    EXPECT_TRUE(waitFor([&] { return hasEvent(102, "signed"); }, 60s)) << debugLog();
    EXPECT_FALSE(hasEvent(101, "unsigned"));
}

TEST_F(WindowsClient, aBusyUdpPortStopsTheStartWithItsBox) {
    // A UDP listener takes the client's port before the client starts.
    net::UdpListener taken;
    ASSERT_TRUE(taken.open(port));
    auto client = start();
    EXPECT_EQ(client->wait(60s), 0);
    const std::string text = "Can't open udp-port " + std::to_string(port) + ". Already busy?";
    // The client still exits with 0, putting the error on stderr with "Error!: " and in the debug
    // log with "ERROR: " and CRLF, and never logs event 100.
    EXPECT_EQ(client->err(), "Error!: " + text + "\n");
    EXPECT_NE(debugLog().find("ERROR: " + text + "\r\n"), std::string::npos) << debugLog();
    EXPECT_FALSE(hasEvent(100));
}
