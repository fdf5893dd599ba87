#include "common/platform/event_log.h"

#include <windows.h>

#include "common/platform/win32/wide.h"

namespace tw::platform {

void reportEvent(const EventRecord& record, const MessageTableEntry* table, std::size_t tableSize) {
    // The JSON line first: it is the record tests can read back where no event log is kept.
    appendToEventFile(record, findMessage(record.id, table, tableSize));

    // The event viewer formats the record from the program's own message table (registered
    // as its source's EventMessageFile), in the viewer's language.
    HANDLE source = ::RegisterEventSourceW(nullptr, win32::wide(record.source).c_str());
    if (!source) return;
    std::wstring strings[3];
    LPCWSTR pointers[3];
    for (std::size_t i = 0; i < 3; ++i) {
        strings[i] = win32::wide(record.strings[i]);
        pointers[i] = strings[i].c_str();
    }
    ::ReportEventW(source, record.type, record.category, record.id, nullptr, 3, 0, pointers,
                   nullptr);
    ::DeregisterEventSource(source);
}

}  // namespace tw::platform
