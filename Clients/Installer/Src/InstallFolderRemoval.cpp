#include "Src/InstallFolderRemoval.h"

#include "Utils/Src/ScopedHandles.h"
#include "Utils/Src/TextConversion.h"

#include <windows.h>

namespace velmora
{

namespace
{

constexpr wchar_t kUninstallerName[] = L"uninstall.exe";

bool IsDotEntry(const wchar_t* name)
{
    return name[0] == L'.' && (name[1] == L'\0' || (name[1] == L'.' && name[2] == L'\0'));
}

bool RemoveFile(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_READONLY)
    {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return DeleteFileW(path.c_str()) != 0;
}

// Empties a real directory, then removes it; a link is only unlinked.
bool RemoveDirectoryTree(const std::wstring& path, DWORD attributes, bool keepUninstallerLast);

bool RemoveEntry(const std::wstring& path, DWORD attributes)
{
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
    {
        return RemoveDirectoryTree(path, attributes, false);
    }
    return RemoveFile(path, attributes);
}

// Removes everything in a real directory, stopping at the first failure; with
// keepUninstallerLast its uninstall.exe goes after all the rest.
bool RemoveContents(const std::wstring& path, bool keepUninstallerLast)
{
    WIN32_FIND_DATAW entry;
    UniqueFindHandle find(FindFirstFileExW((path + L"\\*").c_str(), FindExInfoBasic, &entry,
                                           FindExSearchNameMatch, nullptr,
                                           FIND_FIRST_EX_LARGE_FETCH));
    if (!find.Valid())
    {
        return false;
    }
    DWORD uninstallerAttributes = INVALID_FILE_ATTRIBUTES;
    do
    {
        if (IsDotEntry(entry.cFileName))
        {
            continue;
        }
        if (keepUninstallerLast && lstrcmpiW(entry.cFileName, kUninstallerName) == 0 &&
            !(entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY))
        {
            uninstallerAttributes = entry.dwFileAttributes;
            continue;
        }
        if (!RemoveEntry(path + L"\\" + entry.cFileName, entry.dwFileAttributes))
        {
            return false;
        }
    } while (FindNextFileW(find.Get(), &entry));

    return uninstallerAttributes == INVALID_FILE_ATTRIBUTES ||
           RemoveFile(path + L"\\" + kUninstallerName, uninstallerAttributes);
}

bool RemoveDirectoryTree(const std::wstring& path, DWORD attributes, bool keepUninstallerLast)
{
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT)
    {
        // A junction or directory link: removing it leaves its target alone.
        return RemoveDirectoryW(path.c_str()) != 0;
    }
    if (attributes & FILE_ATTRIBUTE_READONLY)
    {
        SetFileAttributesW(path.c_str(), attributes & ~FILE_ATTRIBUTE_READONLY);
    }
    return RemoveContents(path, keepUninstallerLast) && RemoveDirectoryW(path.c_str()) != 0;
}

} // namespace

bool RemoveInstallFolder(const std::string& folderUtf8)
{
    std::wstring folder;
    if (!Utf8ToWide(folderUtf8, folder, 0))
    {
        return false;
    }
    const DWORD attributes = GetFileAttributesW(folder.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES || !(attributes & FILE_ATTRIBUTE_DIRECTORY))
    {
        return false;
    }
    return RemoveDirectoryTree(folder, attributes, true);
}

} // namespace velmora
