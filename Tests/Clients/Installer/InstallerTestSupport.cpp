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

namespace
{

bool LinksPresent(const wchar_t* name, bool all)
{
    const auto links = LinkFiles(name);
    const bool desktop = FileExists(links[0]);
    const bool menu = FileExists(links[1]);
    return all ? desktop && menu : desktop || menu;
}

} // namespace

bool LayOutSweepInstallation(const std::wstring& base, const std::wstring& previous,
                             const std::wstring& document, const std::wstring& uninstallerSource)
{
    for (const std::wstring& folder :
         {base, base + L"\\cache", base + L"\\cache\\deep", previous, previous + L"\\data"})
    {
        if (!CreateDirectoryW(folder.c_str(), nullptr))
        {
            return false;
        }
    }
    struct File
    {
        std::wstring path;
        DWORD attributes;
    };
    const File files[] = {
        {base + L"\\HalcyneClient.exe", FILE_ATTRIBUTE_NORMAL},
        {base + L"\\settings.ini", FILE_ATTRIBUTE_READONLY},
        {base + L"\\cache\\index", FILE_ATTRIBUTE_HIDDEN},
        {base + L"\\cache\\deep\\blob.bin", FILE_ATTRIBUTE_NORMAL},
        {previous + L"\\HalcyneClient.exe", FILE_ATTRIBUTE_NORMAL},
        {previous + L"\\data\\old.bin", FILE_ATTRIBUTE_READONLY},
    };
    for (const File& file : files)
    {
        if (!testing_support::WriteWholeFile(file.path, "installed") ||
            !SetFileAttributesW(file.path.c_str(), file.attributes))
        {
            return false;
        }
    }
    return CopyFileW(uninstallerSource.c_str(), (base + L"\\uninstall.exe").c_str(), TRUE) &&
           CreateHardLinkW((base + L"\\cache\\thesis.docx").c_str(), document.c_str(), nullptr);
}

RunState StateOf(const std::wstring& base, const std::wstring& previous)
{
    const bool entry = KeyExists(HKEY_CURRENT_USER, kEntryKey);
    const bool scheme = KeyExists(HKEY_CURRENT_USER, kSchemeKey);
    if (!entry && !scheme && !LinksPresent(L"Velmora Halcyne", false) && !FileExists(previous) &&
        (!FileExists(base) || testing_support::IsEmptyFolder(base)))
    {
        return RunState::Finished;
    }
    if (entry && scheme && LinksPresent(L"Velmora Halcyne", true) &&
        FileExists(base + L"\\uninstall.exe"))
    {
        return RunState::Resumable;
    }
    return RunState::Broken;
}

const char* NameOf(RunState state)
{
    switch (state)
    {
    case RunState::Finished:
        return "finished";
    case RunState::Resumable:
        return "resumable";
    case RunState::Broken:
        break;
    }
    return "broken";
}

std::string Describe(const std::wstring& base, const std::wstring& previous)
{
    std::string text;
    auto add = [&text](const char* what, bool present)
    { text += std::string(what) + (present ? ": present; " : ": gone; "); };
    add("base folder", FileExists(base));
    add("uninstall.exe", FileExists(base + L"\\uninstall.exe"));
    add("earlier folder", FileExists(previous));
    add("entry", KeyExists(HKEY_CURRENT_USER, kEntryKey));
    add("scheme", KeyExists(HKEY_CURRENT_USER, kSchemeKey));
    add("links", LinksPresent(L"Velmora Halcyne", false));
    return text;
}

FileSnapshot SnapshotOf(const std::wstring& path)
{
    return {testing_support::ReadWholeFile(path), GetFileAttributesW(path.c_str())};
}

namespace
{

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

RecordWindow WindowOf(const std::vector<std::wstring>& paths, const std::wstring& baseName)
{
    RecordWindow window;
    size_t uninstaller = 0;
    for (size_t call = 1; call <= paths.size(); ++call)
    {
        if (EndsWith(paths[call - 1], baseName + L"\\uninstall.exe"))
        {
            uninstaller = call;
        }
    }
    // The last call naming uninstall.exe deletes it, or opens the handle the
    // next calls delete it through: the stretch starts right after it.
    window.first = uninstaller + 1;
    for (size_t call = window.first; call <= paths.size(); ++call)
    {
        if (EndsWith(paths[call - 1], baseName))
        {
            window.last = call - 1;
            break;
        }
    }
    return window;
}

std::vector<size_t> SharedAttributeWindow(const std::vector<std::wstring>& calls)
{
    // Clear, delete, put back: the end at the second or third of them (before
    // it runs) finds the bit cleared.
    const std::wstring basic = L"set:" + std::to_wstring(FileBasicInfo);
    const std::wstring disposition = L"set:" + std::to_wstring(FileDispositionInfo);
    std::vector<size_t> window;
    for (size_t index = 0; index + 2 < calls.size(); ++index)
    {
        if (calls[index] == basic && calls[index + 1] == disposition && calls[index + 2] == basic)
        {
            window.push_back(index + 2); // 1-based: the call after the clearing
            window.push_back(index + 3);
        }
    }
    return window;
}

} // namespace installer_testing
