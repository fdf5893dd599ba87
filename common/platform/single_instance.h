#pragma once
// One running copy of a program: a named mutex on Windows; on Linux an exclusive flock on
// "<name>.lock" in $XDG_RUNTIME_DIR (or /tmp/tellwick-<uid>). Held for the life of the object,
// and given back by the system when the process ends, also after a crash.
#include <cstdint>
#include <string>

namespace tw::platform {

class SingleInstance {
public:
    enum class Result { Acquired, AlreadyRunning, Unavailable };
    SingleInstance() = default;
    ~SingleInstance();
    SingleInstance(const SingleInstance&) = delete;
    SingleInstance& operator=(const SingleInstance&) = delete;

    // Unavailable: the guard could not be made; the program goes on without one.
    Result acquire(const std::string& name);

private:
    void release();
    std::intptr_t handle_ = -1;  // the lock file's descriptor, or the mutex's handle
};

}  // namespace tw::platform
