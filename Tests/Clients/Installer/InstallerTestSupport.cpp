#include "InstallerTestSupport.h"

#include <shlobj.h>

namespace installer_testing
{

std::vector<std::wstring> LinkFiles(const std::wstring& name)
{
    std::vector<std::wstring> files;
    for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS})
    {
        wchar_t folder[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, folder, csidl, TRUE);
        files.push_back(std::wstring(folder) + L"\\" + name + L".lnk");
    }
    return files;
}

void TouchFile(const std::wstring& path)
{
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

void RemoveAllRecords()
{
    RegDeleteTreeA(HKEY_CURRENT_USER, kEntryKey);
    RegDeleteTreeA(HKEY_CURRENT_USER, kEarlierEntryKey);
    RegDeleteTreeA(HKEY_CURRENT_USER, kSchemeKey);
    for (const wchar_t* name : {L"Velmora Halcyne", L"Halcyne Client"})
    {
        for (const std::wstring& file : LinkFiles(name))
        {
            DeleteFileW(file.c_str());
        }
    }
}

} // namespace installer_testing
