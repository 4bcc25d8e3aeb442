#pragma once

#include <windows.h>

#include <string>

namespace velmora
{

// The file-system calls the removal makes, each as thin as the Win32 call it
// stands for and failing the same way (the failure value, with the reason in
// GetLastError). They go through this one class so that a test can make any
// one of them fail, or end the process there, and see what the removal
// leaves; the program uses it as it is.
class FileSystemCalls
{
public:
    virtual ~FileSystemCalls() = default;

    // GetFileAttributesW: INVALID_FILE_ATTRIBUTES on failure.
    virtual DWORD Attributes(const std::wstring& path);
    // FindFirstFileExW over pattern: INVALID_HANDLE_VALUE on failure.
    virtual HANDLE FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& entry);
    // FindNextFileW: false with ERROR_NO_MORE_FILES at the end.
    virtual bool FindNext(HANDLE find, WIN32_FIND_DATAW& entry);
    // CreateFileW of an existing entry, shared for everything; flags are
    // FILE_FLAG_* values. INVALID_HANDLE_VALUE on failure.
    virtual HANDLE Open(const std::wstring& path, DWORD access, DWORD flags);
    // GetFileInformationByHandleEx.
    virtual bool QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                  DWORD size);
    // SetFileInformationByHandle.
    virtual bool SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                DWORD size);
    // DeleteFileW.
    virtual bool DeleteName(const std::wstring& path);
    // RemoveDirectoryW.
    virtual bool RemoveFolder(const std::wstring& path);
};

} // namespace velmora
