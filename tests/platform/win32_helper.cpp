// The Windows counterpart of platform_helper.cpp: plays the part of a program for the Windows
// platform tests, one behaviour per value of TELLWICK_HELPER_MODE; the command line is its
// own, so that "--debug" and arguments in other scripts can be tried on a real process.
#include <windows.h>

#include <cstdlib>
#include <ostream>
#include <string>

#include "common/diagnostics.h"
#include "common/platform/console.h"
#include "common/platform/fault_report.h"
#include "common/platform/single_instance.h"

namespace {

volatile int zero = 0;
volatile int sink = 1;

[[gnu::noinline]] int recurse(int depth) {
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return (zero == 0 ? recurse(depth + 1) : 0) + frame[0];
}

[[noreturn]] void crash(const std::string& kind) {
    if (kind == "segv") {
        volatile int* volatile target = reinterpret_cast<volatile int*>(std::uintptr_t{16});
        *target = 1;
    }
    if (kind == "fpe") sink = sink / zero;
    if (kind == "abort") std::abort();
    if (kind == "overflow") sink = recurse(0);
    std::_Exit(3);
}

}  // namespace

int main(int argc, char** argv) {
    const char* modeEnv = std::getenv("TELLWICK_HELPER_MODE");
    const std::string mode = modeEnv ? modeEnv : "";
    std::ostream out(tw::platform::standardOutputBuffer());

    if (mode == "lock") {
        tw::platform::SingleInstance guard;
        const auto r = guard.acquire("Tellwick Client");
        out << (r == tw::platform::SingleInstance::Result::Acquired         ? "Acquired"
                : r == tw::platform::SingleInstance::Result::AlreadyRunning ? "AlreadyRunning"
                                                                            : "Unavailable")
            << std::endl;
        if (r == tw::platform::SingleInstance::Result::Acquired && argc > 1 &&
            std::string(argv[1]) == "hold")
            ::Sleep(INFINITE);
        return 0;
    }

    if (mode == "crash") {
        tw::diag::setProgram(tw::diag::kClientIdentity);
        tw::diag::initDebugLog(argc, argv);
        tw::platform::installFaultReport();
        const char* kind = std::getenv("TELLWICK_HELPER_ARG");
        crash(kind ? kind : "");
    }

    // The arguments as the program reads them, one per line, and a line of Cyrillic.
    if (mode == "echo") {
        for (const auto& a : tw::platform::commandLineArguments(argc, argv)) out << a << '\n';
        out << "Привет, мир" << std::endl;
        return 0;
    }
    return 2;
}
