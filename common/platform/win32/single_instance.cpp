#include "common/platform/single_instance.h"

#include <windows.h>

#include "common/platform/win32/wide.h"

namespace tw::platform {

SingleInstance::~SingleInstance() { release(); }

void SingleInstance::release() {
    if (handle_ == -1) return;
    HANDLE mutex = reinterpret_cast<HANDLE>(handle_);
    ::ReleaseMutex(mutex);
    ::CloseHandle(mutex);
    handle_ = -1;
}

SingleInstance::Result SingleInstance::acquire(const std::string& name) {
    release();
    // The plain name: Windows keeps it per session, so each logged-on user runs one copy.
    HANDLE mutex = ::CreateMutexW(nullptr, TRUE, win32::wide(name).c_str());
    if (!mutex) return Result::Unavailable;
    if (::GetLastError() == ERROR_ALREADY_EXISTS) {
        ::CloseHandle(mutex);
        return Result::AlreadyRunning;
    }
    handle_ = reinterpret_cast<std::intptr_t>(mutex);
    return Result::Acquired;
}

}  // namespace tw::platform
