#include "Src/ShortcutFiles.h"

#include "Utils/Src/PathNames.h"

#include <shlobj.h>

#include <algorithm>

namespace velmora
{

namespace
{

// A folder named as Windows reads it where it is full but for its form:
// with forward slashes, or rooted on the current drive (the drive, not the
// current folder, decides). Empty for anything that depends on the current
// folder ("C:folder", "folder").
std::wstring FullAsWindowsReadsIt(std::wstring folder)
{
    std::replace(folder.begin(), folder.end(), L'/', L'\\');
    if (IsFullPath(folder) || folder.empty() || folder[0] != L'\\')
    {
        return IsFullPath(folder) ? folder : std::wstring();
    }
    const std::wstring full = FullPathName(folder);
    return IsFullPath(full) ? full : std::wstring();
}

// A folder whose shortcut is to be removed: where the shell will not name a
// folder that does not exist, its path all the same, so that the removal
// sees for itself that no shortcut is there. Empty when it has no full path:
// a relative one (the user's shell folders may hold any text) would name a
// file in whatever the current folder is.
std::wstring ShortcutFolder(int csidl)
{
    std::wstring folder = ShellFolder(csidl);
    if (folder.empty())
    {
        wchar_t unverified[MAX_PATH] = {};
        if (SHGetFolderPathW(nullptr, csidl | CSIDL_FLAG_DONT_VERIFY, nullptr, SHGFP_TYPE_CURRENT,
                             unverified) == S_OK)
        {
            folder = unverified;
        }
    }
    return IsFullPath(folder) ? folder : FullAsWindowsReadsIt(folder);
}

} // namespace

std::wstring ShellFolder(int csidl)
{
    wchar_t folder[MAX_PATH] = {};
    if (!SHGetSpecialFolderPathW(nullptr, folder, csidl, FALSE))
    {
        return {};
    }
    return folder;
}

std::vector<ShortcutFile> ShortcutFiles()
{
    const std::wstring desktop = ShortcutFolder(CSIDL_DESKTOPDIRECTORY);
    const std::wstring programs = ShortcutFolder(CSIDL_PROGRAMS);
    std::vector<ShortcutFile> files;
    for (const wchar_t* name : {kShortcutName, kEarlierShortcutName})
    {
        const std::wstring linkFile = L"\\" + std::wstring(name) + L".lnk";
        files.push_back({desktop.empty() ? L"" : desktop + linkFile,
                         "Could not delete previous desktop client link"});
        files.push_back({programs.empty() ? L"" : programs + linkFile,
                         "Could not delete previous menu client link"});
    }
    return files;
}

} // namespace velmora
