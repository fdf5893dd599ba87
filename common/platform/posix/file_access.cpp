#include "common/platform/file_access.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/platform/posix/write_all.h"

namespace tw::platform {

FileExposure fileExposure(const std::filesystem::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return FileExposure::Unknown;
    return (st.st_mode & 077) != 0 ? FileExposure::OpenToOthers : FileExposure::OwnerOnly;
}

const char* ownerOnlyAdvice() { return "chmod 600 it"; }

bool createOwnerOnlyFolders(const std::filesystem::path& dir) {
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    const std::filesystem::path parent = dir.parent_path();
    if (!parent.empty() && parent != dir && !createOwnerOnlyFolders(parent)) return false;
    if (::mkdir(dir.c_str(), 0700) != 0) return errno == EEXIST && std::filesystem::is_directory(dir, ec);
    // The umask may have taken bits away, never added any; 0700 exactly all the same.
    return ::chmod(dir.c_str(), 0700) == 0;
}

NewFile createNewFile(const std::filesystem::path& file, std::string_view bytes, bool ownerOnly) {
    const mode_t mode = ownerOnly ? 0600 : 0644;
    const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode);
    if (fd < 0) return NewFile::CannotCreate;
    // The creation mode is narrowed by the umask only; fix it exactly before the first byte.
    bool ok = ::fchmod(fd, mode) == 0 && posix::writeAll(fd, bytes);
    if (::close(fd) != 0) ok = false;
    if (!ok) {
        ::unlink(file.c_str());
        return NewFile::CannotWrite;
    }
    return NewFile::Written;
}

}  // namespace tw::platform
