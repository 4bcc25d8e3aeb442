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
    // GetSecurityInfo for the owner and the access list of what entry is
    // open on (READ_CONTROL); null on failure.
    virtual UniqueLocalMemory SecurityOf(HANDLE entry);
};

// Whether the owner is an account the log may be written for without more:
// this user, SYSTEM or the Administrators.
bool TrustedOwner(PSID owner);

// Whether this user's line may go into the folder or log with this security:
// its owner is trusted, or its access list lets every account read it. The
// log is there for every account's failures to be read, so the folder the
// machine's first user made serves the second as well; a folder or log another
// account made private to itself would collect this user's lines for that
// account alone, and is refused.
bool SafeToShare(PSECURITY_DESCRIPTOR security);

// The crash log in directory, the shared maker's folder, opened (created when
// missing) for appending: read access for its lock, append access without
// write access, shared for reading and writing. Refused when the folder or
// the log is a link or junction (told from its opened handle: its reparse
// attribute, and its final path, where Wine hides a link), or when the folder
// or an existing log is not SafeToShare: any account may create that folder or
// a file in it first, and this user's line must not land where another account
// points or reads alone. An existing log is opened as it is, a missing one
// created only as new, so nothing is ever created through a link planted at
// its name. No handle when refused or not opened. The folder is held open
// without delete sharing while the log is opened, so it cannot be swapped
// meanwhile.
UniqueHandle OpenCrashLog(const std::string& directory, CrashLogCalls& calls);
UniqueHandle OpenCrashLog(const std::string& directory);

} // namespace velmora
