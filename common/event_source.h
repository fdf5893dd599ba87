#pragma once
// Event-source registration with each program's failure handling: the error box, then the end
// of the program. Inline, so that the box comes from whichever toolkit the program links
// (tellwick_platform_qt on Linux, the platform layer itself on Windows) without the common
// code depending on one.
#include <cstdlib>
#include <string_view>

#include "common/diagnostics.h"
#include "common/platform/message_box.h"

namespace tw::diag {

// Runs registerEventMessageFile(); when the key cannot be created, shows an error box with
// `title` and `text` (UTF-8) and ends the process with `exitCode`.
inline void registerEventSourceOrExit(std::string_view title, std::string_view text,
                                      int exitCode) {
    if (registerEventMessageFile()) return;
    platform::showMessageBox(title, text, platform::BoxIcon::Error);
    std::exit(exitCode);
}

// The client's fixed failure handling: box "Error!" (English only), exit code 0.
inline void registerClientEventSourceOrExit() {
    registerEventSourceOrExit("Error!", "Can't create registry key.\rThe program is interrupted.",
                              0);
}

}  // namespace tw::diag
