#pragma once
// What the client's benchmarks share: a tellwick_client started in a folder of its own (its
// configuration, runtime folder, registry and event log), and its CPU time read from /proc.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>

#include "tests/support/support.h"

namespace tw::bench {

inline std::string slurp(const std::filesystem::path& p) {
    std::ifstream in(p);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// utime + stime in clock ticks (fields 14 and 15, after the command name in parentheses).
inline long cpuTicks(int pid) {
    const std::string s = slurp("/proc/" + std::to_string(pid) + "/stat");
    std::istringstream in(s.substr(s.rfind(')') + 2));
    std::string field;
    long utime = 0, stime = 0;
    for (int i = 3; i <= 15 && in >> field; ++i) {
        if (i == 14) utime = std::atol(field.c_str());
        if (i == 15) stime = std::atol(field.c_str());
    }
    return utime + stime;
}

// The client of this build beside the benchmark, its ports chosen when made; the reports'
// port is for the benchmark to listen on before start().
class BenchClient {
public:
    BenchClient() {
        std::filesystem::create_directories(work());
        std::filesystem::create_directories(dir_ / "run");
        std::filesystem::permissions(dir_ / "run", std::filesystem::perms::owner_all);
        while (reportPort == clientPort) reportPort = test::freePort();
    }

    std::filesystem::path folder() const { return dir_.path(); }
    std::filesystem::path work() const { return dir_ / "work"; }

    // Starts it with `moreConfig` appended to cln_config.ini; false (and why, on standard
    // error) when it did not come up.
    bool start(const std::string& moreConfig = {},
               const std::map<std::string, std::string>& moreEnv = {}) {
        test::writeFile(work() / "cln_config.ini",
                        "[Common]\nLog.UseEventLogger = 1\n[Network]\nNet.PortListen = " +
                            std::to_string(clientPort) +
                            "\nNet.PortSender = " + std::to_string(reportPort) + "\n" + moreConfig);
        test::Process::Options o;
        o.workDir = work();
        o.env = {{"XDG_RUNTIME_DIR", (dir_ / "run").string()},
                 {"TELLWICK_REGISTRY", (dir_ / "registry").string()},
                 {"TELLWICK_EVENTLOG", events().string()},
                 {"TELLWICK_NONINTERACTIVE", "1"}};
        if (!std::getenv("QT_QPA_PLATFORM")) o.env["QT_QPA_PLATFORM"] = "offscreen";
        for (const auto& [k, v] : moreEnv) o.env[k] = v;
        const auto bin = std::filesystem::read_symlink("/proc/self/exe").parent_path();
        process = std::make_unique<test::Process>(bin / "tellwick_client", o);
        if (test::waitFor([&] { return !test::readEventLog(events()).empty(); })) return true;
        std::fprintf(stderr, "the client did not start: %s\n", process->err().c_str());
        return false;
    }

    std::filesystem::path events() const { return dir_ / "events.jsonl"; }

    void stop() {
        if (!process) return;
        process->signal(15);
        process->wait();
    }

    const int clientPort = test::freePort();
    int reportPort = test::freePort();
    std::unique_ptr<test::Process> process;

private:
    test::TempDir dir_;
};

}  // namespace tw::bench
