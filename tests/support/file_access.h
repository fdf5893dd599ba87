#pragma once
// Who may read a file, set and read by the tests in the system's own terms (permission bits on
// Linux, the access list on Windows), independently of the code under test.
#include <filesystem>

namespace tw::test {

// True when the file's owner alone may use it (mode 0600 on Linux, 0700 for a folder; on
// Windows an access list that lets in this user, SYSTEM and the Administrators and no one else).
bool onlyOwnerMayUse(const std::filesystem::path& file);
// True when users other than the owner may read it.
bool othersMayRead(const std::filesystem::path& file);
// Gives the file to its owner alone, as onlyOwnerMayUse() reads it.
void makeOwnerOnly(const std::filesystem::path& file);
// Lets everyone read the file, besides whoever may already.
void letEveryoneRead(const std::filesystem::path& file);

}  // namespace tw::test
