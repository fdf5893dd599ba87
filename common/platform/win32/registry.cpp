/*
 * Reads, writes and removes string values under HKEY_LOCAL_MACHINE in the 64-bit registry view,
 * taking and returning UTF-8. Key closes its handle when it goes out of scope, so every early
 * return releases the open key. Failures reach the caller only as nullopt or false, never as an
 * error code.
 */
#include "common/platform/registry.h"

#include <windows.h>

#include <vector>

#include "common/platform/win32/wide.h"

namespace tw::platform::registry {

namespace {

// The 64-bit view: the event log reads its sources there.
constexpr REGSAM kView = KEY_WOW64_64KEY;

// Wraps one HKEY: out() hands its address to the Reg*Ex calls that fill it in, and get() reads it
// back.
class Key {
public:
    ~Key() {
        if (h_) ::RegCloseKey(h_);
    }
    HKEY* out() { return &h_; }
    HKEY get() const { return h_; }

private:
    HKEY h_ = nullptr;
};

}  // namespace

// Reads only REG_SZ and REG_EXPAND_SZ values, and an expandable value is returned as stored, with
// its %names% left unexpanded.
std::optional<std::string> readValue(std::string_view key, std::string_view value) {
    Key k;
    if (::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str(), 0, KEY_READ | kView,
                        k.out()) != ERROR_SUCCESS)
        return std::nullopt;
    const std::wstring name = win32::wide(value);
    DWORD type = 0, size = 0;
    // This first call passes no buffer and only asks for the size in bytes.
    if (::RegQueryValueExW(k.get(), name.c_str(), nullptr, &type, nullptr, &size) != ERROR_SUCCESS ||
        (type != REG_SZ && type != REG_EXPAND_SZ))
        return std::nullopt;
    // One spare zero unit past the reported size means the text ends in a zero even if it was
    // stored without one. For example, 10 bytes give 6 units.
    std::vector<wchar_t> data(size / sizeof(wchar_t) + 1, L'\0');
    size = static_cast<DWORD>(data.size() * sizeof(wchar_t));
    if (::RegQueryValueExW(k.get(), name.c_str(), nullptr, &type,
                           reinterpret_cast<BYTE*>(data.data()), &size) != ERROR_SUCCESS)
        return std::nullopt;
    std::wstring text(data.data(), size / sizeof(wchar_t));
    // The stored string usually carries its terminating zero; it is not part of the value.
    while (!text.empty() && text.back() == L'\0') text.pop_back();
    return win32::narrow(text);
}

// Creates the key when it does not exist yet, and always writes the value as REG_EXPAND_SZ,
// whatever the text holds.
bool writeValue(std::string_view key, std::string_view value, std::string_view data) {
    Key k;
    if (::RegCreateKeyExW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str(), 0, nullptr,
                          REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS | kView, nullptr, k.out(),
                          nullptr) != ERROR_SUCCESS)
        return false;
    const std::wstring text = win32::wide(data);
    // A string value is stored with its terminating zero.
    const DWORD bytes = static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t));
    return ::RegSetValueExW(k.get(), win32::wide(value).c_str(), 0, REG_EXPAND_SZ,
                            reinterpret_cast<const BYTE*>(text.c_str()), bytes) == ERROR_SUCCESS;
}

// A missing key or a missing value both count as success, so removing the same value twice returns
// true both times.
bool removeValue(std::string_view key, std::string_view value) {
    Key k;
    const LONG opened = ::RegOpenKeyExW(HKEY_LOCAL_MACHINE, win32::wide(key).c_str(), 0,
                                        KEY_SET_VALUE | kView, k.out());
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    const LONG removed = ::RegDeleteValueW(k.get(), win32::wide(value).c_str());
    return removed == ERROR_SUCCESS || removed == ERROR_FILE_NOT_FOUND;
}

}  // namespace tw::platform::registry
