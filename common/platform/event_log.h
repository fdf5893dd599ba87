#pragma once
// The application event log: the system's own (the journal or syslog on Linux, the event log
// on Windows), and a JSON line per record in $TELLWICK_EVENTLOG when that is set (on Linux in
// place of the system's log, on Windows besides it). A sink that cannot be opened or written
// is ignored silently.
#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace tw::platform {

// One program's message table: event id -> text with %1..%3 and %r, in two languages.
struct MessageTableEntry {
    std::uint32_t id;
    const char* english;
    const char* russian;
    // The journal's MESSAGE_ID for this event (32 hexadecimal digits, fixed for good, so that
    // `journalctl MESSAGE_ID=...` finds every record of it), and the journal field that
    // carries each insertion string (null: none).
    const char* journalId = nullptr;
    std::array<const char*, 3> fields{};
};

struct EventRecord {
    std::string source;
    std::uint16_t type = 4;
    std::uint32_t id = 0;
    std::uint16_t category = 0;
    std::array<std::string, 3> strings;  // UTF-8
};

// Expands %1..%3 and %r of a message-table text and drops the trailing CR LF.
std::string formatEventMessage(std::string_view text, const std::array<std::string, 3>& strings);

// The table's entry for an event id; null when it has none.
const MessageTableEntry* findMessage(std::uint32_t id, const MessageTableEntry* table,
                                     std::size_t tableSize);

// Appends the record as one JSON line (its message in English) to $TELLWICK_EVENTLOG; false
// when that variable is not set.
bool appendToEventFile(const EventRecord& record, const MessageTableEntry* entry);

// Writes one record, formatted from `table` (English in the JSON file; in the system's log the
// language of the user's locale, where the system formats it at all).
void reportEvent(const EventRecord& record, const MessageTableEntry* table, std::size_t tableSize);

}  // namespace tw::platform
