#include "common/platform/host_names.h"

#include <winsock2.h>
#include <windows.h>
#include <ws2tcpip.h>

#include "common/platform/win32/wide.h"

namespace tw::platform {

namespace {

std::string upper(std::wstring s) {
    if (!s.empty()) ::CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return win32::narrow(s);
}

// The socket library must be started before it names anything; once per process is enough.
bool socketsReady() {
    static const bool ready = [] {
        WSADATA data;
        return ::WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    return ready;
}

}  // namespace

std::string netbiosName() {
    char buf[256] = {};
    if (!socketsReady() || ::gethostname(buf, sizeof buf - 1) != 0) return {};
    std::string host = buf;
    host = host.substr(0, host.find('.'));
    return upper(win32::wide(host));
}

std::optional<std::string> fqdnName() {
    // Looked up at run time, as a program that must start where the function is missing
    // would: its absence is the caller's error to report, not a failure to load.
    using GetNameInfoWFn = INT(WSAAPI*)(const SOCKADDR*, socklen_t, PWCHAR, DWORD, PWCHAR, DWORD,
                                        INT);
    HMODULE library = ::LoadLibraryW(L"Ws2_32.dll");
    if (!library) return std::nullopt;
    const auto lookup = reinterpret_cast<GetNameInfoWFn>(
        reinterpret_cast<void (*)()>(::GetProcAddress(library, "GetNameInfoW")));
    if (!lookup) {
        ::FreeLibrary(library);
        return std::nullopt;
    }
    socketsReady();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    // 64 characters that start as spaces: when the look-up writes nothing, that is the name.
    wchar_t name[65];
    for (int i = 0; i < 64; ++i) name[i] = L' ';
    name[64] = L'\0';
    lookup(reinterpret_cast<const SOCKADDR*>(&any), sizeof any, name, 64, nullptr, 0, 0);
    ::FreeLibrary(library);
    return upper(name);
}

}  // namespace tw::platform
