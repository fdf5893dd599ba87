// A build tool, compiled for the build machine: writes a program's event message table
// (common/diagnostics.h) as the message-compiler source that windmc turns into the program's
// message-table resource, so that the texts stand in one place for both systems.
//
//   make_message_table OUT.mc    (built with -DTELLWICK_MESSAGE_TABLE=kClientIdentity, ...)
#include <cstdio>
#include <string>
#include <string_view>

#include "common/diagnostics.h"

namespace {

// A table text ends in CR LF, which the message compiler adds to the message's last line
// itself; %1..%3 and %r are the message compiler's own inserts and pass through unchanged.
std::string body(std::string_view text) {
    if (text.size() >= 2 && text.substr(text.size() - 2) == "\r\n") text.remove_suffix(2);
    return std::string(text);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s OUT.mc\n", argv[0]);
        return 2;
    }
    const tw::diag::ProgramIdentity& program = tw::diag::TELLWICK_MESSAGE_TABLE;
    std::string mc =
        "; // The event messages of " + std::string(program.eventSource) + "; made by the build.\n"
        "MessageIdTypedef=DWORD\n"
        "LanguageNames=(English=0x409:MSG00409)\n"
        "LanguageNames=(Russian=0x419:MSG00419)\n\n";
    for (std::size_t i = 0; i < program.tableSize; ++i) {
        const auto& e = program.table[i];
        for (const std::string_view line : {body(e.english), body(e.russian)}) {
            if (line.find('\n') != std::string_view::npos || line == ".") {
                std::fprintf(stderr, "event %u: a text must be one line\n", e.id);
                return 1;
            }
        }
        mc += "MessageId=" + std::to_string(e.id) + "\nLanguage=English\n" + body(e.english) +
              "\n.\nLanguage=Russian\n" + body(e.russian) + "\n.\n\n";
    }
    std::FILE* out = std::fopen(argv[1], "wb");
    if (!out || std::fwrite(mc.data(), 1, mc.size(), out) != mc.size() || std::fclose(out) != 0) {
        std::fprintf(stderr, "cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
