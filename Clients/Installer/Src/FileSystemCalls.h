#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// OpenChild's exactName.
constexpr bool kExactName = true;
constexpr bool kAnyCase = false;

// The file-system calls the removal makes, each as thin as the call it
// stands for and failing the same way (the failure value, with the Win32
// reason in GetLastError). They go through this one class so that a test can
// make any one of them fail, end the process there, change the file system
// just before it, or answer as a Windows version Wine is not; the program
// uses it as it is.
class FileSystemCalls
{
public:
    virtual ~FileSystemCalls() = default;

    // CreateFileW of an existing entry by its full path, shared for
    // everything; flags are FILE_FLAG_* values. INVALID_HANDLE_VALUE on
    // failure.
    virtual HANDLE Open(const std::wstring& path, DWORD access, DWORD flags);
    // NtCreateFile of an existing entry named relative to the folder handle
    // folder, shared for everything, for synchronous use; options are
    // FILE_* create options. exactName (kExactName) looks the name up with
    // its case as given, as a listing reported it; kAnyCase as Windows looks
    // names up. INVALID_HANDLE_VALUE on failure.
    virtual HANDLE OpenChild(HANDLE folder, const std::wstring& name, ACCESS_MASK access,
                             ULONG options, bool exactName);
    // GetFileInformationByHandleEx, listings of a folder included.
    virtual bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size);
    // SetFileInformationByHandle.
    virtual bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                DWORD size);
    // NtQueryObject's ObjectNameInformation: the name of what the handle is
    // open on, \??\C:\folder\name under Wine. false on failure.
    virtual bool QueryObjectName(HANDLE file, std::wstring& name);
};

} // namespace velmora
