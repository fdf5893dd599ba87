// The Linux server's engine mailing to tellwick_client.exe under wine: the workstation an
// office runs on Windows gets the operator's text over UDP and over TCP, and the operator's
// side sees it delivered, then confirmed, and the summary says so.
#include <gtest/gtest.h>

#include "tests/server_engine/engine_test_support.h"
#include "tests/windows/wine_support.h"

using namespace tw;
using namespace tw::test;
using namespace std::chrono_literals;
using tw::server::MailingTransport;
namespace fs = std::filesystem;

namespace {

class WindowsClientAndEngine : public EngineTest {
protected:
    void SetUp() override {
        if (windowsBuild().empty() || !fs::exists(windowsProgram("tellwick_client.exe")) ||
            wineDisplay().empty())
            GTEST_SKIP() << "no Windows build with its wine session (scripts/build-windows.sh)";
        EngineTest::SetUp();
        cfg.waitTime = 2;
        fs::create_directories(work);
        writeFile(work / "cln_config.ini",
                  "[Common]\r\nLog.UseEventLogger = 1\r\n\r\n[Network]\r\nNet.PortListen = " +
                      std::to_string(cfg.clientPort) +
                      "\r\nNet.PortSender = " + std::to_string(cfg.reportPort) + "\r\n");
        // The wine client listens on every address; its reports come from 127.0.0.1.
        loadClients("<group name=\"Office\">\n<key name=\"WINE-PC\">127.0.0.1</key>\n</group>");
        check(2);
    }

    bool logged(int id, const std::string& text) const {
        for (const auto& e : readEventLog(events))
            if (e.id == id && e.strings.size() == 3 && e.strings[2] == text) return true;
        return false;
    }

    TempDir tmp;
    fs::path work = tmp / "work";
    fs::path events = tmp / "events.jsonl";
};

}  // namespace

TEST_F(WindowsClientAndEngine, mailingsOverUdpAndTcpAreDeliveredThenConfirmed) {
    // The client's test hook presses OK shortly after the window is up.
    auto client = startWindowsClient(work, events, {{"TELLWICK_TEST_CONFIRM_AFTER_MS", "300"}});
    ASSERT_TRUE(waitWindowsClientStarted(*client, events)) << client->err();

    for (const auto& [transport, name] :
         {std::pair{MailingTransport::Udp, "UDP"}, std::pair{MailingTransport::Tcp, "TCP"}}) {
        SCOPED_TRACE(name);
        cfg.transport = transport;
        if (engine)
            settings.replace(cfg);
        else
            startEngine();
        statuses.clear();
        clearLogs();
        const std::string text = std::string("Сервер перезапустится в 18:00 (") + name + ")";
        engine->sendRequest(QString::fromStdString(text));
        ASSERT_TRUE(waitUntil([&] { return state(2) == 2; }, 60s))
            << "state " << int(state(2)) << "\n"
            << readFile(work / "debug_client.log");
        EXPECT_TRUE(logged(101, text));
        EXPECT_TRUE(logged(102, text));
        // The waiting time over, the mailing's summary (a JSON line) names the workstation as
        // confirmed.
        ASSERT_TRUE(waitUntil(
            [&] { return eventLogText().find(R"(WINE-PC\t= Confirmed in )") != std::string::npos; },
            60s))
            << eventLogText();
    }
    EXPECT_TRUE(client->running());
}
