#include "common/platform/console.h"

#include <windows.h>
#include <shellapi.h>

#include <algorithm>
#include <mutex>

#include "common/platform/win32/wide.h"

namespace tw::platform {

namespace {

bool isConsole(HANDLE h) {
    DWORD mode = 0;
    return h != nullptr && h != INVALID_HANDLE_VALUE && ::GetConsoleMode(h, &mode) != 0;
}

void writeBytes(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 20));
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return;
        bytes.remove_prefix(written);
    }
}

// How many bytes at the start of `s` are whole UTF-8 sequences: a character cut between two
// writes waits for its other half.
std::size_t wholeSequences(std::string_view s) {
    std::size_t end = s.size();
    std::size_t back = 0;
    while (back < 3 && back < end &&
           (static_cast<unsigned char>(s[end - 1 - back]) & 0xC0) == 0x80)
        ++back;
    if (back < end) {
        const unsigned char lead = static_cast<unsigned char>(s[end - 1 - back]);
        const std::size_t need = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        if (need > back + 1) end -= back + 1;
    }
    return end;
}

// Standard output for UTF-8 text: a console gets it as UTF-16 through WriteConsoleW, so that
// Cyrillic reads right whatever the console's code page; a file or pipe gets the bytes.
class ConsoleOutput : public std::streambuf {
public:
    ~ConsoleOutput() override { sync(); }

protected:
    int_type overflow(int_type c) override {
        std::lock_guard lock(mutex_);
        if (!traits_type::eq_int_type(c, traits_type::eof()))
            pending_ += traits_type::to_char_type(c);
        return traits_type::not_eof(c);
    }
    std::streamsize xsputn(const char* s, std::streamsize n) override {
        std::lock_guard lock(mutex_);
        pending_.append(s, static_cast<std::size_t>(n));
        return n;
    }
    int sync() override {
        std::lock_guard lock(mutex_);
        HANDLE out = ::GetStdHandle(STD_OUTPUT_HANDLE);
        if (!isConsole(out)) {
            writeBytes(out, pending_);
            pending_.clear();
            return 0;
        }
        const std::size_t whole = wholeSequences(pending_);
        const std::wstring text = win32::wide(std::string_view(pending_).substr(0, whole));
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD written = 0;
            const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
            if (!::WriteConsoleW(out, text.data() + done, chunk, &written, nullptr) || written == 0)
                break;
            done += written;
        }
        pending_.erase(0, whole);
        return 0;
    }

private:
    std::mutex mutex_;
    std::string pending_;
};

}  // namespace

std::vector<std::string> commandLineArguments(int, char**) {
    // The narrow arguments are in the system's code page, which loses what it cannot hold:
    // the command line itself is UTF-16.
    std::vector<std::string> args;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (!words) return args;
    for (int i = 1; i < count; ++i) args.push_back(win32::narrow(words[i]));
    ::LocalFree(words);
    return args;
}

bool standardOutputIsTerminal() { return isConsole(::GetStdHandle(STD_OUTPUT_HANDLE)); }

void setConsoleTitle(std::string_view title) {
    if (!standardOutputIsTerminal()) return;
    ::SetConsoleTitleW(win32::wide(title).c_str());
}

std::streambuf* standardOutputBuffer() {
    static ConsoleOutput buffer;
    return &buffer;
}

void writeToStandardError(std::string_view bytes) {
    writeBytes(::GetStdHandle(STD_ERROR_HANDLE), bytes);
}

}  // namespace tw::platform
