#pragma once
// The process's command line and standard streams as the system gives them.
#include <streambuf>
#include <string>
#include <string_view>
#include <vector>

namespace tw::platform {

// The program's arguments after its own name, in UTF-8 whatever the system hands them over in
// (Windows gives a program's narrow arguments in its code page, which cannot hold every text).
std::vector<std::string> commandLineArguments(int argc, char** argv);

// True when standard output is a terminal (not a file or a pipe).
bool standardOutputIsTerminal();

// Names the window of the terminal the program writes to; nothing when standard output is a
// file or a pipe.
void setConsoleTitle(std::string_view title);

// Where a console program writes its UTF-8 text so that it reads right: into a console in the
// console's own terms, into a file or pipe as UTF-8 bytes. Lasts as long as the program.
std::streambuf* standardOutputBuffer();

// Writes `bytes` to standard error in one go where the system allows, so that lines of
// several threads never mix. Failures are silent.
void writeToStandardError(std::string_view bytes);

}  // namespace tw::platform
