#pragma once
// Files that only their owner may read: the secret keys. Whether a file is readable by others
// is the system's own business (permission bits on Linux, the access list on Windows).
#include <filesystem>
#include <string_view>

namespace tw::platform {

// Whether anyone but the file's owner may use it. On Windows the owner's access list may also
// admit SYSTEM and the Administrators, who can read every file anyway.
enum class FileExposure { OwnerOnly, OpenToOthers, Unknown };
FileExposure fileExposure(const std::filesystem::path& file);

// What to do about a file that is open to others, in the system's own words.
const char* ownerOnlyAdvice();

// Creates `dir` and every folder above it that is missing, each new one open to its owner only
// (mode 0700 on Linux; on Windows an access list of the owner alone). A folder that is there
// already is left as it is. False when one cannot be made.
bool createOwnerOnlyFolders(const std::filesystem::path& dir);

enum class NewFile { Written, CannotCreate, CannotWrite };

// Creates `file`, never over an existing one (even one made a moment ago by someone else), with
// access for its owner only (`ownerOnly`) or readable by everyone, and writes `bytes`. The access
// is set before the first byte is written. A file that could not be written whole is removed.
NewFile createNewFile(const std::filesystem::path& file, std::string_view bytes, bool ownerOnly);

}  // namespace tw::platform
