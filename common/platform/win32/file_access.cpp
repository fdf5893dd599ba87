/*
 * Checks and sets Windows access lists for files that must stay private to their owner.
 * fileExposure reads a file's owner and DACL. It answers OwnerOnly only when every allow entry
 * that applies to the file names the owner, the process's user, LocalSystem, Administrators or
 * Owner Rights. createOwnerOnlyFolders and createNewFile build, from currentUserSid, a protected
 * SDDL descriptor that grants full access to the process's user alone. They apply it when creating
 * the folder or file, so it never has the inherited list.
 */
#include "common/platform/file_access.h"

#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <memory>
#include <vector>

#include "common/platform/win32/wide.h"

namespace tw::platform {

namespace {

// Win32 calls that allocate with LocalAlloc need LocalFree, which this deleter does.
struct LocalDeleter {
    void operator()(void* p) const { ::LocalFree(p); }
};

// The user this process runs as.
std::vector<unsigned char> currentUserSid() {
    HANDLE token = nullptr;
    if (!::OpenProcessToken(::GetCurrentProcess(), TOKEN_QUERY, &token)) return {};
    DWORD size = 0;
    ::GetTokenInformation(token, TokenUser, nullptr, 0, &size);
    std::vector<unsigned char> buffer(size);
    std::vector<unsigned char> sid;
    // If the size stays 0 or the second call fails, the SID comes back empty, which callers take
    // as failure.
    if (size && ::GetTokenInformation(token, TokenUser, buffer.data(), size, &size)) {
        const auto* user = reinterpret_cast<const TOKEN_USER*>(buffer.data());
        const DWORD length = ::GetLengthSid(user->User.Sid);
        // Copies the SID bytes, since the TOKEN_USER buffer is freed on return.
        sid.assign(static_cast<unsigned char*>(user->User.Sid),
                   static_cast<unsigned char*>(user->User.Sid) + length);
    }
    ::CloseHandle(token);
    return sid;
}

bool isWellKnown(PSID sid, WELL_KNOWN_SID_TYPE type) { return ::IsWellKnownSid(sid, type) != 0; }

}  // namespace

FileExposure fileExposure(const std::filesystem::path& file) {
    PSID owner = nullptr;
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetNamedSecurityInfoW(file.c_str(), SE_FILE_OBJECT,
                                OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &owner,
                                nullptr, &dacl, nullptr, &descriptor) != ERROR_SUCCESS)
        return FileExposure::Unknown;
    // owner and dacl point into the descriptor, so they stay valid only until this returns.
    std::unique_ptr<void, LocalDeleter> hold(descriptor);
    // No access list at all lets everyone in.
    if (!dacl) return FileExposure::OpenToOthers;
    std::vector<unsigned char> me = currentUserSid();
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        void* ace = nullptr;
        if (!::GetAce(dacl, i, &ace)) return FileExposure::Unknown;
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // Entries only handed down to files made inside a folder say nothing of this file;
        // denials only take access away.
        if (header->AceFlags & INHERIT_ONLY_ACE) continue;
        // Any other entry type, such as object or callback entries, is not read.
        if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) {
            if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
            return FileExposure::OpenToOthers;  // a kind we do not read: assume the worst
        }
        const auto* allowed = static_cast<const ACCESS_ALLOWED_ACE*>(ace);
        // An empty mask grants nothing.
        if (allowed->Mask == 0) continue;
        // The SID is stored inline, starting at SidStart.
        PSID sid = const_cast<DWORD*>(&allowed->SidStart);
        const bool trusted = (owner && ::EqualSid(sid, owner)) ||
                             (!me.empty() && ::EqualSid(sid, me.data())) ||
                             isWellKnown(sid, WinLocalSystemSid) ||
                             isWellKnown(sid, WinBuiltinAdministratorsSid) ||
                             isWellKnown(sid, WinCreatorOwnerRightsSid);
        // An allow entry for anyone else, such as Everyone or Users, makes the file open to
        // others.
        if (!trusted) return FileExposure::OpenToOthers;
    }
    // Also reached for a DACL with no entries, which lets no one in.
    return FileExposure::OwnerOnly;
}

const char* ownerOnlyAdvice() { return "let only its owner read it"; }

namespace {

// An access list of this user alone, nothing handed down from the folder above.
std::unique_ptr<void, LocalDeleter> ownerOnlyDescriptor() {
    std::vector<unsigned char> me = currentUserSid();
    LPWSTR text = nullptr;
    if (me.empty() || !::ConvertSidToStringSidW(me.data(), &text)) return nullptr;
    // "P" protects the list from inheritance, "A" allows, "OICI" passes the entry down to files
    // and folders created inside, and "FA" is full file access.
    const std::wstring sddl = L"D:P(A;OICI;FA;;;" + std::wstring(text) + L")";
    ::LocalFree(text);
    PSECURITY_DESCRIPTOR sd = nullptr;
    if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1, &sd,
                                                                 nullptr))
        return nullptr;
    return std::unique_ptr<void, LocalDeleter>(sd);
}

}  // namespace

bool createOwnerOnlyFolders(const std::filesystem::path& dir) {
    std::error_code ec;
    // An existing folder counts as done; its access list is left as it is.
    if (std::filesystem::is_directory(dir, ec)) return true;
    const std::filesystem::path parent = dir.parent_path();
    // Missing ancestors are made first, each owner-only; a root's parent is itself, which ends the
    // recursion.
    if (!parent.empty() && parent != dir && !createOwnerOnlyFolders(parent)) return false;
    const auto sd = ownerOnlyDescriptor();
    if (!sd) return false;
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    attributes.lpSecurityDescriptor = sd.get();
    if (::CreateDirectoryW(dir.c_str(), &attributes)) return true;
    // Made by someone else in the meantime: accepted if it is a directory now, with whatever list
    // it has.
    return ::GetLastError() == ERROR_ALREADY_EXISTS && std::filesystem::is_directory(dir, ec);
}

NewFile createNewFile(const std::filesystem::path& file, std::string_view bytes, bool ownerOnly) {
    SECURITY_ATTRIBUTES attributes{};
    attributes.nLength = sizeof attributes;
    std::unique_ptr<void, LocalDeleter> descriptor;
    if (ownerOnly) {
        // One entry, full access for this user, and none handed down from the folder.
        std::vector<unsigned char> me = currentUserSid();
        LPWSTR text = nullptr;
        if (me.empty() || !::ConvertSidToStringSidW(me.data(), &text)) return NewFile::CannotCreate;
        // No "OICI" here: a file hands nothing down.
        const std::wstring sddl = L"D:P(A;;FA;;;" + std::wstring(text) + L")";
        ::LocalFree(text);
        PSECURITY_DESCRIPTOR sd = nullptr;
        if (!::ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl.c_str(), SDDL_REVISION_1,
                                                                     &sd, nullptr))
            return NewFile::CannotCreate;
        descriptor.reset(sd);
        attributes.lpSecurityDescriptor = sd;
    }
    // CREATE_NEW fails on an existing file, so nothing is overwritten; share mode 0 keeps others
    // out while writing.
    HANDLE h = ::CreateFileW(file.c_str(), GENERIC_WRITE, 0, ownerOnly ? &attributes : nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return NewFile::CannotCreate;
    bool ok = true;
    std::string_view rest = bytes;
    while (ok && !rest.empty()) {
        DWORD written = 0;
        ok = ::WriteFile(h, rest.data(), static_cast<DWORD>(rest.size()), &written, nullptr) &&
             written != 0;
        if (ok) rest.remove_prefix(written);
    }
    // A failed close counts as a failed write.
    if (!::CloseHandle(h)) ok = false;
    if (!ok) {
        ::DeleteFileW(file.c_str());
        return NewFile::CannotWrite;
    }
    return NewFile::Written;
}

}  // namespace tw::platform
