#include "Exceptions/Src/CrashLogFile.h"

#include "Utils/Src/PathNames.h"
#include "Utils/Src/ScopedHandles.h"

#include <aclapi.h>

#include <vector>

namespace velmora
{

namespace
{

constexpr char kCrashLogFile[] = "CrashLog.txt";
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The kind of entry looked for.
enum class Expected
{
    File,
    Folder,
};

// The entry is itself, where it was named: no reparse point, of the kind
// wanted, a file with no other name (a hard link planted at the log's name
// would have this user append to whatever file it also names), and (Wine
// reports no reparse point for a Unix link) at the final path its folder
// and its name make. Letter case aside, as Windows compares names: the
// folder or the log may have been made as "velmora" or "crashlog.txt", and
// the final path reports the case on disk; a link resolves to a path that
// differs in more than case.
bool IsItself(CrashLogCalls& calls, HANDLE entry, Expected expected,
              const std::wstring& expectedPath)
{
    const bool folder = expected == Expected::Folder;
    FILE_ATTRIBUTE_TAG_INFO tag = {};
    if (!calls.QueryInformation(entry, FileAttributeTagInfo, &tag, sizeof(tag)) ||
        (tag.FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) != 0 ||
        ((tag.FileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) != folder)
    {
        return false;
    }
    FILE_STANDARD_INFO standard = {};
    if (!folder && (!calls.QueryInformation(entry, FileStandardInfo, &standard, sizeof(standard)) ||
                    standard.NumberOfLinks != 1))
    {
        return false;
    }
    const std::wstring found = calls.FinalPathOf(entry);
    return !found.empty() && SameNameIgnoringCase(found, expectedPath);
}

bool WellKnown(PSID owner, WELL_KNOWN_SID_TYPE type)
{
    BYTE sid[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof(sid);
    return CreateWellKnownSid(type, nullptr, sid, &size) && EqualSid(owner, sid);
}

bool IsThisUser(PSID owner)
{
    HANDLE opened = nullptr;
    if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &opened))
    {
        return false;
    }
    UniqueHandle token(opened);
    DWORD size = 0;
    GetTokenInformation(token.Get(), TokenUser, nullptr, 0, &size);
    std::vector<BYTE> buffer(size);
    return size != 0 && GetTokenInformation(token.Get(), TokenUser, buffer.data(), size, &size) &&
           EqualSid(owner, reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid);
}

// Whether every account may read the entry by its access list, as Windows
// walks it: the entries in order, each right decided by the first entry that
// names it for the asker. Every account reads once entries for Everyone allow
// reading before any entry, for anyone, denies it. Entries only for what the
// folder's children inherit do not apply to the folder itself.
bool EveryAccountReads(PACL dacl)
{
    constexpr ACCESS_MASK kRead = FILE_READ_DATA;
    if (dacl == nullptr)
    {
        return true;
    }
    BYTE everyone[SECURITY_MAX_SID_SIZE] = {};
    DWORD size = sizeof(everyone);
    if (!CreateWellKnownSid(WinWorldSid, nullptr, everyone, &size))
    {
        return false;
    }
    GENERIC_MAPPING mapping = {FILE_GENERIC_READ, FILE_GENERIC_WRITE, FILE_GENERIC_EXECUTE,
                               FILE_ALL_ACCESS};
    ACCESS_MASK granted = 0;
    for (DWORD index = 0; index < dacl->AceCount && (granted & kRead) != kRead; ++index)
    {
        void* ace = nullptr;
        if (!GetAce(dacl, index, &ace))
        {
            return false;
        }
        const auto* header = static_cast<const ACE_HEADER*>(ace);
        // A deny of any kind counts, whatever it names and on whatever
        // condition: a condition may hold for someone. Only a plain allow
        // for every account grants.
        const bool denies = header->AceType == ACCESS_DENIED_ACE_TYPE ||
                            header->AceType == ACCESS_DENIED_CALLBACK_ACE_TYPE ||
                            header->AceType == ACCESS_DENIED_OBJECT_ACE_TYPE ||
                            header->AceType == ACCESS_DENIED_CALLBACK_OBJECT_ACE_TYPE;
        if ((header->AceFlags & INHERIT_ONLY_ACE) != 0 ||
            (header->AceType != ACCESS_ALLOWED_ACE_TYPE && !denies))
        {
            continue;
        }
        // Every kind of entry has its mask right after its header.
        auto* entry = static_cast<ACCESS_ALLOWED_ACE*>(ace);
        ACCESS_MASK mask = entry->Mask;
        MapGenericMask(&mask, &mapping);
        if (denies)
        {
            if ((mask & kRead & ~granted) != 0)
            {
                return false;
            }
        }
        else if (EqualSid(&entry->SidStart, everyone))
        {
            granted |= mask;
        }
    }
    return (granted & kRead) == kRead;
}

} // namespace

bool SafeToShare(PSECURITY_DESCRIPTOR security)
{
    PSID owner = nullptr;
    BOOL ownerDefaulted = FALSE;
    BOOL present = FALSE;
    PACL dacl = nullptr;
    BOOL daclDefaulted = FALSE;
    if (security == nullptr || !GetSecurityDescriptorOwner(security, &owner, &ownerDefaulted) ||
        !GetSecurityDescriptorDacl(security, &present, &dacl, &daclDefaulted))
    {
        return false;
    }
    return TrustedOwner(owner) || EveryAccountReads(present ? dacl : nullptr);
}

bool TrustedOwner(PSID owner)
{
    return owner != nullptr && IsValidSid(owner) &&
           (IsThisUser(owner) || WellKnown(owner, WinLocalSystemSid) ||
            WellKnown(owner, WinBuiltinAdministratorsSid));
}

HANDLE CrashLogCalls::Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                           DWORD flags)
{
    return CreateFileW(path.c_str(), access, share, nullptr, disposition, flags, nullptr);
}

bool CrashLogCalls::QueryInformation(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS kind,
                                     void* information, DWORD size)
{
    return GetFileInformationByHandleEx(entry, kind, information, size) != FALSE;
}

std::wstring CrashLogCalls::FinalPathOf(HANDLE entry)
{
    return velmora::FinalPathOf(entry);
}

UniqueLocalMemory CrashLogCalls::SecurityOf(HANDLE entry)
{
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(entry, SE_FILE_OBJECT,
                        OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    {
        return UniqueLocalMemory();
    }
    return UniqueLocalMemory(descriptor);
}

UniqueHandle OpenCrashLog(const std::string& directory)
{
    CrashLogCalls calls;
    return OpenCrashLog(directory, calls);
}

UniqueHandle OpenCrashLog(const std::string& directory, CrashLogCalls& calls)
{
    // The folder above is not ours: a link on the way there is followed.
    std::wstring above;
    std::wstring name;
    if (directory.empty() || directory.back() == '\\' ||
        !SplitPath(WidenWithCodePage(directory), above, name))
    {
        return UniqueHandle();
    }
    UniqueHandle holder(calls.Open(above, FILE_READ_ATTRIBUTES, kShareAll, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS));
    std::wstring holderPath = holder.Valid() ? calls.FinalPathOf(holder.Get()) : L"";
    if (holderPath.empty())
    {
        return UniqueHandle();
    }
    if (holderPath.back() != L'\\')
    {
        holderPath += L'\\';
    }
    const std::wstring folderPath = holderPath + name;
    // Held without delete sharing: it cannot be renamed or replaced by a
    // junction while the log is opened through its path.
    const std::wstring directoryPath = WidenWithCodePage(directory);
    UniqueHandle folder(calls.Open(directoryPath, FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!folder.Valid() || !IsItself(calls, folder.Get(), Expected::Folder, folderPath) ||
        !SafeToShare(calls.SecurityOf(folder.Get()).get()))
    {
        return UniqueHandle();
    }
    // Read access is there for the lock: Windows grants LockFileEx only to a
    // handle with read or write access, and this one has no write access.
    // Wine locks without looking, so only a test that reads the access
    // granted sees it. Append access alone writes at the end as it stands at
    // that moment, never over another line.
    const std::wstring logName = WidenWithCodePage(kCrashLogFile);
    const std::wstring logPath = directoryPath + L"\\" + logName;
    // An existing log is opened as it is; a missing one is created only as
    // new, which fails on any name standing there, a dangling link included
    // (opened to create, Wine would follow it and create its target). A log
    // made between the two is opened once more.
    const auto openAs = [&](DWORD disposition)
    {
        return UniqueHandle(calls.Open(logPath,
                                       FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES |
                                           READ_CONTROL | SYNCHRONIZE,
                                       FILE_SHARE_READ | FILE_SHARE_WRITE, disposition,
                                       FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    };
    UniqueHandle log = openAs(OPEN_EXISTING);
    if (!log.Valid() && GetLastError() == ERROR_FILE_NOT_FOUND)
    {
        log = openAs(CREATE_NEW);
        if (!log.Valid() && GetLastError() == ERROR_FILE_EXISTS)
        {
            log = openAs(OPEN_EXISTING);
        }
    }
    if (!log.Valid() ||
        !IsItself(calls, log.Get(), Expected::File,
                  calls.FinalPathOf(folder.Get()) + L"\\" + logName) ||
        !SafeToShare(calls.SecurityOf(log.Get()).get()))
    {
        return UniqueHandle();
    }
    return log;
}

} // namespace velmora
