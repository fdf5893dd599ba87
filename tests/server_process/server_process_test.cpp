// tellwick_server as a process: start-up failures with their exit codes and texts, and the
// close sequence run by a termination signal.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <regex>
#include <sstream>
#include <vector>

#include "common/auth.h"
#include "common/net.h"
#include "common/packets.h"
#include "server/data/history_store.h"
#include "tests/support/support.h"

namespace {

using tw::test::Process;
using tw::test::readFile;
using tw::test::TempDir;
using tw::test::writeFile;
namespace fs = std::filesystem;

// Written at the head of every settings file these tests create; the geometry test checks that the
// server keeps it at the start when it writes the file back.
const char kBom[] = "\xEF\xBB\xBF";

// A minimal client database: one group holding a single key and a list of two addresses, all on
// loopback, enough for the server to start.
const char kSmallClients[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root config=\"3.1\">\n"
    "    <group name=\"Office\">\n"
    "        <key name=\"Reception\">127.0.0.1</key>\n"
    "        <list name=\"Floor 1\">127.0.0.2,127.0.0.3</list>\n"
    "    </group>\n"
    "</root>\n";

// True while something listens on `port` over UDP (read from the kernel's table, so the
// check itself never holds the port).
bool udpPortInUse(int port) {
    // /proc/net/udp lists every UDP socket bound on the machine, one per line after the header.
    std::ifstream in("/proc/net/udp");
    std::string line;
    std::getline(in, line);  // header
    char wanted[8];
    // The port as four upper-case hex digits after a colon, as the kernel table writes it: port
    // 40000 becomes ':9C40'.
    std::snprintf(wanted, sizeof wanted, ":%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local;
        // The second column is the local address; only its last five characters, the colon and the
        // port, are compared, so a socket bound to any address counts.
        fields >> slot >> local;
        if (local.size() > 5 && local.compare(local.size() - 5, 5, wanted) == 0) return true;
    }
    return false;
}

// One server's private world: working folder, lock folder, registry and event log.
class Server {
public:
    // Each Server gets its own temporary folder and port; the lock folder is made owner-only
    // (0700), and a settings file is written at once so every start finds one.
    explicit Server(int port = tw::test::freePort()) : port_(port) {
        fs::create_directories(run_.path() / "rt");
        ::chmod((run_.path() / "rt").c_str(), 0700);
        fs::create_directories(run_.path() / "work");
        writeConfig("");
    }

    fs::path work() const { return run_.path() / "work"; }
    fs::path runtimeDir() const { return run_.path() / "rt"; }
    int port() const { return port_; }

    // srv_config.ini in English with the private port; `extraCommon` goes into [Common],
    // `extraGroups` at the end.
    void writeConfig(const std::string& extraCommon,
                     const std::string& clientsPath = ".\\clients.xml",
                     const std::string& extraGroups = "") {
        // The file uses CRLF line ends and starts with kBom; PortListen is this server's own port,
        // so two Servers in one test never share a port. Example: writeConfig("Foo = 1\r\n") puts
        // Foo in [Common] right after Language.
        writeFile(work() / "srv_config.ini",
                  std::string(kBom) + "[Common]\r\nLanguage = EN\r\n" + extraCommon +
                      "\r\n[Network]\r\nProtoUseTCP = 1\r\nPortListen = " + std::to_string(port_) +
                      "\r\n\r\n[Paths]\r\nClients = " + clientsPath + "\r\n" + extraGroups);
    }

    // runtime replaces the lock folder, so a second Server can share the first one's lock;
    // registry and event log point into this server's folder, and the offscreen platform lets the
    // windows be built without a display.
    Process::Options options(const fs::path& runtime = {}) const {
        Process::Options o;
        o.workDir = work();
        o.env = {{"XDG_RUNTIME_DIR", (runtime.empty() ? runtimeDir() : runtime).string()},
                 {"TELLWICK_REGISTRY", (run_.path() / "registry").string()},
                 {"TELLWICK_EVENTLOG", (run_.path() / "events.jsonl").string()},
                 {"TELLWICK_NONINTERACTIVE", "1"},
                 {"QT_QPA_PLATFORM", "offscreen"}};
        return o;
    }

    std::unique_ptr<Process> start() const {
        auto p = std::make_unique<Process>(tw::test::binPath("tellwick_server"), options());
        // Up when its report listener holds the port (the last step before the main loop).
        EXPECT_TRUE(tw::test::waitFor([&] { return udpPortInUse(port_) || !p->running(); },
                                      std::chrono::seconds(20)))
            << p->err();
        // EXPECT rather than ASSERT: the process is returned even after a failed start, so the
        // caller's checks can still print its stderr.
        EXPECT_TRUE(p->running()) << p->err();
        return p;
    }

private:
    TempDir run_;
    int port_;
};

// Finds the first 'key = value' at the start of the text or of a line and returns the value up to
// the line end; '<missing>' stands out in a failed comparison. The key enters the regex as
// written, so it must hold no regex characters.
std::string iniValue(const std::string& file, const std::string& key) {
    const std::regex re("(^|\n)" + key + " = ([^\r\n]*)");
    std::smatch m;
    return std::regex_search(file, m, re) ? m[2].str() : std::string("<missing>");
}

TEST(ServerProcess, SecondInstanceStopsAndLeavesTheFirstRunning) {
    Server first;
    writeFile(first.work() / "clients.xml", kSmallClients);
    auto running = first.start();

    Server second;  // own folder and port, same lock folder
    const auto r =
        tw::test::run(tw::test::binPath("tellwick_server"), second.options(first.runtimeDir()));
    // The second process ends with 1 and the 'already running' text, and leaves no
    // debug_server.log in its own folder.
    EXPECT_EQ(r.code, 1);
    EXPECT_NE(r.err.find("Stop: The server is already running. Terminating...\n"),
              std::string::npos)
        << r.err;
    EXPECT_FALSE(fs::exists(second.work() / "debug_server.log"));

    EXPECT_TRUE(running->running());
    // The first server still closes normally with 0, so the refused start did not disturb it.
    running->signal(SIGTERM);
    EXPECT_EQ(running->wait(), 0) << running->err();
}

// One start that must fail: a label, the database text to write (or none), the configured path,
// whether a listener holds the report port first, the exit code, and a piece of the stderr text.
struct FailedStart {
    const char* what;
    const char* clientsXml;   // null: no file
    const char* clientsPath;  // the configured path
    bool holdPort;
    int exitCode;
    const char* stderrText;
};

TEST(ServerProcess, StartUpFailuresEndWithTheirCodeAndBox) {
    // A group left open gives a parse error and 255; a path into a folder that does not exist
    // gives 1; a taken report port gives 1 with the port named.
    const FailedStart cases[] = {
        {"broken database", "<root config=\"3.1\">\n  <group name=\"A\">\n</root>\n",
         ".\\clients.xml", false, 255, "Error: Error occured while parsing clients.xml: "},
        {"clients file cannot be created", nullptr, ".\\no-such-folder\\clients.xml", false, 1,
         "Error: Can't create or open clients.xml file.\n"},
        {"report port busy", kSmallClients, ".\\clients.xml", true, 1, "Error: Can't open port "},
    };
    for (const FailedStart& c : cases) {
        SCOPED_TRACE(c.what);
        Server s;
        s.writeConfig("", c.clientsPath);
        if (c.clientsXml) writeFile(s.work() / "clients.xml", c.clientsXml);
        // The blocker lives for the whole iteration, so the port stays taken while the server
        // runs; without holdPort it is never opened.
        tw::net::UdpListener blocker;
        if (c.holdPort) {
            ASSERT_TRUE(blocker.open(s.port()));
        }
        const auto r = tw::test::run(tw::test::binPath("tellwick_server"), s.options());
        EXPECT_EQ(r.code, c.exitCode) << r.err;
        EXPECT_NE(r.err.find(c.stderrText), std::string::npos) << r.err;
        if (c.holdPort) {
            EXPECT_NE(r.err.find("Can't open port " + std::to_string(s.port()) + ". Already busy?"),
                      std::string::npos)
                << r.err;
        }
    }
}

// The switch is case-sensitive: '--debug' creates the log and '--DEBUG' does not, while both
// starts fail with 1 at the unusable clients path.
TEST(ServerProcess, OnlyTheExactDebugSwitchStartsTheDebugLog) {
    // A start that fails at once is enough: the switch is read before the checks.
    for (const auto& [arg, logged] : {std::pair{"--debug", true}, std::pair{"--DEBUG", false}}) {
        SCOPED_TRACE(arg);
        Server s;
        s.writeConfig("", ".\\no-such-folder\\clients.xml");
        auto options = s.options();
        options.args = {arg};
        EXPECT_EQ(tw::test::run(tw::test::binPath("tellwick_server"), options).code, 1);
        EXPECT_EQ(fs::exists(s.work() / "debug_server.log"), logged);
    }
}

TEST(ServerProcess, TerminationSignalsSaveTheLiveGeometry) {
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);

    // The first run learns the desktop size; the saved geometry applies only on that desktop.
    auto first = s.start();
    first->signal(SIGTERM);
    ASSERT_EQ(first->wait(), 0) << first->err();
    const std::string saved = readFile(s.work() / "srv_config.ini");
    const std::string screen = iniValue(saved, "ScreenRes");
    // The saved desktop size must contain a '*'; the first run had no saved width, so 455 is
    // written back.
    ASSERT_NE(screen.find('*'), std::string::npos) << saved;
    EXPECT_EQ(iniValue(saved, "WindowWidth"), "455");

    // The geometry is written together with the learned ScreenRes so the server accepts it; SIGINT
    // must save just as SIGTERM does, and each value comes back unchanged.
    s.writeConfig("ScreenRes = " + screen +
                  "\r\nWindowPosX = 30\r\nWindowPosY = 40\r\nWindowWidth = 620\r\n"
                  "WindowHeight = 410\r\nSplitterHoriz = 140\r\nSplitterVertc = 310\r\n");
    auto second = s.start();
    second->signal(SIGINT);
    ASSERT_EQ(second->wait(), 0) << second->err();
    const std::string again = readFile(s.work() / "srv_config.ini");
    // rfind at position 0 checks that the rewritten file still begins with kBom.
    EXPECT_EQ(again.rfind(kBom, 0), 0u);
    EXPECT_EQ(iniValue(again, "WindowPosX"), "30");
    EXPECT_EQ(iniValue(again, "WindowPosY"), "40");
    EXPECT_EQ(iniValue(again, "WindowWidth"), "620");
    EXPECT_EQ(iniValue(again, "WindowHeight"), "410");
    EXPECT_EQ(iniValue(again, "SplitterHoriz"), "140");
    EXPECT_EQ(iniValue(again, "SplitterVertc"), "310");
    EXPECT_EQ(iniValue(again, "Language"), "EN");
}

// ---- Hostile and damaged files: the server starts, ends on SIGTERM with 0, and what it
// leaves behind reads back. ---------------------------------------------------------------

// Ends a running server the way the desktop does and expects the normal close.
void terminate(Process& p) {
    ASSERT_TRUE(p.running()) << p.err();
    p.signal(SIGTERM);
    // Waits up to 60 seconds; an empty result means the process was still running when time ran
    // out.
    const auto code = p.wait(std::chrono::seconds(60));
    ASSERT_TRUE(code.has_value()) << "the server did not end on SIGTERM";
    EXPECT_EQ(*code, 0) << p.err();
}

// The desktop size as the server writes it: a saved geometry applies only on that desktop.
std::string desktopOf(const Server& s) {
    auto p = s.start();
    terminate(*p);
    // Starts and closes the server once, then reads back the ScreenRes it saved.
    return iniValue(readFile(s.work() / "srv_config.ini"), "ScreenRes");
}

TEST(ServerProcess, TemporariesOfAKilledSaveAreRemovedAtStart_thoseOfRunningOnesStay) {
    Server s;
    fs::create_directories(s.work() / "data");
    writeFile(s.work() / "data" / "clients.xml", kSmallClients);
    s.writeConfig("", ".\\data\\clients.xml");
    // No process has a number this large; this test's own process runs.
    const std::string dead = "4294967290", alive = std::to_string(::getpid());
    const std::vector<fs::path> leftovers = {s.work() / ("srv_config.ini.tmp" + dead + "-1"),
                                             s.work() / "data" / ("clients.xml.tmp" + dead + "-7")};
    // These stay: a temporary with this running process's pid, one without a pid, and one with no
    // suffix at all.
    const std::vector<fs::path> kept = {s.work() / ("templates.tmp" + alive + "-1"),
                                        s.work() / "data" / "notes.tmp-1",
                                        s.work() / "data" / "clients.xml.tmp"};
    for (const auto& f : leftovers) writeFile(f, "half");
    for (const auto& f : kept) writeFile(f, "mine");

    auto p = s.start();
    terminate(*p);
    for (const auto& f : leftovers) EXPECT_FALSE(fs::exists(f)) << f;
    for (const auto& f : kept) EXPECT_TRUE(fs::exists(f)) << f;
}

TEST(ServerProcess, NumbersOutsideTheirFieldsTakeTheDefaults) {
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);
    const std::string screen = desktopOf(s);
    ASSERT_NE(screen.find('*'), std::string::npos);
    // Each case spoils values: a height or width at the int maximum, a width one below the int
    // minimum, a timer past any integer type, a measure of 300; each must fall back to its default
    // (width 455, timer 5, measure 1, a height under 1000).
    const struct {
        const char* common;
        const char* messages;
    } cases[] = {
        {"WindowHeight = 2147483647\r\n", ""},
        {"WindowWidth = 2147483647\r\n", ""},
        {"WindowWidth = -2147483649\r\n",
         "\r\n[Messages]\r\nTimer = 99999999999999999999\r\nMeasure = 300\r\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.common);
        // ScreenRes is copied from the first run so the geometry keys are judged on their values,
        // not dropped for belonging to another desktop.
        s.writeConfig("ScreenRes = " + screen + "\r\n" + c.common, ".\\clients.xml", c.messages);
        auto p = s.start();
        terminate(*p);
        const std::string saved = readFile(s.work() / "srv_config.ini");
        EXPECT_EQ(iniValue(saved, "WindowWidth"), "455") << saved;
        EXPECT_LT(std::stol(iniValue(saved, "WindowHeight")), 1000) << saved;
        EXPECT_EQ(iniValue(saved, "Timer"), "5") << saved;
        EXPECT_EQ(iniValue(saved, "Measure"), "1") << saved;
        // PortListen surviving shows the rewrite keeps the settings that were fine.
        EXPECT_EQ(iniValue(saved, "PortListen"), std::to_string(s.port())) << saved;
    }
}

TEST(ServerProcess, DeeplyNestedDatabaseIsRefusedWithTheElementAndLine) {
    Server s;
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n";
    // 100000 nested groups, each on its own line, far past the 64 levels the server accepts.
    for (int i = 0; i < 100000; ++i) xml += "<group name=\"g\">\n";
    for (int i = 0; i < 100000; ++i) xml += "</group>\n";
    xml += "</root>\n";
    writeFile(s.work() / "clients.xml", xml);
    const std::string config = readFile(s.work() / "srv_config.ini");

    // The longer 60-second limit leaves time to read the large file.
    const auto r =
        tw::test::run(tw::test::binPath("tellwick_server"), s.options(), std::chrono::seconds(60));
    EXPECT_EQ(r.code, 255) << r.err;
    // The 65th group opens on line 67 (the declaration and <root> come first).
    EXPECT_NE(r.err.find("Error: Error occured while parsing clients.xml:  <group> is nested "
                         "deeper than 64 levels\nLine 67, position 0"),
              std::string::npos)
        << r.err.substr(0, 400);
    // After the refusal neither the database nor the settings file has been rewritten.
    EXPECT_EQ(readFile(s.work() / "clients.xml"), xml);
    EXPECT_EQ(readFile(s.work() / "srv_config.ini"), config);
}

TEST(ServerProcess, OversizedTemplatesFileIsNeitherReadNorReplaced) {
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);
    const fs::path templates = s.work() / "templates.ini";
    writeFile(templates, std::string(kBom) + "\r\n[Huge]\r\n1 = ");
    // 200 << 20 bytes is 200 MiB; the file grows past the opening '1 = ' with bytes that take no
    // disk space.
    constexpr std::uintmax_t kSize = 200u << 20;
    fs::resize_file(templates, kSize);  // sparse: 200 MB of template text without the disk

    const auto started = std::chrono::steady_clock::now();
    auto p = s.start();
    // The start must finish within 20 seconds, so the server cannot read the whole file.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    terminate(*p);
    // The size is unchanged after the close, so the file was not rewritten.
    EXPECT_EQ(fs::file_size(templates), kSize);
    EXPECT_EQ(iniValue(readFile(s.work() / "srv_config.ini"), "PortListen"),
              std::to_string(s.port()));
}

TEST(ServerProcess, SettingsThatCannotBeWrittenAreReportedAndTheFileStays) {
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);
    auto p = s.start();
    // Replaced by a folder of that name while the server runs.
    fs::remove(s.work() / "srv_config.ini");
    fs::create_directory(s.work() / "srv_config.ini");
    writeFile(s.work() / "srv_config.ini" / "inside", "x");
    terminate(*p);
    // The close still ends with 0 (terminate checks it), the failed save is reported on stderr,
    // and the folder's content is left untouched.
    EXPECT_NE(p->err().find("Error: Can't save the settings to srv_config.ini. The file was left "
                            "as it was; the changes made in this session are lost.\n"),
              std::string::npos)
        << p->err();
    EXPECT_EQ(readFile(s.work() / "srv_config.ini" / "inside"), "x");
}

TEST(ServerProcess, HeaderCutByATruncatedFileIsWrittenWholeAndKeepsItsKeys) {
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);
    // '[Network' lacks its closing bracket, so PortListen and ProtoUseTCP follow a cut header.
    writeFile(s.work() / "srv_config.ini",
              std::string(kBom) + "[Common]\r\nLanguage = EN\r\n\r\n[Network\r\nPortListen = " +
                  std::to_string(s.port()) + "\r\nProtoUseTCP = 1\r\n");
    // Two runs: the first writes the header whole, the second shows that the written file reads
    // back with the same port.
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run);
        auto p = s.start();  // waits until the server listens on the configured port
        terminate(*p);
        const std::string saved = readFile(s.work() / "srv_config.ini");
        EXPECT_NE(saved.find("\r\n[Network]\r\n"), std::string::npos) << saved;
        EXPECT_EQ(saved.find("[Network\r\n"), std::string::npos) << saved;
        EXPECT_EQ(iniValue(saved, "PortListen"), std::to_string(s.port())) << saved;
    }
}

}  // namespace

// A key named in [Security] that cannot be used stops the start with the error box naming
// the file and its fault; good keys start the server and stay in the settings it writes back.
TEST(ServerProcess, KeyFilesAreCheckedAtStartUp) {
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);
    fs::create_directory(s.work() / "keys");
    // generateKeys returns an empty string on success; the keys folder then holds the office.key,
    // operator.key and operator.pub used below.
    ASSERT_EQ(tw::auth::generateKeys(s.work() / "keys"), "");
    fs::copy_file(s.work() / "keys" / "office.key", s.work() / "open.key");
    // The copy is made readable by group and others, which the server refuses for a secret key.
    fs::permissions(s.work() / "open.key", fs::perms::owner_read | fs::perms::owner_write |
                                               fs::perms::group_read | fs::perms::others_read);
    // Paths may use backslashes or slashes; errors name the path with slashes
    // ('.\\keys\\nothing.key' is reported as './keys/nothing.key'), and one start reports every
    // key that cannot be used.
    const struct {
        const char* what;
        std::string security;
        std::vector<std::string> errors;
    } cases[] = {
        {"missing signing key",
         "SigningKey = .\\keys\\nothing.key\r\n",
         {"./keys/nothing.key: the key file is missing"}},
        {"public key as signing key, office key open to all",
         "SigningKey = keys/operator.pub\r\nOfficeKey = open.key\r\n",
         {"keys/operator.pub: a key of the wrong kind",
          "open.key: the secret key is readable by others"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        s.writeConfig("", ".\\clients.xml", "\r\n[Security]\r\n" + c.security);
        const auto r = tw::test::run(tw::test::binPath("tellwick_server"), s.options());
        EXPECT_EQ(r.code, 1) << r.err;
        // The error text must begin stderr.
        EXPECT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
        for (const auto& e : c.errors) EXPECT_NE(r.err.find(e), std::string::npos) << r.err;
    }
    {
        SCOPED_TRACE("a Russian server says it in Russian");
        s.writeConfig("", ".\\clients.xml",
                      "\r\n[Security]\r\nSigningKey = keys/operator.pub\r\n"
                      "OfficeKey = keys/nothing.key\r\n");
        std::string config = readFile(s.work() / "srv_config.ini");
        // Replaces exactly the 13 characters of 'Language = EN', so the rest of the written file
        // stays as it was.
        config.replace(config.find("Language = EN"), 13, "Language = RU");
        writeFile(s.work() / "srv_config.ini", config);
        const auto r = tw::test::run(tw::test::binPath("tellwick_server"), s.options());
        EXPECT_EQ(r.code, 1) << r.err;
        EXPECT_EQ(r.err.rfind("Ошибка: ", 0), 0u) << r.err;
        EXPECT_NE(r.err.find("keys/operator.pub: ключ не того вида (TELLWICK OPERATOR PUBLIC KEY, "
                             "а нужен TELLWICK OPERATOR SECRET KEY)"),
                  std::string::npos)
            << r.err;
        EXPECT_NE(r.err.find("keys/nothing.key: файл ключа не найден"), std::string::npos) << r.err;
    }

    // With good keys the server starts, and on close writes SigningKey back exactly as given,
    // backslashes and all, together with MaxClockSkew.
    s.writeConfig("", ".\\clients.xml",
                  "\r\n[Security]\r\nSigningKey = .\\keys\\operator.key\r\n"
                  "OfficeKey = keys/office.key\r\nMaxClockSkew = 60\r\n");
    auto running = s.start();
    running->signal(SIGTERM);
    EXPECT_EQ(running->wait(), 0) << running->err();
    const std::string saved = readFile(s.work() / "srv_config.ini");
    EXPECT_EQ(iniValue(saved, "SigningKey"), ".\\keys\\operator.key");
    EXPECT_EQ(iniValue(saved, "MaxClockSkew"), "60");
}

// The older mailings.jsonl, cut and hostile lines and all, is read into history.sqlite at the
// first start and left in place; a history.sqlite that is not a record is moved aside with a
// box; neither stops the start, and the next start reads nothing again.
TEST(ServerProcess, OlderHistoryIsReadOnceAndAnUnusableRecordIsMovedAside) {
    using namespace tw::server;
    Server server;
    writeFile(server.work() / "clients.xml", kSmallClients);
    // Builds a mailing with one confirmed and one undelivered client; only the id and the text
    // vary.
    const auto mailing = [](const char* rootId, QString text) {
        MailingRecord m;
        m.rootId = QString::fromLatin1(rootId);
        m.time = QDateTime(QDate(2026, 3, 2), QTime(9, 30));
        m.text = std::move(text);
        m.transport = QStringLiteral("UDP");
        m.clients = {{QStringLiteral("Reception"), QStringLiteral("127.0.0.1"),
                      DeliveryState::Confirmed, QStringLiteral("09:30:02")},
                     {QStringLiteral("PC-2"), QStringLiteral("127.0.0.2"),
                      DeliveryState::NotDelivered, QString()}};
        return m;
    };
    QByteArray older = mailingLine(mailing("101", QStringLiteral("First")));
    // The second record is cut at 280 bytes and closed with a newline; the history later keeps the
    // one client read before the cut.
    older += mailingLine(mailing("102", QStringLiteral("Cut"))).left(280) + '\n';
    // A plain garbage line and a line of 5000 '{' must be skipped without stopping the read.
    older += "garbage\n" + QByteArray(5000, '{') + '\n';
    // A text of 4,000,000 characters; the history keeps only its first 200.
    older += mailingLine(mailing("103", QString(4'000'000, u'x')));
    MailingClient late{QStringLiteral("PC-2"), QStringLiteral("127.0.0.2"),
                       DeliveryState::Confirmed, QStringLiteral("09:41:00")};
    // A late report for mailing 101 that turns PC-2 to Confirmed at 09:41:00, with the counts that
    // the history must then show for 101.
    older += lateReportLine(QStringLiteral("101"), 1, late, MailingCounts{2, 0, 0, 0, 2});
    writeFile(server.work() / "mailings.jsonl", older.toStdString());
    // A history.sqlite holding plain text is not a usable record and must be moved aside.
    writeFile(server.work() / "history.sqlite", "notes\n");

    const fs::path db = server.work() / "history.sqlite";
    // Polls the database until three mailings are listed and the oldest, 101, carries the late
    // report's counts; only then is the import complete.
    const auto listed = [&] {
        HistoryReader reader(db);
        const auto list = reader.mailings(0, 10);
        return list.size() == 3 && list[2].counts == MailingCounts{2, 0, 0, 0, 2};
    };
    auto first = server.start();
    ASSERT_TRUE(tw::test::waitFor(listed, std::chrono::seconds(60))) << first->err();
    first->signal(SIGTERM);
    EXPECT_EQ(first->wait(), 0) << first->err();
    EXPECT_NE(first->err().find("Error: The mailing history " + db.string() +
                                " could not be used (it is not a Tellwick mailing history). It "
                                "was moved to " +
                                db.string() + ".foreign-"),
              std::string::npos)
        << first->err();
    // The older file is left byte for byte as it was.
    EXPECT_EQ(readFile(server.work() / "mailings.jsonl"), older.toStdString());

    auto second = server.start();
    second->signal(SIGTERM);
    EXPECT_EQ(second->wait(), 0) << second->err();
    // The second start finds nothing to move aside and does not read the older file again.
    EXPECT_EQ(second->err().find("Error:"), std::string::npos) << second->err();

    HistoryReader reader(db);
    const auto list = reader.mailings(0, 10);

    ASSERT_EQ(list.size(), 3u) << "read once";
    EXPECT_EQ(list[0].rootId, QStringLiteral("103"));
    EXPECT_EQ(list[0].text, QString(200, u'x'));
    EXPECT_EQ(list[1].rootId, QStringLiteral("102"));
    EXPECT_EQ(reader.clients(list[1].id, 0, 10).size(), 1u) << "the client before the cut";
    EXPECT_EQ(list[2].text, QStringLiteral("First"));
    const auto clients = reader.clients(list[2].id, 0, 10);
    ASSERT_EQ(clients.size(), 2u);
    // The late report replaced PC-2's undelivered state and its empty time.
    EXPECT_EQ(clients[1].state, DeliveryState::Confirmed);
    EXPECT_EQ(clients[1].reportTime, QStringLiteral("09:41:00"));
}

namespace {

// Sends `count` reports with a valid MAC under `office` from the loopback address `from`.
void sendValidReports(const char* from, int port, const tw::auth::Key& office, int count) {
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &local.sin_addr);
    // Binding to a chosen loopback address gives each batch its own source address; the source
    // port is left to the system.
    ASSERT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&local), sizeof local), 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<std::uint16_t>(port));
    ::inet_pton(AF_INET, "127.0.0.1", &to.sin_addr);
    tw::ReportPacket p;
    p.clientName = u"PC";
    p.msgRootId = u"NOTHING SENT";
    p.kind = tw::ReportKind::Delivered;
    const auto record = p.serialize();
    for (int i = 0; i < count; ++i) {
        // The MAC is computed afresh for each datagram with the current time, so every report
        // passes the key check and reaches the replay memory.
        const auto bytes = tw::auth::mac({record.begin(), record.end()}, office, tw::auth::nowMs());
        ASSERT_EQ(::sendto(fd, bytes.data(), bytes.size(), 0,
                           reinterpret_cast<const sockaddr*>(&to), sizeof to),
                  static_cast<ssize_t>(bytes.size()));
    }
    ::close(fd);
}

}  // namespace

TEST(ServerProcess, AFullReplayMemoryRefusesCheaplyAndTheServerClosesAtOnce) {
    // A holder of the office key floods valid reports: from one address it fills only its
    // share and others' reports are still taken; from many it fills the (reduced) memory, which
    // then refuses without a sweep, and a termination signal ends the server at once.
    Server s;
    writeFile(s.work() / "clients.xml", kSmallClients);
    fs::create_directory(s.work() / "keys");
    ASSERT_EQ(tw::auth::generateKeys(s.work() / "keys"), "");
    const auto office =
        tw::auth::readKeyFile(s.work() / "keys" / "office.key", tw::auth::KeyKind::Office).key;
    ASSERT_TRUE(office);
    s.writeConfig("", ".\\clients.xml", "\r\n[Security]\r\nOfficeKey = keys/office.key\r\n");
    auto options = s.options();
    // --debug creates the debug log that the checks below read.
    options.args = {"--debug"};
    // The replay memory is reduced to 256 for this run.
    options.env["TELLWICK_TEST_REPLAY_MEMORY"] = "256";
    Process server(tw::test::binPath("tellwick_server"), options);
    ASSERT_TRUE(tw::test::waitFor([&] { return udpPortInUse(s.port()) || !server.running(); },
                                  std::chrono::seconds(20)));
    ASSERT_TRUE(server.running()) << server.err();
    const auto log = [&] { return readFile(s.work() / "debug_server.log"); };
    const auto logged = [&](const std::string& line) {
        return tw::test::waitFor([&] { return log().find(line) != std::string::npos; });
    };

    // 100 reports from one address exceed that address's share and are refused with their own
    // reason.
    sendValidReports("127.0.0.9", s.port(), *office, 100);
    EXPECT_TRUE(
        logged("LISTEN: REJECTED: 127.0.0.9: too many reports to remember from this "
               "address"));
    sendValidReports("127.0.0.2", s.port(), *office, 1);
    EXPECT_TRUE(logged("LISTEN: ClientAddr: 127.0.0.2")) << "another address is still heard";

    // 30 addresses with 20 reports each, 600 in all, more than the 256 the memory holds; the
    // general refusal must then be logged.
    for (int a = 10; a < 40; ++a)
        sendValidReports(("127.0.0." + std::to_string(a)).c_str(), s.port(), *office, 20);
    EXPECT_TRUE(logged(": too many packets to remember"));
    server.signal(SIGTERM);
    // Within 10 seconds: a full memory must not hold up the close.
    EXPECT_EQ(server.wait(std::chrono::seconds(10)), 0) << server.err();
}
