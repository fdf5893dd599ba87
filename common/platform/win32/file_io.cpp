#include "common/platform/file_io.h"

#include <windows.h>

#include <algorithm>

#include "common/platform/win32/wide.h"

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

bool writeWhole(HANDLE h, std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1u << 24));
        if (!::WriteFile(h, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
        bytes.remove_prefix(written);
    }
    return true;
}

}  // namespace

// The new file takes the access list its folder hands down: Windows keeps no permission bits
// to copy from `modelFile` or to set from `permissions`. Files that must be private are made
// by createNewFile() (file_access.h).
bool writeNewFileSynced(const fs::path& file, std::string_view bytes, const fs::path&,
                        std::optional<fs::perms>) {
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                             FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    // Without the flush the rename could reach the disk before the data.
    bool ok = writeWhole(h, bytes) && ::FlushFileBuffers(h);
    if (!::CloseHandle(h)) ok = false;
    return ok;
}

bool replaceFileSynced(const fs::path& from, const fs::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void appendInOneWrite(const char* path, std::string_view bytes) {
    // Opened for appending only, each write lands whole at the end, whoever else appends.
    HANDLE h = ::CreateFileW(win32::wide(path).c_str(), FILE_APPEND_DATA,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    DWORD written = 0;
    ::WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr);
    ::CloseHandle(h);
}

void emptyFile(const char* path) {
    HANDLE h = ::CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE,
                             FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                             CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h != INVALID_HANDLE_VALUE) ::CloseHandle(h);
}

bool removeFile(const fs::path& file) {
    if (::DeleteFileW(file.c_str())) return true;
    const DWORD err = ::GetLastError();
    return err == ERROR_FILE_NOT_FOUND || err == ERROR_PATH_NOT_FOUND;
}

unsigned long processId() { return static_cast<unsigned long>(::GetCurrentProcessId()); }

bool processRunning(unsigned long id) {
    HANDLE p = ::OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(id));
    if (!p) return ::GetLastError() == ERROR_ACCESS_DENIED;
    const bool running = ::WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    ::CloseHandle(p);
    return running;
}

}  // namespace tw::platform
