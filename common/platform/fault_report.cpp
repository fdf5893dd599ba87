/*
 * Formats a program error report, and its debug-log form, into buffers the caller gives, with no
 * allocation, so both can run inside a fault handler. A bounded Writer stores characters until the
 * buffer is full and drops the rest without notice. Report lines end with a lone CR, which
 * faultReportLogLines turns into CR LF. The debug log's file name is kept in an atomic pointer, so
 * a handler reads it without a lock.
 */
#include "common/platform/fault_report.h"

#include <atomic>

// The report's text is the same on every system; only how a fault is caught differs.
namespace tw::platform {

namespace {

// Runs inside a fault handler: no allocation, no stdio, no locks.
class Writer {
public:
    // size_ counts only the characters stored, so it never exceeds capacity_.
    Writer(char* out, std::size_t capacity) : out_(out), capacity_(capacity) {}
    void text(const char* s) {
        while (s && *s) put(*s++);
    }
    void number(std::uint64_t v) {
        // Twenty digits hold the largest uint64 value, 18446744073709551615; digits come out
        // lowest first and are written in reverse.
        char digits[20];
        int n = 0;
        do {
            digits[n++] = static_cast<char>('0' + v % 10);
            v /= 10;
        } while (v);
        while (n) put(digits[--n]);
    }
    std::size_t size() const { return size_; }
    void terminate() {
        // No terminator when the text filled the whole buffer, so size() is the length to rely on.
        if (size_ < capacity_) out_[size_] = '\0';
    }

private:
    void put(char c) {
        if (size_ < capacity_) out_[size_++] = c;
    }
    char* out_;
    std::size_t capacity_;
    std::size_t size_ = 0;
};

const char* baseName(const char* path) {
    const char* base = path;
    // Both separators count: "src\\net/a.cpp" gives "a.cpp".
    for (const char* p = path; *p; ++p)
        if (*p == '/' || *p == '\\') base = p + 1;
    return base;
}

std::atomic<const char*> debugLog{nullptr};

}  // namespace

void setFaultReportDebugLog(const char* file) { debugLog.store(file); }

const char* faultReportDebugLog() { return debugLog.load(); }

std::size_t faultReportLogLines(const char* report, std::size_t length, char* out,
                                std::size_t capacity) {
    std::size_t n = 0;
    const auto put = [&](char c) {
        if (n < capacity) out[n++] = c;
    };
    for (std::size_t i = 0; i < length; ++i) {
        put(report[i]);
        // Example: "A\rB" becomes "A\r\nB\r\n", the final CR LF added below.
        if (report[i] == '\r') put('\n');
    }
    // The last line keeps its line end even when the report did not give it one.
    if (length != 0 && report[length - 1] != '\r') {
        put('\r');
        put('\n');
    }
    return n;
}

std::size_t formatFaultReport(const FaultInfo& info, char* out, std::size_t capacity) {
    Writer w(out, capacity);
    w.text("A program error was detected:\r\r");
    w.text("Error Message:   ");
    w.text(info.description);
    w.text("\rError Code:      ");
    w.number(info.code);
    w.text("\rCode Address:    ");
    w.number(info.codeAddress);
    w.text("\r");
    // The target address appears only for this exception code.
    if (info.code == 0xC0000005u) {
        w.text("Target Address:  ");
        w.number(info.targetAddress);
        w.text("\r");
    }
    if (info.sourceLine >= 0) {
        w.text("Sourcecode line: ");
        w.number(static_cast<std::uint64_t>(info.sourceLine));
        w.text("\rSourcecode file: ");
        w.text(info.sourceFile ? baseName(info.sourceFile) : "");
        w.text("\r");
    }
    w.text("\rRegister content:\r");
    static constexpr const char* kLabels[8] = {
        "EAX = ", "EBX = ", "ECX = ", "EDX = ", "EBP = ", "ESI = ", "EDI = ", "ESP = "};
    for (int i = 0; i < 8; ++i) {
        w.text(kLabels[i]);
        // Register values, like every number here, are written in decimal.
        w.number(info.regs[i]);
        w.text("\r");
    }
    w.terminate();
    return w.size();
}

}  // namespace tw::platform
