/*
 * Reads and sets who may use a file, in two ways chosen at build time: permission bits through
 * std::filesystem on POSIX, and the file's discretionary access list on Windows. The Windows half
 * gets the current user's SID from the process token. Dacl reads a file's list and frees its
 * descriptor when it goes. setDacl applies a list written in SDDL, and mySidText turns the SID
 * into the text that is placed in those SDDL strings.
 */
#include "tests/support/file_access.h"

#ifdef _WIN32
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <stdexcept>
#include <string>
#include <vector>
#endif

namespace tw::test {

namespace fs = std::filesystem;

#ifndef _WIN32

bool onlyOwnerMayUse(const fs::path& file) {
    // 0600 for a file, 0700 for a folder (which its owner must also enter).
    const fs::perms own = fs::is_directory(file) ? fs::perms::owner_all
                                                 : fs::perms::owner_read | fs::perms::owner_write;
    // Masking with perms::all ignores set-id and sticky bits, and exact equality fails on any
    // group or other bit: 0640 gives false.
    return (fs::status(file).permissions() & fs::perms::all) == own;
}

bool othersMayRead(const fs::path& file) {
    return (fs::status(file).permissions() & fs::perms::others_read) != fs::perms::none;
}

void makeOwnerOnly(const fs::path& file) {
    // Replace clears every other bit, so 0644 becomes 0600.
    fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
}

void letEveryoneRead(const fs::path& file) {
    // Add keeps the bits already set: 0600 becomes 0604.
    fs::permissions(file, fs::perms::others_read, fs::perm_options::add);
}

#else

namespace {

std::vector<unsigned char> me() {
    HANDLE token = nullptr;
    ::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token);
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size);
    ::CloseHandle(token);
    const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
    auto* sid = static_cast<unsigned char*>(user->User.Sid);
    // Copies exactly GetLengthSid bytes, so the result stands alone once `buffer` is gone.
    return std::vector<unsigned char>(sid, sid + ::GetLengthSid(user->User.Sid));
}

struct Dacl {
    PACL acl = nullptr;
    PSECURITY_DESCRIPTOR sd = nullptr;
    explicit Dacl(const fs::path& file) {
        if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT, DACL_SECURITY_INFORMATION,
                                    nullptr, nullptr, &acl, nullptr, &sd) != ERROR_SUCCESS)
            throw std::runtime_error("cannot read the access list");
    }
    ~Dacl() { ::LocalFree(sd); }
};

// SetFileSecurityW, not SetNamedSecurityInfoW: wine takes the access list from the first alone.
void setDacl(const fs::path& file, const std::wstring& sddl) {
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                nullptr))
        throw std::runtime_error("bad access list");
    const BOOL ok = ::SetFileSecurityW(file.c_str(), DACL_SECURITY_INFORMATION, sd);
    ::LocalFree(sd);
    if (!ok) throw std::runtime_error("cannot set the access list");
}

std::wstring mySidText() {
    auto sid = me();
    LPWSTR text = nullptr;
    ::ConvertSidToStringSidW(sid.data(), &text);
    std::wstring s = text;
    ::LocalFree(text);
    return s;
}

}  // namespace

bool onlyOwnerMayUse(const fs::path& file) {
    const Dacl d(file);
    // A file with no access list at all is open to everyone, so it cannot count as owner-only.
    if (!d.acl) return false;
    const auto sid = me();
    for (DWORD i = 0; i < d.acl->AceCount; ++i) {
        void* ace = nullptr;
        ::GetAce(d.acl, i, &ace);
        const auto* header = static_cast<ACE_HEADER*>(ace);
        // Only allow entries that apply to the file itself are weighed; deny entries and entries
        // only passed on to children are skipped.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE || (header->AceFlags & INHERIT_ONLY_ACE))
            continue;
        PSID who = &static_cast<ACCESS_ALLOWED_ACE*>(ace)->SidStart;
        // One allow entry for any other principal is enough to fail.
        if (!::EqualSid(who, const_cast<unsigned char*>(sid.data())) &&
            !::IsWellKnownSid(who, WinLocalSystemSid) &&
            !::IsWellKnownSid(who, WinBuiltinAdministratorsSid))
            return false;
    }
    // A list with no allow entries also passes.
    return true;
}

bool othersMayRead(const fs::path& file) { return !onlyOwnerMayUse(file); }

// "P" protects the list from inherited entries, leaving this user's full-access entry as the only
// one.
void makeOwnerOnly(const fs::path& file) { setDacl(file, L"D:P(A;;FA;;;" + mySidText() + L")"); }

void letEveryoneRead(const fs::path& file) {
    // Full access for this user plus read for Everyone (WD); without "P", entries inherited from
    // the parent may still apply.
    setDacl(file, L"D:(A;;FA;;;" + mySidText() + L")(A;;FR;;;WD)");
}

#endif

}  // namespace tw::test
