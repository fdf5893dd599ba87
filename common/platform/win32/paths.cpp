/*
 * Turns UTF-8 text into Windows paths, gives an upper-cased UTF-16 form for comparing paths
 * without regard to letter case, and finds the running program's own file.
 */
#include "common/platform/paths.h"

#include <windows.h>

#include <vector>

#include "common/platform/win32/wide.h"
#include "common/text.h"

namespace tw::platform {

// Backslashes are the system's own separators, and slashes work as well.
std::filesystem::path fromConfigPath(std::string_view text) { return utf8Path(text); }

// CharUpperBuffW upper-cases the text, so two spellings that differ only in case give equal
// results.
std::u16string pathCompareForm(std::string_view utf8) {
    std::wstring s = win32::wide(utf8);
    if (!s.empty()) ::CharUpperBuffW(s.data(), static_cast<DWORD>(s.size()));
    return std::u16string(s.begin(), s.end());
}

std::filesystem::path programPath() {
    std::vector<wchar_t> buffer(MAX_PATH);
    for (;;) {
        const DWORD n = ::GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        // A count equal to the buffer size means the name was cut. The buffer then doubles from
        // MAX_PATH (260) up to 33280, and a name cut even at that size gives an empty path.
        if (n < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), n));
        if (buffer.size() >= 32768) return {};
        buffer.resize(buffer.size() * 2);
    }
}

}  // namespace tw::platform
