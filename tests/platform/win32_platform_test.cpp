// The Windows platform layer on the real interfaces (under wine in the test command): the
// registry, the event log's message table and JSON file, the named mutex held by another
// process, key files' access lists, the fault report, the console and the names.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <random>
#include <string>

#include "common/diagnostics.h"
#include "common/events.h"
#include "common/files.h"
#include "common/platform/file_access.h"
#include "common/platform/console.h"
#include "common/platform/file_io.h"
#include "common/platform/host_names.h"
#include "common/platform/paths.h"
#include "common/platform/registry.h"
#include "common/platform/single_instance.h"
#include "common/text.h"
#include "tests/support/file_access.h"
#include "tests/support/support.h"

namespace fs = std::filesystem;
namespace reg = tw::platform::registry;
using tw::test::TempDir;

namespace {

// Copies each UTF-16 unit straight into a wchar_t, which on Windows is also 16 bits wide, so a
// UTF-8 key such as a Cyrillic path reaches reg.exe unchanged.
std::wstring wide(const std::string& s) {
    const std::u16string u = tw::utf8ToUtf16(s);
    return std::wstring(u.begin(), u.end());
}

// The random device value and this process's ID are joined as decimal digits with no separator, so
// separate runs and parallel test processes each get their own registry key.
std::string uniqueName() {
    std::random_device rd;
    return std::to_string(rd()) + std::to_string(::GetCurrentProcessId());
}

// A program started with its standard output and error in files of `dir`.
class Child {
public:
    // The two files are opened with an inheritable handle and shared for read and write, so the
    // child can write them while out() and err() read them back during the run; CREATE_ALWAYS
    // empties any earlier child.out or child.err in the same directory.
    Child(const std::wstring& commandLine, const TempDir& dir) : dir_(dir) {
        SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
        const auto open = [&](const char* name) {
            return ::CreateFileW((dir.path() / name).c_str(), GENERIC_WRITE,
                                 FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit, CREATE_ALWAYS,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        };
        out_ = open("child.out");
        err_ = open("child.err");
        STARTUPINFOW si{};
        si.cb = sizeof si;
        // STARTF_USESTDHANDLES makes the child use these handles; standard input is left null, so
        // the child has nothing to read.
        si.dwFlags = STARTF_USESTDHANDLES;
        si.hStdInput = nullptr;
        si.hStdOutput = out_;
        si.hStdError = err_;
        // CreateProcessW may write into its command line buffer, so it gets a writable copy
        // instead of the caller's constant string.
        std::wstring line = commandLine;
        // The child inherits the handles, because the fifth argument is TRUE, and this process's
        // environment, because the environment argument is null, which is how TELLWICK_HELPER_MODE
        // set by a test reaches the helper; it starts in dir, where the fault report test then
        // looks for the helper's debug log.
        started_ = ::CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr,
                                    dir.path().c_str(), &si, &pi_) != 0;
    }
    // A child still running is ended with exit code 9 and waited for up to 10 seconds before its
    // handles close, so a test that returns early leaves no helper behind; the single instance
    // test relies on this wait when it resets its holder.
    ~Child() {
        if (started_) {
            if (::WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT)
                ::TerminateProcess(pi_.hProcess, 9);
            ::WaitForSingleObject(pi_.hProcess, 10000);
            ::CloseHandle(pi_.hProcess);
            ::CloseHandle(pi_.hThread);
        }
        ::CloseHandle(out_);
        ::CloseHandle(err_);
    }
    bool started() const { return started_; }
    // The exit code; -1 when it did not end in time.
    long wait(DWORD ms = 60000) {
        if (!started_ || ::WaitForSingleObject(pi_.hProcess, ms) != WAIT_OBJECT_0) return -1;
        DWORD code = 0;
        ::GetExitCodeProcess(pi_.hProcess, &code);
        return static_cast<long>(code);
    }
    // The file is read afresh on each call, so polling it shows what the child has written so far.
    std::string out() const { return tw::test::readFile(dir_.path() / "child.out"); }
    std::string err() const { return tw::test::readFile(dir_.path() / "child.err"); }

private:
    // Only a reference is kept, so the TempDir must outlive the Child; each test declares its
    // directory before the children that use it.
    const TempDir& dir_;
    HANDLE out_ = INVALID_HANDLE_VALUE, err_ = INVALID_HANDLE_VALUE;
    PROCESS_INFORMATION pi_{};
    bool started_ = false;
};

// The helper program lies next to this test program; the quotes keep a path with spaces as one
// argument of the command line.
std::wstring helper() {
    return L"\"" + (tw::platform::programPath().parent_path() / "tellwick_platform_helper.exe").wstring() +
           L"\"";
}

constexpr const char* kClientKey =
    "SYSTEM\\CurrentControlSet\\services\\eventlog\\Application\\Tellwick Client";

}  // namespace

TEST(Win32Registry, valueRoundTrip_agreesWithRegQuery) {
    const std::string key = "SOFTWARE\\Tellwick Tests\\" + uniqueName();
    EXPECT_FALSE(reg::readValue(key, "Value"));
    ASSERT_TRUE(reg::writeValue(key, "Value", "C:\\Программы\\Tellwick\\x.exe"));
    EXPECT_EQ(reg::readValue(key, "Value"), "C:\\Программы\\Tellwick\\x.exe");
    ASSERT_TRUE(reg::writeValue(key, "Value", "C:\\Tellwick\\tellwick_client.exe"));

    // The system's own tool sees the same value, as an expandable string.
    TempDir dir;
    // The registry functions take the key without its root; reg.exe needs the HKLM prefix, and its
    // listing lands in dir/child.out.
    Child query(L"reg.exe query \"HKLM\\" + wide(key) + L"\" /v Value", dir);
    ASSERT_TRUE(query.started());
    EXPECT_EQ(query.wait(), 0);
    EXPECT_NE(query.out().find("REG_EXPAND_SZ"), std::string::npos) << query.out();
    EXPECT_NE(query.out().find("C:\\Tellwick\\tellwick_client.exe"), std::string::npos)
        << query.out();

    EXPECT_TRUE(reg::removeValue(key, "Value"));
    EXPECT_TRUE(reg::removeValue(key, "Value"));  // gone counts as removed
    EXPECT_FALSE(reg::readValue(key, "Value"));
    // A query for the removed value must fail, so reg.exe exits with a code other than zero.
    Child again(L"reg.exe query \"HKLM\\" + wide(key) + L"\" /v Value", dir);
    EXPECT_NE(again.wait(), 0);
}

// registerEventMessageFile replaces a path that names another file with this program's own path,
// but a path that differs from it only in letter case is left exactly as it was written.
TEST(Win32Registry, eventSource_namesThisProgram_rewrittenOnlyWhenDifferent) {
    tw::diag::setProgram(tw::diag::kClientIdentity);
    const std::string self = tw::pathToUtf8(tw::platform::programPath());
    ASSERT_TRUE(reg::writeValue(kClientKey, "EventMessageFile", "C:\\old\\place\\client.exe"));
    ASSERT_TRUE(tw::diag::registerEventMessageFile());
    EXPECT_EQ(reg::readValue(kClientKey, "EventMessageFile"), self);

    // The same file in other letter case is this program: left as it is.
    std::string lower = self;
    // The cast to unsigned char keeps bytes of 0x80 and above, which UTF-8 path text can hold, out
    // of the negative range that tolower does not accept.
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    ASSERT_TRUE(reg::writeValue(kClientKey, "EventMessageFile", lower));
    ASSERT_TRUE(tw::diag::registerEventMessageFile());
    EXPECT_EQ(reg::readValue(kClientKey, "EventMessageFile"), lower);
}

// With TELLWICK_EVENTLOG set and the switch on, each record is also appended as one JSON line:
// quotes and line breaks in the strings are escaped, Cyrillic stays UTF-8, Information is type 4,
// Received is id 101, and the message is built from the three strings.
TEST(Win32EventLog, jsonLineAsOnLinux_andTheSystemLogTakesTheRecord) {
    TempDir dir;
    tw::test::setEnv("TELLWICK_EVENTLOG", tw::pathToUtf8(dir / "events.jsonl"));
    tw::diag::setProgram(tw::diag::kClientIdentity);
    tw::diag::setEventLogSwitch(1);
    tw::diag::writeEventLog(tw::kEventInformation, tw::eventId(tw::ClientEvent::Received), "PC-1",
                            "419876543", "Привет \"всем\"\nвторая");
    EXPECT_EQ(tw::test::readFile(dir / "events.jsonl"),
              "{\"source\":\"Tellwick Client\",\"type\":4,\"id\":101,\"category\":0,"
              "\"strings\":[\"PC-1\",\"419876543\",\"Привет \\\"всем\\\"\\nвторая\"],"
              "\"message\":\"Sender: PC-1\\nMessage ID: 419876543\\nStatus: Received\\nText:\\n"
              "Привет \\\"всем\\\"\\nвторая\"}\n");
    // The variable is cleared so later tests in this process write no JSON file; this still runs
    // when the EXPECT above fails.
    tw::test::unsetEnv("TELLWICK_EVENTLOG");
}

// For every entry, FormatMessageW reads the text from this executable's own message table, since
// the module handle is null, in the two languages paired with the entry's English and Russian
// texts, and fills %1 to %3 from an array of pointers to wide strings.
TEST(Win32EventLog, messageTableReadsBackInBothLanguages) {
    const auto& program = tw::diag::kClientIdentity;
    // An empty table would let the loop pass without checking anything.
    ASSERT_GT(program.tableSize, 0u);
    const std::wstring strings[3] = {L"ПК-1", L"419876543", L"Text & more"};
    DWORD_PTR args[3] = {reinterpret_cast<DWORD_PTR>(strings[0].c_str()),
                         reinterpret_cast<DWORD_PTR>(strings[1].c_str()),
                         reinterpret_cast<DWORD_PTR>(strings[2].c_str())};
    for (std::size_t i = 0; i < program.tableSize; ++i) {
        const auto& e = program.table[i];
        for (const auto& [language, text] :
             {std::pair{0x409, e.english}, std::pair{0x419, e.russian}}) {
            wchar_t buffer[2048] = {};
            const DWORD n = ::FormatMessageW(
                FORMAT_MESSAGE_FROM_HMODULE | FORMAT_MESSAGE_ARGUMENT_ARRAY, nullptr, e.id,
                static_cast<DWORD>(language), buffer, 2048, reinterpret_cast<va_list*>(args));
            ASSERT_NE(n, 0u) << "event " << e.id << " language " << language;
            // The table's own text with the inserts filled and %r a carriage return.
            std::string expected = tw::platform::formatEventMessage(
                text, {"ПК-1", "419876543", "Text & more"});
            // Each line break in the table text comes out of FormatMessageW as a lone carriage
            // return, and the message itself ends with CRLF, so the expected text is changed to
            // match.
            for (char& c : expected)
                if (c == '\n') c = '\r';
            expected += "\r\n";
            // n counts the characters written, without the terminating null.
            std::wstring got(buffer, n);
            EXPECT_EQ(tw::utf16ToUtf8(std::u16string(got.begin(), got.end())), expected)
                << "event " << e.id << " language " << language;
        }
    }
}

// A helper started with "hold" takes the lock and prints "Acquired"; while it runs, a second
// helper and this process are both refused, and once it has ended this process gets the lock.
TEST(Win32SingleInstance, heldByOneProcess_refusedToAnother_freeAfterItEnds) {
    TempDir dir, dir2;
    tw::test::setEnv("TELLWICK_HELPER_MODE", "lock");
    auto holder = std::make_unique<Child>(helper() + L" hold", dir);
    ASSERT_TRUE(holder->started());
    // The output is polled, for up to 60 seconds, until the holder reports the lock; only then are
    // the refusals meaningful.
    ASSERT_TRUE(tw::test::waitFor([&] { return holder->out().find("Acquired") != std::string::npos; },
                                  std::chrono::seconds(60)))
        << holder->out() << holder->err();
    {
        // A second directory is used, because opening child.out again in dir would empty the
        // holder's output.
        Child second(helper(), dir2);
        EXPECT_EQ(second.wait(), 0);
        EXPECT_EQ(second.out(), "AlreadyRunning\n");
    }
    tw::platform::SingleInstance mine;
    EXPECT_EQ(mine.acquire("Tellwick Client"), tw::platform::SingleInstance::Result::AlreadyRunning);
    // The Child destructor ends the holder and waits for it, so its process is gone before the
    // same SingleInstance object tries again.
    holder.reset();  // ends the holder
    EXPECT_EQ(mine.acquire("Tellwick Client"), tw::platform::SingleInstance::Result::Acquired);
}

// A new key file is created with access for its owner only and is never written over an existing
// file; letting everyone read it makes fileExposure report OpenToOthers, and making it owner only
// again reverses that.
TEST(Win32KeyFiles, ownerOnlyAccepted_readableByEveryoneRefused) {
    TempDir dir;
    ASSERT_EQ(tw::platform::createNewFile(dir / "secret", "x", true), tw::platform::NewFile::Written);
    EXPECT_TRUE(tw::test::onlyOwnerMayUse(dir / "secret"));
    EXPECT_EQ(tw::platform::fileExposure(dir / "secret"), tw::platform::FileExposure::OwnerOnly);
    EXPECT_EQ(tw::platform::createNewFile(dir / "secret", "y", true),
              tw::platform::NewFile::CannotCreate)
        << "never over an existing file";
    EXPECT_EQ(tw::test::readFile(dir / "secret"), "x");
    tw::test::letEveryoneRead(dir / "secret");
    EXPECT_EQ(tw::platform::fileExposure(dir / "secret"), tw::platform::FileExposure::OpenToOthers);
    tw::test::makeOwnerOnly(dir / "secret");
    EXPECT_EQ(tw::platform::fileExposure(dir / "secret"), tw::platform::FileExposure::OwnerOnly);
}

// Each crash kind runs the helper with --debug; it must exit with 1, print the report to standard
// error with lone CR line breaks, include the registers and, only for the access violation, the
// target address, and write the same report with CRLF breaks to debug_client.log.
TEST(Win32FaultReport, crashesReportCodeAndAddresses_toStderrAndDebugLog_exitOne) {
    const struct {
        const char* kind;
        const char* lines;
    } cases[] = {
        {"segv", "Error Message:   Access violation\rError Code:      3221225477\r"},
        {"fpe", "Error Message:   Integer division by zero\rError Code:      3221225620\r"},
        {"abort", "Error Message:   Abnormal program termination\rError Code:      1073741845\r"},
        // A stack overflow is reported from the room SetThreadStackGuarantee keeps, which
        // wine does not keep: tried on a real Windows only.
    };
    tw::test::setEnv("TELLWICK_HELPER_MODE", "crash");
    // Each case gets a fresh directory, so the debug log of one crash cannot satisfy the check of
    // the next.
    for (const auto& c : cases) {
        TempDir dir;
        tw::test::setEnv("TELLWICK_HELPER_ARG", c.kind);
        Child crash(helper() + L" --debug", dir);
        EXPECT_EQ(crash.wait(), 1) << c.kind << crash.err();
        const std::string err = crash.err();
        // rfind from position 0 tests that the report starts with this header.
        EXPECT_EQ(err.rfind("Error!: A program error was detected:\r\r", 0), 0u) << err;
        EXPECT_NE(err.find(c.lines), std::string::npos) << c.kind << ": " << err;
        EXPECT_NE(err.find("Register content:\rEAX = "), std::string::npos) << err;
        // The target address line must appear for "segv" and be absent for "fpe" and "abort".
        EXPECT_EQ(err.find("Target Address:") != std::string::npos, std::string(c.kind) == "segv")
            << err;
        const std::string log = tw::test::readFile(dir / "debug_client.log");
        EXPECT_NE(log.find("A program error was detected:\r\n\r\nError Message:"), std::string::npos)
            << c.kind << ": " << log;
    }
}

// In echo mode the helper prints each argument on its own line and then a fixed greeting; the
// quoted argument keeps its "|" as one argument, and because the output is a file, not a console,
// the bytes compared are UTF-8.
TEST(Win32Console, argumentsInCyrillic_andOutputToAPipeIsUtf8) {
    TempDir dir;
    tw::test::setEnv("TELLWICK_HELPER_MODE", "echo");
    Child echo(helper() + L" -t \"Привет|мир\" --text=Ёлка", dir);
    ASSERT_TRUE(echo.started());
    EXPECT_EQ(echo.wait(), 0);
    EXPECT_EQ(echo.out(), "-t\nПривет|мир\n--text=Ёлка\nПривет, мир\n");
}

// FreeConsole detaches from any inherited console so AllocConsole makes a new one, and CONOUT$
// opens its screen buffer; without a working screen the test is skipped.
TEST(Win32Console, cyrillicReadsRightInAConsoleWhateverItsCodePage) {
    ::FreeConsole();
    if (!::AllocConsole()) GTEST_SKIP() << "no console can be made here";
    HANDLE screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                  nullptr);
    ASSERT_NE(screen, INVALID_HANDLE_VALUE);
    DWORD mode = 0;
    if (!::GetConsoleMode(screen, &mode)) {
        ::FreeConsole();
        GTEST_SKIP() << "this console has no screen (wine without a display)";
    }
    ::SetStdHandle(STD_OUTPUT_HANDLE, screen);
    ::SetConsoleOutputCP(866);  // the Russian OEM page a Windows console often has
    ASSERT_TRUE(tw::platform::standardOutputIsTerminal());
    std::ostream out(tw::platform::standardOutputBuffer());
    // "Привет" written in two pieces that cut the letter "в" in half.
    const std::string text = "Привет, мир";
    // In UTF-8 the first seven bytes end with the first of the two bytes of "в", so the stream
    // buffer must hold that byte until the second write completes the letter.
    out << text.substr(0, 7) << std::flush;
    out << text.substr(7) << std::flush;
    wchar_t shown[32] = {};
    DWORD read = 0;
    // The 11 cells read from the top left corner are the 11 characters of "Привет, мир".
    ASSERT_TRUE(::ReadConsoleOutputCharacterW(screen, shown, 11, COORD{0, 0}, &read));
    EXPECT_EQ(std::wstring(shown, read), L"Привет, мир");
    ::FreeConsole();
}

// The NetBIOS name and the fully qualified name must be present, at most 64 bytes for the latter,
// and already in ASCII upper case.
TEST(Win32Names, netbiosAndFqdnUpperCased) {
    const std::string netbios = tw::platform::netbiosName();
    EXPECT_FALSE(netbios.empty());
    EXPECT_EQ(netbios, tw::asciiUpper(netbios));
    const auto fqdn = tw::platform::fqdnName();
    ASSERT_TRUE(fqdn) << "GetNameInfoW is in Ws2_32.dll";
    EXPECT_FALSE(fqdn->empty());
    EXPECT_LE(fqdn->size(), 64u);
    EXPECT_EQ(*fqdn, tw::asciiUpper(*fqdn));
}

// The comparison form folds case in Cyrillic as well as Latin, so the two spellings match while
// different names do not; fromConfigPath keeps a backslash path exactly as configured.
TEST(Win32Paths, programPathAndCaseInsensitiveComparison) {
    const fs::path self = tw::platform::programPath();
    EXPECT_TRUE(self.is_absolute());
    EXPECT_TRUE(fs::exists(self));
    EXPECT_EQ(self.extension(), ".exe");
    EXPECT_EQ(tw::platform::pathCompareForm("c:\\Программы\\x.EXE"),
              tw::platform::pathCompareForm("C:\\ПРОГРАММЫ\\X.exe"));
    EXPECT_NE(tw::platform::pathCompareForm("C:\\a"), tw::platform::pathCompareForm("C:\\b"));
    EXPECT_EQ(tw::platform::fromConfigPath(".\\clients.xml"), fs::path(".\\clients.xml"));
}

// Replacing a file leaves the new contents and no temporary file beside it; appends add in order,
// emptyFile truncates, and removing a missing file still returns true.
TEST(Win32Files, atomicReplacement_andAppends) {
    TempDir dir;
    const fs::path file = dir / "Настройки.ini";
    ASSERT_TRUE(tw::writeFileAtomically(file, "first"));
    ASSERT_TRUE(tw::writeFileAtomically(file, "second"));
    EXPECT_EQ(tw::test::readFile(file), "second");
    // The temporary file of the replacement is gone.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
    const std::string log = tw::pathToUtf8(dir / "log.txt");
    tw::platform::appendInOneWrite(log.c_str(), "a\r\n");
    tw::platform::appendInOneWrite(log.c_str(), "b\r\n");
    EXPECT_EQ(tw::test::readFile(dir / "log.txt"), "a\r\nb\r\n");
    tw::platform::emptyFile(log.c_str());
    EXPECT_EQ(tw::test::readFile(dir / "log.txt"), "");
    EXPECT_TRUE(tw::platform::removeFile(dir / "log.txt"));
    EXPECT_TRUE(tw::platform::removeFile(dir / "log.txt"));
}
