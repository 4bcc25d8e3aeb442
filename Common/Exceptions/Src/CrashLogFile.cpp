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

// The entry is itself, where it was named: no reparse point, of the kind
// wanted, a file with no other name (a hard link planted at the log's name
// would have this user append to whatever file it also names), and (Wine
// reports no reparse point for a Unix link) at the final path its folder
// and its name make. Letter case aside, as Windows compares names: the
// folder or the log may have been made as "velmora" or "crashlog.txt", and
// the final path reports the case on disk; a link resolves to a path that
// differs in more than case.
bool IsItself(CrashLogCalls& calls, HANDLE entry, bool folder, const std::wstring& expectedPath)
{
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
    return !found.empty() &&
           CompareStringOrdinal(found.c_str(), static_cast<int>(found.size()), expectedPath.c_str(),
                                static_cast<int>(expectedPath.size()), TRUE) == CSTR_EQUAL;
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

} // namespace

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

bool CrashLogCalls::OwnerTrusted(HANDLE folder)
{
    PSID owner = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetSecurityInfo(folder, SE_FILE_OBJECT, OWNER_SECURITY_INFORMATION, &owner, nullptr,
                        nullptr, nullptr, &descriptor) != ERROR_SUCCESS)
    {
        return false;
    }
    const bool trusted = TrustedOwner(owner);
    LocalFree(descriptor);
    return trusted;
}

UniqueHandle OpenCrashLog(const std::string& directory)
{
    CrashLogCalls calls;
    return OpenCrashLog(directory, calls);
}

UniqueHandle OpenCrashLog(const std::string& directory, CrashLogCalls& calls)
{
    const size_t separator = directory.find_last_of('\\');
    if (separator == std::string::npos || separator + 1 >= directory.size())
    {
        return UniqueHandle();
    }
    // The folder above is not ours: a link on the way there is followed.
    std::wstring above = WidenWithCodePage(directory.substr(0, separator));
    if (!above.empty() && above.back() == L':')
    {
        above += L'\\';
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
    const std::wstring folderPath = holderPath + WidenWithCodePage(directory.substr(separator + 1));
    // Held without delete sharing: it cannot be renamed or replaced by a
    // junction while the log is opened through its path.
    const std::wstring directoryPath = WidenWithCodePage(directory);
    UniqueHandle folder(calls.Open(directoryPath, FILE_READ_ATTRIBUTES | READ_CONTROL,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_EXISTING,
                                   FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!folder.Valid() || !IsItself(calls, folder.Get(), true, folderPath) ||
        !calls.OwnerTrusted(folder.Get()))
    {
        return UniqueHandle();
    }
    // Read access is there for the lock: Windows grants LockFileEx only to a
    // handle with read or write access, and this one has no write access.
    // Wine locks without looking, so only a test that reads the access
    // granted sees it. Append access alone writes at the end as it stands at
    // that moment, never over another line.
    const std::wstring logName = WidenWithCodePage(kCrashLogFile);
    UniqueHandle log(
        calls.Open(directoryPath + L"\\" + logName,
                   FILE_READ_DATA | FILE_APPEND_DATA | FILE_READ_ATTRIBUTES | SYNCHRONIZE,
                   FILE_SHARE_READ | FILE_SHARE_WRITE, OPEN_ALWAYS,
                   FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT));
    if (!log.Valid() ||
        !IsItself(calls, log.Get(), false, calls.FinalPathOf(folder.Get()) + L"\\" + logName))
    {
        return UniqueHandle();
    }
    return log;
}

} // namespace velmora
