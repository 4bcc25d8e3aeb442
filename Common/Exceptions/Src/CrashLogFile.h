#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <string>

namespace velmora
{

// The calls opening the crash log makes, each as thin as the call it stands
// for and failing the same way, so that a test can answer as Windows where
// Wine answers otherwise (a junction opened on itself, another account's
// folder); the program uses it as it is.
class CrashLogCalls
{
public:
    virtual ~CrashLogCalls() = default;

    // CreateFileW; INVALID_HANDLE_VALUE on failure.
    virtual HANDLE Open(const std::wstring& path, DWORD access, DWORD share, DWORD disposition,
                        DWORD flags);
    // GetFileInformationByHandleEx.
    virtual bool QueryInformation(HANDLE entry, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size);
    // The final path of what entry is open on; empty when it cannot be had.
    virtual std::wstring FinalPathOf(HANDLE entry);
    // Whether the folder open as folder belongs to an account the log may be
    // written for: this user, SYSTEM or the Administrators.
    virtual bool OwnerTrusted(HANDLE folder);
};

// The decision of OwnerTrusted from the owner's SID.
bool TrustedOwner(PSID owner);

// The crash log in directory, the shared maker's folder, opened (created when
// missing) for appending: read access for its lock, append access without
// write access, shared for reading and writing. Refused when the folder or
// the log is a link or junction (told from its opened handle: its reparse
// attribute, and its final path, where Wine hides a link), or the folder
// belongs to another account that calls.OwnerTrusted refuses: any account may
// create that folder or a file in it first, and this user's line must not land
// where another account points. No handle when refused or not opened. The
// folder is held open without delete sharing while the log is opened, so it
// cannot be swapped meanwhile.
UniqueHandle OpenCrashLog(const std::string& directory, CrashLogCalls& calls);
UniqueHandle OpenCrashLog(const std::string& directory);

} // namespace velmora
