// tellwick_cli.exe, the Windows sender, run under wine from Linux: it must say and send what
// the Linux sender does, and a Linux workstation must show its messages, signed ones included.
#include <gtest/gtest.h>

#include <cstdlib>

#include "common/net.h"
#include "common/packets.h"
#include "common/text.h"
#include "tests/client/client_harness.h"
#include "tests/windows/wine_support.h"

using namespace tw;
using namespace tw::test;
namespace fs = std::filesystem;

namespace {

// Runs the Windows sender through kWine with the options from wineOptions (the build's prefix, its
// display, the C.UTF-8 locale) and a limit of 120 seconds per run.
RunResult windowsCli(std::vector<std::string> args) {
    return run(kWine, wineOptions(windowsProgram("tellwick_cli.exe").string(), std::move(args)),
               std::chrono::seconds(120));
}

// Runs the Linux sender under LC_ALL=C.UTF-8, the locale wineOptions also sets, so that both
// senders run under one locale and their output can be compared byte for byte.
RunResult linuxCli(std::vector<std::string> args) {
    return run(binPath("tellwick_cli"), withArgs(std::move(args), {{"LC_ALL", "C.UTF-8"}}));
}

// The packets a peer got, with what differs from run to run (the send action's id, which the
// sender also copies into the GUID field) blanked.
std::vector<std::vector<std::uint8_t>> withoutIds(const std::vector<net::Received>& got) {
    std::vector<std::vector<std::uint8_t>> out;
    for (const auto& r : got) {
        auto bytes = r.data;
        // Only a block at least kMessagePacketSize long is treated as a message packet; anything
        // shorter is kept whole and so must match exactly.
        if (bytes.size() >= kMessagePacketSize) {
            // Zeroes every byte from kOffMsgRootId up to, not including, kOffMsgText, which covers
            // the root id and the GUID the sender fills with the same id.
            std::fill(bytes.begin() + kOffMsgRootId, bytes.begin() + kOffMsgText, 0);
        }
        out.push_back(std::move(bytes));
    }
    return out;
}

// Whether the workstation shows `text` (its event 101) within a while.
bool shows(const ClientHarness& h, const std::string& text) {
    // waitFor re-reads h.events() on each poll, so an event logged late still counts as long as it
    // comes within 30 seconds.
    return waitFor(
        [&] {
            // An event with fewer than three strings is skipped before strings[2] is read.
            for (const auto& e : h.events())
                if (e.id == 101 && e.strings.size() == 3 && e.strings[2] == text) return true;
            return false;
        },
        std::chrono::seconds(30));
}

class WindowsCli : public ::testing::Test {
protected:
    void SetUp() override {
        // Skips instead of failing when TELLWICK_WINDOWS_BUILD_DIR is unset (windowsBuild() is
        // then empty) or the Windows sender was not built.
        if (windowsBuild().empty() || !fs::exists(windowsProgram("tellwick_cli.exe")))
            GTEST_SKIP() << "no Windows build (scripts/build-windows.sh)";
    }
};

}  // namespace

TEST_F(WindowsCli, saysWhatTheLinuxSenderSays_withTheSameExitCodes) {
    // Each argument list goes to both senders: no arguments, help, -v, -x, address ranges in both
    // orders, a trailing comma, no -t, an unknown mode, languages in Latin and in Cyrillic, a key
    // file that is not there, and a bare Cyrillic argument.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"--help"},
        {"-v"},
        {"-x", "1"},
        {"--address=10.0.0.1-10.0.0.5", "-t", "x"},
        {"-a", "10.0.0.5-10.0.0.1", "-t", "x"},
        {"-a", "127.0.0.1,", "-t", "x"},
        {"-a", "127.0.0.1"},
        {"-a", "127.0.0.1", "-t", "x", "-m", "sctp"},
        {"-a", "127.0.0.1", "-t", "x", "-l", "RU"},
        {"-a", "127.0.0.1", "-t", "x", "-l", "Ру"},
        {"-a", "127.0.0.1", "-t", "x", "-k", "no-such-file.key"},
        {"Привет"},
    };
    for (const auto& args : cases) {
        std::string shown;
        for (const auto& a : args) shown += " [" + a + "]";
        const RunResult lin = linuxCli(args);
        const RunResult win = windowsCli(args);
        // Only the exit code and stdout are compared; the Windows stderr is printed only when the
        // codes differ.
        EXPECT_EQ(win.code, lin.code) << shown << "\n" << win.err;
        EXPECT_EQ(win.out, lin.out) << shown;
    }
}

TEST_F(WindowsCli, sendsTheLinuxSendersBytes_butForTheIds) {
    // A fresh TestPeer for each transport, so that packets from the UDP round cannot be counted in
    // the TCP one.
    for (const char* mode : {"udp", "tcp"}) {
        TestPeer peer;
        const std::vector<std::string> args = {"-a", "127.0.0.1,127.0.0.1",
                                               "-t", "Привет & добро|пожаловать",
                                               "-l", "en",
                                               "-m", mode,
                                               "-p", std::to_string(peer.port())};
        const RunResult lin = linuxCli(args);
        ASSERT_EQ(lin.code, 0) << lin.out;
        ASSERT_TRUE(peer.waitForCount(2)) << mode;
        // The Linux packets are kept and the peer cleared before the Windows run, so received()
        // afterwards holds only the Windows sender's packets.
        const auto linuxPackets = withoutIds(peer.received());
        peer.clear();

        const RunResult win = windowsCli(args);
        ASSERT_EQ(win.code, 0) << win.out << win.err;
        EXPECT_EQ(win.out, lin.out);
        ASSERT_TRUE(peer.waitForCount(2)) << mode;
        const auto windowsPackets = withoutIds(peer.received());
        ASSERT_EQ(windowsPackets.size(), 2u);
        // Compares both packets byte for byte and in order, with only the root id and GUID range
        // blanked.
        EXPECT_EQ(windowsPackets, linuxPackets) << mode;
        for (const auto& r : peer.received()) {
            EXPECT_EQ(r.transport, std::string(mode) == "tcp" ? Transport::Tcp : Transport::Udp);
            const auto p = MessagePacket::parse(r.data);
            // The '|' in the sent text arrives as a newline, while the '&' is kept as is.
            EXPECT_EQ(p.msgText, u"Привет & добро\nпожаловать");
            // The GUID equals the root id, which is why withoutIds blanks the two of them
            // together.
            EXPECT_EQ(p.msgGuid, p.msgRootId);
        }
    }
}

TEST_F(WindowsCli, linuxWorkstationShowsItsMessage_overUdpAndTcp) {
    ClientHarness h;
    // The client's test hook presses OK 100 ms after a message window is up.
    auto client = h.start({"--debug"}, {{"TELLWICK_TEST_CONFIRM_AFTER_MS", "100"}});
    ASSERT_TRUE(h.waitStarted(*client)) << client->err();
    for (const char* mode : {"udp", "tcp"}) {
        // Each transport gets its own text, so a message shown in the UDP round cannot satisfy
        // shows() for the TCP one.
        const std::string text = std::string("Сообщение из Windows по ") + mode;
        const RunResult win = windowsCli(
            {"-a", "127.0.0.1", "-t", text, "-m", mode, "-p", std::to_string(h.listenPort)});
        ASSERT_EQ(win.code, 0) << win.out << win.err;
        EXPECT_TRUE(shows(h, text)) << mode << "\n" << h.debugLog();
    }
    // The command line's messages ask for no reports.
    EXPECT_TRUE(h.reports().empty());
}

TEST_F(WindowsCli, keysItMakesAreTakenByAKeyedLinuxWorkstation_unsignedRefused) {
    ClientHarness h;
    const fs::path keys = h.tmp / "keys";
    fs::create_directories(keys);
    // The key folder is passed as a Windows path (drive Z:, backslashes) because the Windows
    // sender writes the keys; -g must leave all three files in it.
    const RunResult made = windowsCli({"-g", windowsPath(keys)});
    ASSERT_EQ(made.code, 0) << made.out << made.err;
    for (const char* f : {"operator.key", "operator.pub", "office.key"})
        ASSERT_TRUE(fs::is_regular_file(keys / f)) << f;

    // The Linux workstation reads its configuration natively, so operator.pub is given as a Linux
    // path, and its reports go to h.peer.
    h.writeConfig("[Common]\nLog.UseEventLogger = 1\n\n[Network]\nNet.PortListen = " +
                  std::to_string(h.listenPort) +
                  "\nNet.PortSender = " + std::to_string(h.peer.port()) +
                  "\n\n[Security]\nSec.OperatorKey = " + (keys / "operator.pub").string() + "\n");
    auto client = h.start({"--debug"}, {{"TELLWICK_TEST_CONFIRM_AFTER_MS", "100"}});
    ASSERT_TRUE(h.waitStarted(*client)) << client->err();

    for (const char* mode : {"udp", "tcp"}) {
        const std::string text = std::string("signed over ") + mode;
        const RunResult win =
            windowsCli({"-a", "127.0.0.1", "-t", text, "-m", mode, "-p",
                        std::to_string(h.listenPort), "-k", windowsPath(keys / "operator.key")});
        ASSERT_EQ(win.code, 0) << win.out << win.err;
        EXPECT_TRUE(shows(h, text)) << mode << "\n" << h.debugLog();
    }

    // The same sender without -k and without -m, to check that an unsigned message is refused.
    const RunResult plain =
        windowsCli({"-a", "127.0.0.1", "-t", "unsigned", "-p", std::to_string(h.listenPort)});
    ASSERT_EQ(plain.code, 0);
    // The refusal shows only in the debug log, so the test polls for its REJECTED line for up to
    // 30 seconds.
    EXPECT_TRUE(waitFor(
        [&] { return h.debugLog().find("REJECTED: ServerIP = 127.0.0.1") != std::string::npos; },
        std::chrono::seconds(30)))
        << h.debugLog();
    // Checked after the refusal is logged, so the unsigned message has had its chance to appear as
    // an event 101.
    for (const auto& e : h.events()) EXPECT_FALSE(e.id == 101 && e.strings[2] == "unsigned");
}
