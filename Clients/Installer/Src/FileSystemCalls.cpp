#include "Src/FileSystemCalls.h"

namespace velmora
{

DWORD FileSystemCalls::Attributes(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str());
}

HANDLE FileSystemCalls::FindFirst(const std::wstring& pattern, WIN32_FIND_DATAW& entry)
{
    // Without short names, fetched in large batches: the walk needs neither
    // more nor less.
    return FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch,
                            nullptr, FIND_FIRST_EX_LARGE_FETCH);
}

bool FileSystemCalls::FindNext(HANDLE find, WIN32_FIND_DATAW& entry)
{
    return FindNextFileW(find, &entry) != FALSE;
}

HANDLE FileSystemCalls::Open(const std::wstring& path, DWORD access, DWORD flags)
{
    constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    return CreateFileW(path.c_str(), access, kShareAll, nullptr, OPEN_EXISTING, flags, nullptr);
}

bool FileSystemCalls::QueryInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind,
                                       void* information, DWORD size)
{
    return GetFileInformationByHandleEx(file, kind, information, size) != FALSE;
}

bool FileSystemCalls::SetInformation(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                                     DWORD size)
{
    return SetFileInformationByHandle(file, kind, information, size) != FALSE;
}

bool FileSystemCalls::DeleteName(const std::wstring& path)
{
    return DeleteFileW(path.c_str()) != FALSE;
}

bool FileSystemCalls::RemoveFolder(const std::wstring& path)
{
    return RemoveDirectoryW(path.c_str()) != FALSE;
}

} // namespace velmora
