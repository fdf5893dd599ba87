#include "common/platform/console.h"

#include <unistd.h>

#include <iostream>

#include "common/platform/posix/write_all.h"

namespace tw::platform {

std::vector<std::string> commandLineArguments(int argc, char** argv) {
    return argc > 1 ? std::vector<std::string>(argv + 1, argv + argc) : std::vector<std::string>{};
}

bool standardOutputIsTerminal() { return ::isatty(STDOUT_FILENO) == 1; }

void setConsoleTitle(std::string_view title) {
    // The title is an escape sequence: only a terminal understands it, a file or pipe would
    // just collect it.
    if (!standardOutputIsTerminal()) return;
    std::cout << "\033]0;" << title << '\007' << std::flush;
}

// Terminals here take UTF-8 as it is.
std::streambuf* standardOutputBuffer() { return std::cout.rdbuf(); }

void writeToStandardError(std::string_view bytes) { (void)posix::writeAll(STDERR_FILENO, bytes); }

}  // namespace tw::platform
