/*
 * Installs one handler for segmentation faults, bus errors, floating-point errors, illegal
 * instructions and aborts; it writes a fault report and ends the process with status 1.
 * installFaultReport() sets the handler up once and gives the main thread an alternate stack; each
 * other thread calls prepareFaultStackForThread() so that a stack overflow there still runs the
 * handler. The handler maps the signal to a code and a description, fills a FaultInfo with
 * addresses and, on x86-64, eight registers, and formats it with formatFaultReport(). It writes
 * the report to standard error, and also to the file faultReportDebugLog() names, if any.
 */
#include "common/platform/fault_report.h"

#include <fcntl.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <memory>

#include "common/platform/posix/write_all.h"

namespace tw::platform {

namespace {

// Everything below runs inside a signal handler: no allocation, no stdio, no locks.

void writeAll(int fd, const char* data, std::size_t size) { (void)posix::writeAll(fd, data, size); }

struct Fault {
    std::uint32_t code;
    const char* description;
};

// SIGSEGV and SIGBUS share one entry; SIGFPE is told apart by si_code, and any code not listed
// falls to the last case; an unlisted signal gets the first entry.
Fault describe(int sig, int code) {
    switch (sig) {
        case SIGSEGV:
        case SIGBUS:
            return {0xC0000005u, "Access violation"};
        case SIGILL:
            return {0xC000001Du, "Illegal instruction"};
        case SIGABRT:
            return {0x40000015u, "Abnormal program termination"};
        case SIGFPE:
            switch (code) {
                case FPE_INTOVF:
                    return {0xC0000095u, "Integer overflow"};
                case FPE_FLTDIV:
                    return {0xC000008Eu, "Floating-point division by zero"};
                case FPE_FLTOVF:
                    return {0xC0000091u, "Floating-point overflow"};
                case FPE_FLTUND:
                    return {0xC0000093u, "Floating-point underflow"};
                case FPE_FLTRES:
                    return {0xC000008Fu, "Floating-point inexact result"};
                case FPE_FLTINV:
                    return {0xC0000090u, "Floating-point invalid operation"};
                default:
                    return {0xC0000094u, "Integer division by zero"};
            }
        default:
            return {0xC0000005u, "Access violation"};
    }
}

constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};
constexpr std::size_t kStackSize = 64 * 1024;

std::atomic_flag reporting = ATOMIC_FLAG_INIT;
// Static, since the handler must not allocate; logBuffer is 64 bytes larger than reportBuffer.
char reportBuffer[4096];
char logBuffer[4096 + 64];

void onFault(int sig, siginfo_t* info, void* context) {
    // Faults of several threads at once: the first writes the report and ends the process.
    if (reporting.test_and_set()) {
        // A later faulting thread sleeps here for good, so only one report is written, and the
        // first thread's _exit ends them all.
        for (;;) ::pause();
    }

    FaultInfo fault;
    const Fault f = describe(sig, info ? info->si_code : 0);
    fault.description = f.description;
    fault.code = f.code;
    // Only for memory faults does si_addr hold the address that was touched.
    if (info && (sig == SIGSEGV || sig == SIGBUS))
        fault.targetAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
#if defined(__x86_64__)
    if (context) {
        const auto* uc = static_cast<const ucontext_t*>(context);
        const greg_t* r = uc->uc_mcontext.gregs;
        fault.codeAddress = static_cast<std::uintptr_t>(r[REG_RIP]);
        // The registers go into fault.regs in this order.
        const int order[8] = {REG_RAX, REG_RBX, REG_RCX, REG_RDX,
                              REG_RBP, REG_RSI, REG_RDI, REG_RSP};
        for (int i = 0; i < 8; ++i) fault.regs[i] = static_cast<std::uint64_t>(r[order[i]]);
    }
#else
    (void)context;
    if (info && sig != SIGABRT) fault.codeAddress = reinterpret_cast<std::uintptr_t>(info->si_addr);
#endif

    const std::size_t len = formatFaultReport(fault, reportBuffer, sizeof reportBuffer);
    // Standard error stands in for the "Error!" box, written as every box is.
    writeAll(2, "Error!: ", 8);
    writeAll(2, reportBuffer, len);
    writeAll(2, "\n", 1);

    if (const char* log = faultReportDebugLog()) {
        // open and close are safe in a signal handler, unlike stdio; a file that cannot be opened
        // is skipped silently.
        const int fd = ::open(log, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0644);
        if (fd >= 0) {
            const std::size_t n = faultReportLogLines(reportBuffer, len, logBuffer, sizeof logBuffer);
            writeAll(fd, logBuffer, n);
            ::close(fd);
        }
    }
    ::_exit(1);
}

// The main thread's alternate stack, so that a stack overflow still gets its report.
alignas(16) char mainStack[kStackSize];

// Frees a thread's alternate stack when the thread ends, switching it off first so that the kernel
// never runs a handler on freed memory.
struct ThreadStack {
    std::unique_ptr<char[]> memory;
    ~ThreadStack() {
        if (!memory) return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
    }
};

void useAltStack(char* memory) {
    stack_t ss{};
    ss.ss_sp = memory;
    ss.ss_size = kStackSize;
    ss.ss_flags = 0;
    ::sigaltstack(&ss, nullptr);
}

}  // namespace

void prepareFaultStackForThread() {
    // One per thread, allocated on the first call; later calls return at once.
    thread_local ThreadStack stack;
    if (stack.memory) return;
    stack.memory.reset(new char[kStackSize]);
    useAltStack(stack.memory.get());
}

void installFaultReport() {
    // Only the first call installs; later calls return.
    static std::atomic_flag installed = ATOMIC_FLAG_INIT;
    if (installed.test_and_set()) return;
    useAltStack(mainStack);
    struct sigaction sa {};
    sa.sa_sigaction = onFault;
    // SA_ONSTACK runs the handler on the alternate stack; the mask blocks the other listed signals
    // while a report is written.
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    for (const int s : kSignals) sigaddset(&sa.sa_mask, s);
    for (const int s : kSignals) ::sigaction(s, &sa, nullptr);
}

}  // namespace tw::platform
