/*
 * Converts between UTF-8 and Windows' UTF-16 through the common text converters, copying the
 * UTF-16 units one by one between wchar_t and char16_t.
 */
#include "common/platform/win32/wide.h"

#include "common/text.h"

namespace tw::platform::win32 {

// The unit-by-unit copies below depend on this size match.
static_assert(sizeof(wchar_t) == sizeof(char16_t), "Windows' wide characters are UTF-16 units");

std::wstring wide(std::string_view utf8) {
    const std::u16string s = utf8ToUtf16(utf8);
    return std::wstring(s.begin(), s.end());
}

std::string narrow(std::wstring_view utf16) {
    const std::u16string s(utf16.begin(), utf16.end());
    return utf16ToUtf8(s);
}

}  // namespace tw::platform::win32
