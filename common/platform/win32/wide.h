#pragma once
// UTF-8, as the rest of the programs speak, to and from the UTF-16 of the Windows interfaces.
// Internal to the Windows implementation of the platform layer.
#include <string>
#include <string_view>

namespace tw::platform::win32 {

std::wstring wide(std::string_view utf8);
std::string narrow(std::wstring_view utf16);

}  // namespace tw::platform::win32
