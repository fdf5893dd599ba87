/*
 * Runs the client and server programs end to end on one machine. It builds a bridge with one
 * network namespace per client, starts an Xvfb display, launches each program with its own config
 * and event log, and drives the server's window through xdotool. TestNetwork and Display must
 * exist before the hosts that use them. ServerHost::waitStarted must succeed before clicks, keys
 * and screenshots, because it finds the window id they all target, and restart clears that id
 * again. Server state is read back from pixel colours of a screenshot, and keepEvidence copies
 * host folders and a screen image for a failed run.
 */
#include "tests/e2e/e2e_harness.h"

#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <iomanip>
#include <random>
#include <sstream>

namespace tw::test::e2e {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

namespace {

// The full path of a program on PATH (or in the system folders that root's PATH has).
fs::path findProgram(const std::string& name) {
    // PATH may be unset. The system folders go last, so an entry of PATH wins over them.
    std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    path += ":/usr/sbin:/sbin:/usr/bin:/bin";
    std::istringstream dirs(path);
    std::string dir;
    while (std::getline(dirs, dir, ':')) {
        // A leading, trailing or doubled ':' yields an empty entry, which is skipped.
        if (dir.empty()) continue;
        const fs::path p = fs::path(dir) / name;
        if (::access(p.c_str(), X_OK) == 0) return p;
    }
    // An empty path means not found, which missingPrerequisite reports.
    return {};
}

RunResult ipCommand(const std::vector<std::string>& args) {
    return run(findProgram("ip"), withArgs(args), 20s);
}

std::string randomHex(int digits) {
    // Each digit is rd() % 16; the suffix keeps names like twbr-xxxxxx apart between runs and
    // within Linux's 15-character limit for interface names.
    std::random_device rd;
    std::ostringstream out;
    for (int i = 0; i < digits; ++i) out << std::hex << (rd() % 16);
    return out.str();
}

void makePrivateFolder(const fs::path& p) {
    fs::create_directories(p);
    // Owner-only access, as XDG_RUNTIME_DIR requires of its folder.
    fs::permissions(p, fs::perms::owner_all);
}

// True while some process of this namespace listens on the TCP port.
bool listeningTcp(int port) {
    std::ostringstream hex;
    // /proc/net/tcp writes the local port as four uppercase hex digits after a colon, e.g. port
    // 8080 as ":1F90".
    hex << ':' << std::uppercase << std::hex << std::setw(4) << std::setfill('0') << port;
    for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        std::istringstream in(readFile(table));
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream fields(line);
            std::string sl, local, remote, state;
            fields >> sl >> local >> remote >> state;
            // State 0A is LISTEN. Only the last five characters of the local address are compared,
            // so IPv4 and IPv6 lines match alike.
            if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == hex.str())
                return true;
        }
    }
    return false;
}

}  // namespace

std::string missingPrerequisite() {
    // Root is checked first, since the ip netns check below fails without it anyway. The result is
    // empty only when every check passes, and otherwise it holds the first missing item.
    if (::geteuid() != 0) return "needs root for network namespaces";
    for (const char* program : {"ip", "unshare", "Xvfb", "xdotool", "import"})
        if (findProgram(program).empty()) return std::string("needs ") + program;
    // Actually runs ip netns, since the binary can exist without the feature.
    if (ipCommand({"netns", "list"}).code != 0) return "ip netns is not available";
    return {};
}

// ---- network ------------------------------------------------------------------------------

TestNetwork::TestNetwork(int clients) : suffix_(randomHex(6)), bridge_("twbr-" + suffix_) {
    // A /24 that nothing on this machine uses yet.
    std::random_device rd;
    // Every address and route in use as text; a candidate "10.77.N." (N from 100 to 249) is taken
    // only if it appears nowhere in it.
    const std::string inUse = ipCommand({"-4", "-o", "addr", "show"}).out +
                              ipCommand({"-4", "route", "show", "table", "all"}).out;
    // At most 50 tries; the loop ends as soon as prefix_ is set.
    for (int attempt = 0; attempt < 50 && prefix_.empty(); ++attempt) {
        const std::string candidate = "10.77." + std::to_string(100 + rd() % 150) + ".";
        if (inUse.find(candidate) == std::string::npos) prefix_ = candidate;
    }
    // With no prefix, no link is made and clients_ stays 0, so the destructor only tries to delete
    // a bridge that was never made.
    if (prefix_.empty()) {
        error_ = "no free 10.77.N.0/24";
        return;
    }
    auto step = [&](const std::vector<std::string>& args) {
        // Once a step has failed every later step does nothing, so error_ keeps the first failing
        // command with its stderr.
        if (!error_.empty()) return;
        const RunResult r = ipCommand(args);
        if (r.code != 0) {
            error_ = "ip";
            for (const auto& a : args) error_ += " " + a;
            error_ += ": " + r.err;
        }
    };
    step({"link", "add", bridge_, "type", "bridge"});
    // The host side takes .1 of the /24; "brd +" derives the broadcast address from it.
    step({"addr", "add", prefix_ + "1/24", "brd", "+", "dev", bridge_});
    step({"link", "set", bridge_, "up"});
    for (int i = 0; i < clients && error_.empty(); ++i) {
        // Counted before its steps run, so a namespace left half made is still removed.
        clients_ = i + 1;  // from here on the teardown removes it
        const std::string ns = nameSpace(i);
        const std::string hostEnd = "tw" + std::to_string(i + 1) + "h-" + suffix_;
        step({"netns", "add", ns});
        // A veth pair whose peer is created directly inside the namespace as eth0, while the host
        // end stays outside and joins the bridge.
        step({"link", "add", hostEnd, "type", "veth", "peer", "name", "eth0", "netns", ns});
        step({"link", "set", hostEnd, "master", bridge_});
        step({"link", "set", hostEnd, "up"});
        step({"-n", ns, "link", "set", "lo", "up"});
        step({"-n", ns, "addr", "add", clientAddress(i) + "/24", "brd", "+", "dev", "eth0"});
        step({"-n", ns, "link", "set", "eth0", "up"});
    }
}

TestNetwork::~TestNetwork() {
    // The host ends go first: after the namespace is deleted they would linger a while.
    for (int i = 0; i < clients_; ++i)
        ipCommand({"link", "del", "tw" + std::to_string(i + 1) + "h-" + suffix_});
    // Results are ignored, so teardown goes on past any failure; the bridge goes last, once
    // nothing is attached.
    for (int i = 0; i < clients_; ++i) ipCommand({"netns", "del", nameSpace(i)});
    ipCommand({"link", "del", bridge_});
}

std::string TestNetwork::nameSpace(int i) const {
    // The host-end name differs only by the "h" after the number, e.g. tw1-abc123 against
    // tw1h-abc123.
    return "tw" + std::to_string(i + 1) + "-" + suffix_;
}

RunResult TestNetwork::exec(int i, const std::vector<std::string>& command) const {
    std::vector<std::string> args{"netns", "exec", nameSpace(i)};
    args.insert(args.end(), command.begin(), command.end());
    // Runs the command inside client i's namespace, with the same 20 s limit as every ip call.
    return ipCommand(args);
}

// ---- display ------------------------------------------------------------------------------

Display::Display()
    : server_(findProgram("Xvfb"),
              withArgs({"-displayfd", "1", "-screen", "0",
                        std::to_string(kScreenWidth) + "x" + std::to_string(kScreenHeight) + "x24",
                        "-nolisten", "tcp"})) {
    // With -displayfd 1 the server prints its display number and a newline on stdout; the wait
    // also ends if it exits first.
    waitFor([&] { return server_.out().find('\n') != std::string::npos || !server_.running(); });
    const std::string out = server_.out();
    // For output "99\n" the name becomes ":99"; it stays empty if the server never printed a line.
    if (const auto nl = out.find('\n'); nl != std::string::npos) name_ = ":" + out.substr(0, nl);
}

Display::~Display() {
    // A killed X server leaves its socket and lock file behind.
    server_.signal(SIGTERM);
    server_.wait(5s);
}

RunResult Display::xdotool(const std::vector<std::string>& args) const {
    // Each call gets DISPLAY set to this display and a 20 s limit.
    return run(findProgram("xdotool"), withArgs(args, {{"DISPLAY", name_}}), 20s);
}

// xdotool prints one window id per line; only the first is kept, and the result is empty when
// nothing visible matches.
std::string Display::findWindow(const std::string& titlePattern, int pid) const {
    std::vector<std::string> args{"search", "--all", "--onlyvisible"};
    if (pid > 0) {
        args.push_back("--pid");
        args.push_back(std::to_string(pid));
    }
    args.push_back("--name");
    args.push_back(titlePattern);
    const RunResult r = xdotool(args);
    return r.out.substr(0, r.out.find('\n'));
}

bool Display::screenshot(const fs::path& file, const std::string& window) const {
    // True only when import exits with 0.
    return run(findProgram("import"),
               withArgs({"-window", window, file.string()}, {{"DISPLAY", name_}}), 20s)
               .code == 0;
}

// ---- logs ---------------------------------------------------------------------------------


std::vector<std::string> readLines(const fs::path& file) {
    std::vector<std::string> lines;
    std::istringstream in(readFile(file));
    std::string line;
    while (std::getline(in, line)) {
        // Strips the CR of CRLF lines; empty lines are kept so counts stay exact.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        lines.push_back(line);
    }
    return lines;
}

std::size_t countLines(const std::vector<std::string>& lines, const std::string& line) {
    // Counts whole lines equal to line, not lines that contain it.
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

// ---- client -------------------------------------------------------------------------------

ClientHost::ClientHost(const TestNetwork& net, int index, const std::string& hostName,
                       int listenPort, int serverPort, const Display& display, int confirmAfterMs,
                       const std::string& moreConfig)
    : hostName_(hostName), work_(tmp_ / "work"), eventLog_(tmp_ / "events.jsonl") {
    fs::create_directories(work_);
    makePrivateFolder(tmp_ / "run");
    fs::create_directories(tmp_ / "registry");
    // moreConfig follows the PortSender line, so it lands in [Network] unless it opens a section
    // of its own.
    writeFile(work_ / "cln_config.ini",
              "[Common]\nLog.UseEventLogger = 1\n\n[Network]\nNet.PortListen = " +
                  std::to_string(listenPort) + "\nNet.PortSender = " + std::to_string(serverPort) +
                  "\n" + moreConfig);
    Process::Options o;
    // A UTS namespace of its own gives the workstation its own computer name; every step
    // execs the next, so the process id is the client's.
    o.args = {"netns",
              "exec",
              net.nameSpace(index),
              findProgram("unshare").string(),
              "--uts",
              "/bin/sh",
              "-c",
              "printf %s \"$0\" > /proc/sys/kernel/hostname && exec \"$1\" --debug",
              hostName,
              binPath("tellwick_client").string()};
    o.workDir = work_;
    o.env = {{"XDG_RUNTIME_DIR", (tmp_ / "run").string()},
             {"TELLWICK_REGISTRY", (tmp_ / "registry").string()},
             {"TELLWICK_EVENTLOG", eventLog_.string()},
             {"TELLWICK_NONINTERACTIVE", "1"},
             {"QT_QPA_PLATFORM", "xcb"},
             {"DISPLAY", display.name()}};
    // When no delay is given the variable is removed from the client's environment rather than
    // left as it was.
    if (confirmAfterMs > 0)
        o.env["TELLWICK_TEST_CONFIRM_AFTER_MS"] = std::to_string(confirmAfterMs);
    else
        o.unsetEnv.push_back("TELLWICK_TEST_CONFIRM_AFTER_MS");
    // The process started is ip; its argument chain turns into the client.
    process_ = std::make_unique<Process>(findProgram("ip"), std::move(o));
}

bool ClientHost::waitStarted() {
    // Ends early if the client exits; true only when event 100 was logged and the client still
    // runs.
    return waitFor([&] { return !process_->running() || countEvents(100) > 0; }, 30s) &&
           process_->running();
}

void ClientHost::stop() {
    process_->signal(SIGTERM);
    // The exit code is not looked at.
    process_->wait(10s);
}

int ClientHost::countEvents(int id) const {
    int n = 0;
    for (const auto& e : events()) n += e.id == id ? 1 : 0;
    return n;
}

// ---- server -------------------------------------------------------------------------------

ServerHost::ServerHost(const ServerSettings& s, const std::string& clientsXmlText,
                       const Display& display)
    : display_(display), work_(tmp_ / "work"), eventLog_(tmp_ / "events.jsonl") {
    fs::create_directories(work_);
    makePrivateFolder(tmp_ / "run");
    fs::create_directories(tmp_ / "registry");
    auto n = [](int v) { return std::to_string(v); };
    // UTF-8 byte order mark, CRLF lines and backslash paths; window size, position and splitter
    // sit at the constants that the click coordinates and treeStateBands rely on.
    std::string config =
        "\xEF\xBB\xBF[Common]\r\nLanguage = EN\r\nUseEventLogger = 1\r\nWarningMask = 1\r\n"
        "ScreenRes = " +
        n(kScreenWidth) + "*" + n(kScreenHeight) +
        "\r\nWindowPosX = 0\r\nWindowPosY = 0\r\nWindowWidth = " + n(kWidth) +
        "\r\nWindowHeight = " + n(kHeight) + "\r\nSplitterHoriz = " + n(kSplitterHoriz) +
        "\r\nSplitterVertc = " + n(kSplitterVertc) +
        "\r\n\r\n[Network]\r\nBroadcast = " + n(s.broadcast) +
        "\r\nBroadcast_IP = " + s.broadcastIp + "\r\nProtoUseTCP = " + n(s.protoUseTcp) +
        "\r\nPortListen = " + n(s.listenPort) + "\r\nPortSender = " + n(s.senderPort) +
        "\r\n\r\n[Paths]\r\nClients = .\\clients.xml\r\nTemplates = .\\templates.ini\r\n"
        "\r\n[Messages]\r\nTimer = " +
        n(s.timerSeconds) +
        "\r\nMeasure = 0\r\n" +
        (s.keepTrying.empty() ? std::string() : "KeepTrying = " + s.keepTrying + "\r\n") +
        "\r\n[Scanner]\r\nSaveFormatName = " +
        n(s.saveFormatName) + "\r\nSaveFormatValue = " + n(s.saveFormatValue) + "\r\n";
    // The [Security] section is written only when at least one key is given, and each key line
    // only when that key is set.
    if (!s.signingKey.empty() || !s.officeKey.empty()) {
        config += "\r\n[Security]\r\n";
        if (!s.signingKey.empty()) config += "SigningKey = " + s.signingKey + "\r\n";
        if (!s.officeKey.empty()) config += "OfficeKey = " + s.officeKey + "\r\n";
    }
    writeFile(work_ / "srv_config.ini", config);
    writeFile(work_ / "clients.xml", clientsXmlText);

    // Kept so restart and waitStarted can use them after the constructor.
    env_ = s.env;
    listenPort_ = s.listenPort;
    restart();
}

void ServerHost::restart() {
    Process::Options o;
    o.args = {"--debug"};
    o.workDir = work_;
    o.env = env_;
    // insert leaves keys that are already there untouched, so a variable from the settings wins
    // over these defaults.
    o.env.insert({{"XDG_RUNTIME_DIR", (tmp_ / "run").string()},
                  {"TELLWICK_REGISTRY", (tmp_ / "registry").string()},
                  {"TELLWICK_EVENTLOG", eventLog_.string()},
                  {"TELLWICK_NONINTERACTIVE", "1"},
                  {"QT_QPA_PLATFORM", "xcb"},
                  {"DISPLAY", display_.name()}});
    // Cleared so that no call acts on the old process's window before waitStarted finds the new
    // one.
    window_.clear();
    process_ = std::make_unique<Process>(binPath("tellwick_server"), std::move(o));
}

bool ServerHost::waitStarted() {
    const bool shown = waitFor(
        [&] {
            // An exited server ends the wait; the return below then gives false.
            if (!process_->running()) return true;
            window_ = display_.findWindow("^Tellwick Server v1\\.53$", process_->pid());
            // Ready means both the anchored title on a window of this pid and a listening TCP
            // port.
            return !window_.empty() && listeningTcp(listenPort_);
        },
        30s);
    return shown && process_->running() && !window_.empty();
}

bool ServerHost::click(int x, int y, int button) {
    return display_
               .xdotool({"mousemove", "--window", window_, std::to_string(x), std::to_string(y),
                         "click", std::to_string(button)})
               .code == 0;
}

bool ServerHost::keys(const std::vector<std::string>& keys) {
    // Message windows of clients on the same display take the focus when they open.
    std::vector<std::string> args{"windowfocus", "--sync", window_, "key", "--delay", "50"};
    args.insert(args.end(), keys.begin(), keys.end());
    return display_.xdotool(args).code == 0;
}

bool ServerHost::type(const std::string& text) {
    // Types 30 ms per character into the refocused window.
    return display_.xdotool({"windowfocus", "--sync", window_, "type", "--delay", "30", text})
               .code == 0;
}

bool ServerHost::checkAllClients() {
    // A click on the caption makes "All clients" current without touching its box; "*" opens
    // everything below it, Space ticks it. The window's any-checked flag follows left clicks
    // in the tree only, so a last click on an empty spot lets it see the ticks.
    return click(kTreeRootX, kTreeRootY) && keys({"asterisk", "space"}) &&
           click(kTreeBlankX, kTreeBlankY);
}

bool ServerHost::sendMessage(const std::string& text) {
    if (!click(kEditorX, kEditorY)) return false;
    // Line by line, with the Return key between them.
    std::istringstream lines(text);
    bool first = true;
    // For "a\nb": type a, Return, type b, then ctrl+Return sends; empty text only sends.
    for (std::string line; std::getline(lines, line); first = false)
        if ((!first && !keys({"Return"})) || !type(line)) return false;
    return keys({"ctrl+Return"});
}

bool ServerHost::scannerMenu(int entry) {
    // Button 3, a right click on the empty part of the tree, opens the context menu.
    if (!click(kTreeBlankX, kTreeBlankY, 3)) return false;
    // The popup is a window of the server's own beside the main window.
    const bool open = waitFor(
        [&] {
            const RunResult r =
                display_.xdotool({"search", "--all", "--onlyvisible", "--pid",
                                  std::to_string(process_->pid()), "--classname", "."});
            // Two or more visible windows of the server's pid mean the popup is there beside the
            // main window.
            return std::count(r.out.begin(), r.out.end(), '\n') >= 2;
        },
        10s);
    if (!open) return false;
    std::vector<std::string> args{"key", "--delay", "100"};
    // entry Down presses, then Return; entry 0 takes the first item.
    for (int i = 0; i < entry; ++i) args.push_back("Down");
    args.push_back("Return");
    return display_.xdotool(args).code == 0;
}

std::vector<int> ServerHost::treeStateBands() const {
    const fs::path shot = tmp_ / "tree.ppm";
    if (run(findProgram("import"),
            withArgs({"-window", window_, "-depth", "8", "ppm:" + shot.string()},
                     {{"DISPLAY", display_.name()}}),
            20s)
            .code != 0)
        return {};
    const std::string ppm = readFile(shot);
    std::istringstream header(ppm);
    std::string magic;
    int width = 0, height = 0, maxValue = 0;
    header >> magic >> width >> height >> maxValue;
    // Only binary 8-bit PPM of positive size is read; anything else gives no bands.
    if (magic != "P6" || maxValue != 255 || width <= 0 || height <= 0) return {};
    // P6 has exactly one whitespace byte after the maximum value, where tellg now stands; pixel
    // data starts after it.
    const std::size_t start = static_cast<std::size_t>(header.tellg()) + 1;
    // Refuses a file too short to hold width * height RGB triples.
    if (ppm.size() < start + static_cast<std::size_t>(width) * height * 3) return {};

    // The inner squares of the state images: no news, delivered, confirmed, not delivered,
    // active. A row shows one when it holds a run of a few pixels of exactly that colour
    // (anti-aliased text never does).
    struct Colour {
        // bit is OR-ed into a band's mask when its colour is seen.
        int r, g, b, bit;
    };
    const Colour colours[] = {
        {210, 210, 210, 16}, {255, 255, 0, 1}, {0, 255, 0, 2}, {255, 0, 0, 4}, {120, 120, 255, 8}};
    const auto* pixels = reinterpret_cast<const unsigned char*>(ppm.data()) + start;
    std::vector<int> bands;
    int current = 0;
    // The tree fills the window right of the vertical splitter, above the buttons.
    for (int y = 0; y < std::min(height, kHeight - 80); ++y) {
        int rowMask = 0;
        for (const Colour& c : colours) {
            int run = 0;
            // Scans from the splitter to the right edge and stops once four matching pixels in a
            // row are found; each channel may differ by at most 2.
            for (int x = kSplitterVertc; x < width && run < 4; ++x) {
                const auto* p = pixels + (static_cast<std::size_t>(y) * width + x) * 3;
                const bool same = std::abs(p[0] - c.r) <= 2 && std::abs(p[1] - c.g) <= 2 &&
                                  std::abs(p[2] - c.b) <= 2;
                run = same ? run + 1 : 0;
            }
            if (run >= 4) rowMask |= c.bit;
        }
        // A band is a run of rows showing any state colour; a row without one closes it. Rows
        // showing yellow then green give one band of mask 1 | 2 = 3.
        if (rowMask == 0 && current != 0) {
            bands.push_back(current);
            current = 0;
        }
        current |= rowMask;
    }
    // A band that reaches the last scanned row is still counted.
    if (current != 0) bands.push_back(current);
    return bands;
}

bool ServerHost::stop() {
    // The window as it was last seen, for anyone looking into a failed run.
    display_.screenshot(tmp_ / "before-close.png", window_);
    process_->signal(SIGTERM);
    // True only when the server exited within 30 s with code 0.
    const auto code = process_->wait(30s);
    return code && *code == 0;
}

// ---- helpers ------------------------------------------------------------------------------

std::string clientsXml(const std::string& group,
                       const std::vector<std::pair<std::string, std::string>>& keys) {
    std::string xml =
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root config=\"3.1\">\n"
        "    <group name=\"" +
        group + "\">\n";
    // One key element per pair, in the given order, all in a single group.
    for (const auto& [name, address] : keys)
        xml += "        <key name=\"" + name + "\">" + address + "</key>\n";
    xml += "    </group>\n</root>\n";
    return xml;
}

fs::path keepEvidence(const std::string& testName, const Display* display,
                      const std::vector<fs::path>& folders) {
    const fs::path dir = fs::temp_directory_path() / "tellwick-e2e-evidence" /
                         (testName + "-" + std::to_string(::getpid()));
    // Errors go into ec instead of throwing, so a failed copy never hides the test's own failure.
    std::error_code ec;
    fs::create_directories(dir, ec);
    if (display) display->screenshot(dir / "screen.png");
    int i = 0;
    for (const auto& f : folders)
        fs::copy(f, dir / ("host" + std::to_string(i++)),
                 fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
    return dir;
}

}  // namespace tw::test::e2e
