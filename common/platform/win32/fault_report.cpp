/*
 * Catches unhandled structured exceptions and abort() as a last resort. Each is turned into a
 * FaultInfo holding the code, a description, the addresses and, on x64, eight registers. report()
 * writes the formatted text to standard error and appends it to the debug log when one is named.
 * It then shows a message box unless TELLWICK_NONINTERACTIVE is "1", and ends the process with
 * code 1. installFaultReport runs once early; prepareFaultStackForThread is meant for each further
 * thread, so that a stack overflow still leaves room for the report. Only the first faulting
 * thread reports.
 */
#include "common/platform/fault_report.h"

#include <windows.h>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace tw::platform {

namespace {

// Everything below runs after a fatal fault, possibly with little stack left: no allocation,
// no locks, static buffers.
std::atomic_flag reporting = ATOMIC_FLAG_INIT;
char reportBuffer[4096];
char logBuffer[4096 + 64];
wchar_t wideBuffer[4096];

constexpr DWORD kAbort = 0x40000015u;  // what abort() is reported as

// Codes not listed, including 0 when no record came, give "Unknown exception".
const char* describe(DWORD code) {
    switch (code) {
        case EXCEPTION_ACCESS_VIOLATION:
        case EXCEPTION_IN_PAGE_ERROR:
            return "Access violation";
        case EXCEPTION_INT_DIVIDE_BY_ZERO:
            return "Integer division by zero";
        case EXCEPTION_INT_OVERFLOW:
            return "Integer overflow";
        case EXCEPTION_ILLEGAL_INSTRUCTION:
        case EXCEPTION_PRIV_INSTRUCTION:
            return "Illegal instruction";
        case EXCEPTION_STACK_OVERFLOW:
            return "Stack overflow";
        case EXCEPTION_FLT_DIVIDE_BY_ZERO:
            return "Floating-point division by zero";
        case EXCEPTION_FLT_OVERFLOW:
            return "Floating-point overflow";
        case EXCEPTION_FLT_UNDERFLOW:
            return "Floating-point underflow";
        case EXCEPTION_FLT_INEXACT_RESULT:
            return "Floating-point inexact result";
        case EXCEPTION_FLT_INVALID_OPERATION:
            return "Floating-point invalid operation";
        case EXCEPTION_ARRAY_BOUNDS_EXCEEDED:
            return "Array bounds exceeded";
        case EXCEPTION_DATATYPE_MISALIGNMENT:
            return "Datatype misalignment";
        case kAbort:
            return "Abnormal program termination";
        default:
            return "Unknown exception";
    }
}

void writeHandle(HANDLE h, const char* data, std::size_t size) {
    DWORD written = 0;
    if (h && h != INVALID_HANDLE_VALUE) ::WriteFile(h, data, static_cast<DWORD>(size), &written, nullptr);
}

// Only the exact value "1" leaves out the box.
bool quiet() {
    const char* v = std::getenv("TELLWICK_NONINTERACTIVE");
    return v && std::strcmp(v, "1") == 0;
}

[[noreturn]] void report(const FaultInfo& fault) {
    // Faults of several threads at once: the first writes the report and ends the process.
    if (reporting.test_and_set()) {
        // Later threads never go back to their faulting code; they sleep until the first thread's
        // TerminateProcess ends them all.
        for (;;) ::Sleep(INFINITE);
    }
    const std::size_t len = formatFaultReport(fault, reportBuffer, sizeof reportBuffer);
    // Standard error carries the "Error!" box as every box is written there.
    HANDLE err = ::GetStdHandle(STD_ERROR_HANDLE);
    // 8 is the length of "Error!: ".
    writeHandle(err, "Error!: ", 8);
    writeHandle(err, reportBuffer, len);
    writeHandle(err, "\n", 1);

    if (const char* log = faultReportDebugLog()) {
        HANDLE h = ::CreateFileA(log, FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                 OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) {
            // logBuffer is 64 bytes larger than reportBuffer, for what the log lines add.
            const std::size_t n = faultReportLogLines(reportBuffer, len, logBuffer, sizeof logBuffer);
            writeHandle(h, logBuffer, n);
            ::CloseHandle(h);
        }
    }
    if (!quiet()) {
        // The report is ASCII: a plain widening is its UTF-16.
        std::size_t i = 0;
        // Stops one short of the buffer's end so the terminator fits: a 4096-byte report shows as
        // 4095 characters.
        for (; i < len && i + 1 < sizeof wideBuffer / sizeof wideBuffer[0]; ++i)
            wideBuffer[i] = static_cast<wchar_t>(static_cast<unsigned char>(reportBuffer[i]));
        wideBuffer[i] = L'\0';
        ::MessageBoxW(nullptr, wideBuffer, L"Error!", MB_OK | MB_ICONERROR | MB_SETFOREGROUND);
    }
    ::TerminateProcess(::GetCurrentProcess(), 1);
    // Only reached if TerminateProcess returns; this keeps the function from returning.
    for (;;) ::Sleep(INFINITE);
}

// Never returns to the system, since report() does not return, so no later filter or system dialog
// runs.
LONG WINAPI onException(EXCEPTION_POINTERS* pointers) {
    FaultInfo fault;
    const EXCEPTION_RECORD* record = pointers ? pointers->ExceptionRecord : nullptr;
    // A null record gives code 0.
    const DWORD code = record ? record->ExceptionCode : 0;
    fault.code = code;
    fault.description = describe(code);
    if (record) {
        fault.codeAddress = reinterpret_cast<std::uintptr_t>(record->ExceptionAddress);
        // For an access violation the second parameter is the address that was touched.
        if (code == EXCEPTION_ACCESS_VIOLATION && record->NumberParameters >= 2)
            fault.targetAddress = static_cast<std::uintptr_t>(record->ExceptionInformation[1]);
    }
#if defined(_M_X64) || defined(__x86_64__)
    if (pointers && pointers->ContextRecord) {
        const CONTEXT& c = *pointers->ContextRecord;
        const DWORD64 regs[8] = {c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rbp, c.Rsi, c.Rdi, c.Rsp};
        for (int i = 0; i < 8; ++i) fault.regs[i] = regs[i];
    }
#endif
    report(fault);
}

// abort() ends a program through the C library's signal, not through an exception.
extern "C" void onAbort(int) {
    FaultInfo fault;
    fault.code = kAbort;
    fault.description = describe(kAbort);
    // Captures this handler's own registers, not those of the code that called abort().
    CONTEXT c{};
    ::RtlCaptureContext(&c);
#if defined(_M_X64) || defined(__x86_64__)
    fault.codeAddress = static_cast<std::uintptr_t>(c.Rip);
    const DWORD64 regs[8] = {c.Rax, c.Rbx, c.Rcx, c.Rdx, c.Rbp, c.Rsi, c.Rdi, c.Rsp};
    for (int i = 0; i < 8; ++i) fault.regs[i] = regs[i];
#endif
    report(fault);
}

// Room kept on each thread's stack for the report after a stack overflow.
void guaranteeStack() {
    // 64 KiB of stack kept back for the handler.
    ULONG size = 64 * 1024;
    ::SetThreadStackGuarantee(&size);
}

}  // namespace

void prepareFaultStackForThread() { guaranteeStack(); }

void installFaultReport() {
    static std::atomic_flag installed = ATOMIC_FLAG_INIT;
    // Second and later calls return at once.
    if (installed.test_and_set()) return;
    guaranteeStack();
    // No "program has stopped working" dialog of the system's own after ours.
    ::SetErrorMode(::GetErrorMode() | SEM_NOGPFAULTERRORBOX | SEM_FAILCRITICALERRORS);
    ::SetUnhandledExceptionFilter(onException);
    std::signal(SIGABRT, onAbort);
}

}  // namespace tw::platform
