// The parts of safe file writing that are the same on every system; the system calls they
// stand on are in posix/ and win32/.
#include "common/platform/file_io.h"

#include <algorithm>
#include <atomic>
#include <optional>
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

namespace {

// The process number of a temporary's name "<name>.tmp<process>-<n>", or nothing.
std::optional<unsigned long> temporaryOwner(const std::string& name) {
    const auto at = name.rfind(".tmp");
    if (at == std::string::npos) return std::nullopt;
    const auto dash = name.find('-', at + 4);
    if (dash == std::string::npos || dash == at + 4 || dash + 1 == name.size()) return std::nullopt;
    const auto digits = [](std::string_view s) {
        return !s.empty() && s.size() <= 19 &&
               std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string_view pid(name.data() + at + 4, dash - at - 4);
    if (!digits(pid) || !digits(std::string_view(name).substr(dash + 1))) return std::nullopt;
    return std::stoul(std::string(pid));
}

}  // namespace

std::size_t removeLeftoverTemporaries(const fs::path& folder) {
    std::size_t removed = 0;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!it->is_regular_file(ec)) continue;
        const auto owner = temporaryOwner(it->path().filename().string());
        if (!owner || *owner == processId() || processRunning(*owner)) continue;
        if (removeFile(it->path())) ++removed;
    }
    return removed;
}

}  // namespace tw::platform
