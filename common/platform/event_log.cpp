// What the event log does the same on every system: the message texts and the JSON file of
// $TELLWICK_EVENTLOG, which tests read where the system's own log cannot be read back.
#include "common/platform/event_log.h"

#include <cstdlib>

#include "common/platform/file_io.h"
#include "common/text.h"

namespace tw::platform {

const MessageTableEntry* findMessage(std::uint32_t id, const MessageTableEntry* table,
                                     std::size_t tableSize) {
    // Linear search; a null table finds nothing, and of duplicate ids the first wins.
    for (std::size_t i = 0; table && i < tableSize; ++i)
        if (table[i].id == id) return &table[i];
    return nullptr;
}

std::string formatEventMessage(std::string_view text, const std::array<std::string, 3>& strings) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A % that ends the text or stands before any other character is copied as it is, so
        // "50%x" stays unchanged.
        if (text[i] == '%' && i + 1 < text.size()) {
            const char n = text[i + 1];
            if (n >= '1' && n <= '3') {
                // Example: "Port %1 taken%r" with strings[0] = "8080" becomes "Port 8080 taken\n".
                out += strings[static_cast<std::size_t>(n - '1')];
                ++i;
                continue;
            }
            if (n == 'r') {
                out += '\n';
                ++i;
                continue;
            }
        }
        out += text[i];
    }
    // Only a CR LF written literally at the end of the text is dropped; the newline made by a
    // final %r stays.
    if (out.size() >= 2 && out.compare(out.size() - 2, 2, "\r\n") == 0) out.resize(out.size() - 2);
    return out;
}

bool appendToEventFile(const EventRecord& record, const MessageTableEntry* entry) {
    const char* file = std::getenv("TELLWICK_EVENTLOG");
    // Unset or empty variable: nothing is written.
    if (!file || !*file) return false;
    std::string line = "{\"source\":";
    appendJsonString(line, record.source);
    line += ",\"type\":" + std::to_string(record.type);
    line += ",\"id\":" + std::to_string(record.id);
    line += ",\"category\":" + std::to_string(record.category);
    line += ",\"strings\":[";
    for (std::size_t i = 0; i < record.strings.size(); ++i) {
        if (i) line += ',';
        appendJsonString(line, record.strings[i]);
    }
    line += "],\"message\":";
    // Without a table entry, the message is an empty JSON string.
    appendJsonString(line, entry ? formatEventMessage(entry->english, record.strings) : "");
    line += "}\n";
    appendInOneWrite(file, line);
    // True whenever the variable is set.
    return true;
}

}  // namespace tw::platform
