// The parts of safe file writing that are the same on every system; the system calls they
// stand on are in posix/ and win32/.
#include "common/platform/file_io.h"

#include <atomic>
#include <string>
#include <system_error>

namespace tw::platform {

namespace fs = std::filesystem;

namespace {

fs::path temporaryNameFor(const fs::path& target) {
    static std::atomic<unsigned> counter{0};
    fs::path tmp = target;
    tmp += ".tmp" + std::to_string(processId()) + "-" + std::to_string(counter++);
    return tmp;
}

}  // namespace

// The one atomic replacement of the programs: every file they rewrite goes through it.
bool replaceFileAtomically(const fs::path& path, std::string_view bytes,
                           std::optional<fs::perms> permissions) {
    std::error_code ec;
    fs::path target = path;
    if (fs::is_symlink(target, ec)) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (ec) return false;
        target = resolved;
    }
    // A folder (or anything else that is not a file) under the name is never replaced.
    if (fs::exists(target, ec) && !fs::is_regular_file(target, ec)) return false;
    const fs::path tmp = temporaryNameFor(target);
    if (!writeNewFileSynced(tmp, bytes, target, permissions) ||
        !replaceFileSynced(tmp, target)) {
        fs::remove(tmp, ec);
        return false;
    }
    return true;
}

}  // namespace tw::platform
