#pragma once
// Running the Windows build's programs under wine from a Linux test: the build's own prefix
// and its display, which the fixture of tests/windows/wine.sh keeps running.
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/support.h"

namespace tw::test {

inline std::filesystem::path windowsBuild() {
    const char* dir = std::getenv("TELLWICK_WINDOWS_BUILD_DIR");
    return dir ? std::filesystem::path(dir) : std::filesystem::path();
}

inline std::filesystem::path windowsProgram(const std::string& name) {
    return windowsBuild() / "bin" / name;
}

inline std::filesystem::path winePrefix() { return windowsBuild() / "wine-prefix"; }

// The X display the wine session draws on (":N"), empty when there is none.
inline std::string wineDisplay() {
    std::string d = readFile(winePrefix().string() + ".display");
    while (!d.empty() && (d.back() == '\n' || d.back() == '\r')) d.pop_back();
    return d;
}

// `program` (a Windows build's .exe, or a wine tool such as "wineboot") under wine.
inline Process::Options wineOptions(const std::string& program, std::vector<std::string> args,
                                    std::map<std::string, std::string> env = {}) {
    Process::Options o;
    o.args.push_back(program);
    o.args.insert(o.args.end(), args.begin(), args.end());
    o.env = {{"WINEPREFIX", winePrefix().string()},
             {"WINEDEBUG", "-all"},
             {"WINEDLLOVERRIDES", "mscoree,mshtml="},
             {"LC_ALL", "C.UTF-8"},
             {"DISPLAY", wineDisplay()}};
    for (auto& [k, v] : env) o.env[k] = v;
    return o;
}

inline const char* kWine = "/usr/lib/wine/wine64";

// A Linux folder as a Windows program names it (wine's drive Z: is the root).
inline std::string windowsPath(const std::filesystem::path& p) {
    std::string s = "Z:" + p.string();
    for (char& c : s)
        if (c == '/') c = '\\';
    return s;
}

// tellwick_client.exe with --debug, started in `work` (where its cln_config.ini is), writing
// its event log to `events`.
inline std::unique_ptr<Process> startWindowsClient(const std::filesystem::path& work,
                                                   const std::filesystem::path& events,
                                                   std::map<std::string, std::string> env = {}) {
    env["TELLWICK_EVENTLOG"] = windowsPath(events);
    env["TELLWICK_NONINTERACTIVE"] = "1";
    Process::Options o =
        wineOptions(windowsProgram("tellwick_client.exe").string(), {"--debug"}, env);
    o.workDir = work;
    return std::make_unique<Process>(kWine, std::move(o));
}

// Whether the client came up: its event 100 is logged while it still runs.
inline bool waitWindowsClientStarted(Process& client, const std::filesystem::path& events) {
    return waitFor(
               [&] {
                   for (const auto& e : readEventLog(events))
                       if (e.id == 100) return true;
                   return !client.running();
               },
               std::chrono::seconds(60)) &&
           client.running();
}

}  // namespace tw::test
