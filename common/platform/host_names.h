#pragma once
#include <optional>
#include <string>

namespace tw::platform {

// The computer's host name as the socket library reports it, up to its first ".",
// upper-cased.
std::string netbiosName();
// The fully qualified name, upper-cased, at most 64 characters; 64 spaces when the look-up
// finds none. Nothing when the system's name service itself cannot be used (on Windows:
// GetNameInfoW cannot be found in Ws2_32.dll), which the client reports and ends on.
std::optional<std::string> fqdnName();

}  // namespace tw::platform
