/*
 * Lays out installations and their registry and shell records on the real machine, and reads back
 * which of them remain. It classifies what a removal run left, snapshots folder trees to compare
 * before and after, and finds, in a recorded list of file-system calls, the stretches where a
 * stopped run leaves particular states. InstallPaths resolves the shortcut paths once,
 * InstallState::Of reads every fact through it, Decide turns the facts into a RunState, and
 * Describe spells them out for failure messages. WindowOf, InstallFolderCallsIn and
 * SharedAttributeWindow all number calls from 1 over the same CallRecord list, so 0 can mean
 * "none".
 */
#include "InstallerTestSupport.h"

#include "Src/FileInformation.h"

#include <shlobj.h>
#include <winternl.h>

#include <algorithm>
#include <cstdio>

// Declared by hand because only the native call takes a counted name. That lets a key name hold a
// NUL, which the Reg functions' NUL-terminated strings cannot carry.
extern "C" NTSTATUS NTAPI NtCreateKey(PHANDLE key, ACCESS_MASK access,
                                      POBJECT_ATTRIBUTES attributes, ULONG titleIndex,
                                      PUNICODE_STRING keyClass, ULONG options, PULONG disposition);

namespace installer_testing
{

std::vector<std::wstring> LinkFiles(const std::wstring& name)
{
    std::vector<std::wstring> files;
    // Desktop first, then the Start menu programs folder; callers rely on indices 0 and 1 in that
    // order. TRUE asks the shell to create the folder if it is missing.
    for (int csidl : {CSIDL_DESKTOPDIRECTORY, CSIDL_PROGRAMS})
    {
        wchar_t folder[MAX_PATH] = {};
        SHGetSpecialFolderPathW(nullptr, folder, csidl, TRUE);
        files.push_back(std::wstring(folder) + L"\\" + name + L".lnk");
    }
    return files;
}

bool CreateKeyWithNul(HKEY hive, const std::string& keyName, const std::wstring& name)
{
    velmora::UniqueRegistryKey parent;
    if (RegCreateKeyExA(hive, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                        parent.Receive(), nullptr) != ERROR_SUCCESS)
    {
        return false;
    }
    // The length is counted in bytes, not characters, and leaves out any terminator, so an
    // embedded NUL stays part of the name; a 5-character name gives 10.
    const auto bytes = static_cast<USHORT>(name.size() * sizeof(wchar_t));
    UNICODE_STRING counted = {bytes, bytes, const_cast<wchar_t*>(name.data())};
    OBJECT_ATTRIBUTES attributes = {};
    // The name is resolved relative to the parent handle, which stays open until parent goes out
    // of scope after NtCreateKey returns.
    InitializeObjectAttributes(&attributes, &counted, OBJ_CASE_INSENSITIVE, parent.Get(), nullptr);
    HANDLE key = nullptr;
    // A negative NTSTATUS is an error, while success and informational codes are zero or above.
    if (NtCreateKey(&key, KEY_ALL_ACCESS, &attributes, 0, nullptr, 0, nullptr) < 0)
    {
        return false;
    }
    CloseHandle(key);
    return true;
}

void TouchFile(const std::wstring& path)
{
    // CREATE_ALWAYS makes the file, or truncates an existing one, to zero bytes; the handle is
    // closed at once.
    CloseHandle(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr));
}

void RemoveAllRecords()
{
    // Deletes the current and earlier uninstall entries and the scheme, then both names'
    // shortcuts. Every result is ignored, so items already absent are not an error.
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

std::wstring SweepFolderLink(const std::wstring& base)
{
    return base + L"\\plugins";
}

bool LayOutSweepInstallation(const std::wstring& base, const std::wstring& previous,
                             const std::wstring& document, const std::wstring& uninstallerSource,
                             const std::wstring& folderLinkTarget)
{
    // Parents come before children because CreateDirectoryW makes only one level. An existing
    // folder fails the layout, so base and previous must not exist yet.
    for (const std::wstring& folder : {base, base + L"\\cache", base + L"\\cache\\deep",
                                       SweepReadOnlyFolder(base), previous, previous + L"\\data"})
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
    // Attributes are set only after each file is written, since a read-only file could not be
    // written. The locked folder's file also goes in before that folder is made read-only below.
    const File files[] = {
        {base + L"\\HalcyneClient.exe", FILE_ATTRIBUTE_NORMAL},
        {base + L"\\settings.ini", FILE_ATTRIBUTE_READONLY},
        {base + L"\\cache\\index", FILE_ATTRIBUTE_HIDDEN},
        {base + L"\\cache\\deep\\blob.bin", FILE_ATTRIBUTE_NORMAL},
        {base + L"\\locked\\policy.dat", FILE_ATTRIBUTE_NORMAL},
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
    const std::wstring uninstaller = base + L"\\uninstall.exe";
    // TRUE makes the copy fail if uninstall.exe already exists. The hard link gives the outside
    // document a second name in the cache, which the removal must take without losing the
    // document.
    if (!CopyFileW(uninstallerSource.c_str(), uninstaller.c_str(), TRUE) ||
        !SetFileAttributesW(uninstaller.c_str(), FILE_ATTRIBUTE_READONLY) ||
        !SetFileAttributesW(SweepReadOnlyFolder(base).c_str(), FILE_ATTRIBUTE_READONLY) ||
        !CreateHardLinkW((base + L"\\cache\\thesis.docx").c_str(), document.c_str(), nullptr))
    {
        return false;
    }
    // The earlier version's records, which the removal takes too.
    const std::vector<std::wstring> current = LinkFiles(L"Velmora Halcyne");
    // Copies the current shortcuts under the earlier name, so the current shortcuts must already
    // exist. Equal indices pair desktop with desktop and menu with menu.
    const std::vector<std::wstring> earlier = LinkFiles(L"Halcyne Client");
    for (size_t index = 0; index < current.size(); ++index)
    {
        if (!CopyFileW(current[index].c_str(), earlier[index].c_str(), FALSE))
        {
            return false;
        }
    }
    WriteString(HKEY_CURRENT_USER, kEarlierEntryKey, "DisplayName", "Halcyne Client");
    // An empty target means no folder link is made; otherwise the layout's result rests on
    // creating that link.
    return folderLinkTarget.empty() ||
           testing_support::MakeUnixLink(SweepFolderLink(base), folderLinkTarget);
}

// Both names' shortcut paths are asked of the shell once here, so that repeated InstallState reads
// reuse them.
InstallPaths::InstallPaths(std::wstring base, std::wstring previous)
    : base(std::move(base)), previous(std::move(previous)), links(LinkFiles(L"Velmora Halcyne")),
      earlierLinks(LinkFiles(L"Halcyne Client"))
{
}

InstallState InstallState::Of(const InstallPaths& paths)
{
    InstallState state;
    state.baseFolder = FileExists(paths.base);
    // Emptiness is looked at only when the folder exists, so a missing folder never counts as
    // empty.
    state.baseFolderEmpty = state.baseFolder && testing_support::IsEmptyFolder(paths.base);
    state.uninstaller = FileExists(paths.base + L"\\uninstall.exe");
    if (state.uninstaller)
    {
        // Alone: the one name there besides . and ..
        size_t names = 0;
        WIN32_FIND_DATAW found;
        testing_support::UniqueFindHandle find(
            FindFirstFileW((paths.base + L"\\*").c_str(), &found));
        // Counts every name other than . and ..; an invalid find handle leaves the count at 0, so
        // uninstallerAlone stays false.
        for (bool more = find.Valid(); more; more = FindNextFileW(find.Get(), &found) != FALSE)
        {
            names +=
                std::wstring(found.cFileName) != L"." && std::wstring(found.cFileName) != L"..";
        }
        state.uninstallerAlone = names == 1;
    }
    state.earlierFolder = FileExists(paths.previous);
    state.entry = KeyExists(HKEY_CURRENT_USER, kEntryKey);
    state.earlierEntry = KeyExists(HKEY_CURRENT_USER, kEarlierEntryKey);
    state.scheme = KeyExists(HKEY_CURRENT_USER, kSchemeKey);
    // links[0] is the desktop and links[1] the menu, in the order LinkFiles gives them.
    state.desktopLink = FileExists(paths.links[0]);
    state.menuLink = FileExists(paths.links[1]);
    state.earlierDesktopLink = FileExists(paths.earlierLinks[0]);
    state.earlierMenuLink = FileExists(paths.earlierLinks[1]);
    return state;
}

RunState InstallState::Decide() const
{
    // The earlier version's records count only toward Finished. For example, a base folder holding
    // just uninstall.exe with no record gives Finished; entry plus uninstall.exe with the scheme
    // gone gives Restartable; an entry without uninstall.exe gives Broken.
    const bool anyRecord = entry || earlierEntry || scheme || desktopLink || menuLink ||
                           earlierDesktopLink || earlierMenuLink;
    // The base folder may stay emptied, or holding uninstall.exe alone
    // where the run was ended between the entry's deletion and the file's.
    if (!anyRecord && !earlierFolder && (!baseFolder || baseFolderEmpty || uninstallerAlone))
    {
        return RunState::Finished;
    }
    if (entry && uninstaller)
    {
        // Resumable needs the current scheme and both current links; the earlier version's records
        // play no part here.
        return scheme && desktopLink && menuLink ? RunState::Resumable : RunState::Restartable;
    }
    return RunState::Broken;
}

std::string InstallState::Describe() const
{
    std::string text = std::string(NameOf(Decide())) + ": ";
    auto add = [&text](const char* what, bool present)
    { text += std::string(what) + (present ? " present; " : " gone; "); };
    // The base-folder phrase is picked in the same order the facts are checked: gone, then empty,
    // then uninstall.exe alone, then merely present.
    text += !baseFolder        ? "base folder gone; "
            : baseFolderEmpty  ? "base folder present, empty; "
            : uninstallerAlone ? "base folder present, holding uninstall.exe alone; "
                               : "base folder present; ";
    add("uninstall.exe", uninstaller);
    add("earlier folder", earlierFolder);
    add("entry", entry);
    add("earlier entry", earlierEntry);
    add("scheme", scheme);
    add("desktop link", desktopLink);
    add("menu link", menuLink);
    add("earlier desktop link", earlierDesktopLink);
    add("earlier menu link", earlierMenuLink);
    return text;
}

const char* NameOf(RunState state)
{
    // Broken falls through to the shared return, so any value outside the four named states also
    // reads "broken".
    switch (state)
    {
    case RunState::Finished:
        return "finished";
    case RunState::Resumable:
        return "resumable";
    case RunState::Restartable:
        return "restartable";
    case RunState::Broken:
        break;
    }
    return "broken";
}

FileSnapshot SnapshotOf(const std::wstring& path)
{
    // A missing file has INVALID_FILE_ATTRIBUTES, so it compares unequal to any file that exists.
    return {testing_support::ReadWholeFile(path), GetFileAttributesW(path.c_str())};
}

namespace
{

// Recursive walk whose keys are paths relative to the starting folder: top-level entries read
// \name and nested ones \dir\name. Skip applies only at the top, since the recursive calls pass an
// empty list.
void AddTree(const std::wstring& folder, const std::wstring& relative,
             const std::vector<std::wstring>& skip, TreeSnapshot& tree)
{
    WIN32_FIND_DATAW entry;
    testing_support::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    // A missing or unreadable folder adds nothing to the tree.
    if (!find.Valid())
    {
        return;
    }
    do
    {
        const std::wstring name = entry.cFileName;
        if (name == L"." || name == L".." ||
            std::find(skip.begin(), skip.end(), name) != skip.end())
        {
            continue;
        }
        const std::wstring path = folder + L"\\" + name;
        const std::wstring key = relative + L"\\" + name;
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
        {
            tree[key] = SnapshotOf(path);
            continue;
        }
        // A folder records a fixed marker as its content plus its attributes, so only a change in
        // its attributes shows as a difference.
        tree[key] = FileSnapshot{"<folder>", entry.dwFileAttributes};
        // Reparse points are listed but never entered, so a link to a folder outside is not
        // walked.
        if ((entry.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
        {
            AddTree(path, key, {}, tree);
        }
    } while (FindNextFileW(find.Get(), &entry));
}

} // namespace

TreeSnapshot SnapshotOfTree(const std::wstring& folder, const std::vector<std::wstring>& skip)
{
    TreeSnapshot tree;
    AddTree(folder, L"", skip, tree);
    return tree;
}

std::string Differences(const TreeSnapshot& before, const TreeSnapshot& after)
{
    std::string text;
    // The first pass reports "gone" and "changed"; the second reports only keys absent before.
    // Each path therefore appears at most once in the text.
    for (const auto& [path, snapshot] : before)
    {
        const auto found = after.find(path);
        if (found == after.end())
        {
            text += "gone: " + testing_support::Narrow(path) + "; ";
        }
        else if (!(found->second == snapshot))
        {
            // 64 bytes hold the fixed text plus two 32-bit values in hex.
            char attributes[64];
            std::snprintf(attributes, sizeof(attributes), " (attributes 0x%lx to 0x%lx)",
                          snapshot.attributes, found->second.attributes);
            text += "changed: " + testing_support::Narrow(path) +
                    (snapshot.content != found->second.content ? " (content)" : "") + attributes +
                    "; ";
        }
    }
    for (const auto& entry : after)
    {
        if (before.count(entry.first) == 0)
        {
            text += "new: " + testing_support::Narrow(entry.first) + "; ";
        }
    }
    return text;
}

namespace
{

bool EndsWith(const std::wstring& text, const std::wstring& end)
{
    // Case-sensitive suffix test; a text shorter than the suffix never matches.
    return text.size() >= end.size() &&
           text.compare(text.size() - end.size(), end.size(), end) == 0;
}

} // namespace

RecordWindow WindowOf(const std::vector<CallRecord>& calls, const std::wstring& baseName)
{
    RecordWindow window;
    for (size_t call = 1; call <= calls.size(); ++call)
    {
        const CallRecord& record = calls[call - 1];
        // commitFirst is the first call that either SetsDisposition on a .lnk path or is any
        // RegDelete.
        if (window.commitFirst == 0 &&
            ((record.SetsDisposition() && EndsWith(record.path, L".lnk")) ||
             record.kind == CallRecord::Kind::RegDelete))
        {
            window.commitFirst = call;
        }
        // With no guard here, a later matching deletion overwrites an earlier one, so entry keeps
        // the last.
        if (record.kind == CallRecord::Kind::RegDelete &&
            EndsWith(record.path, L"\\Uninstall\\Velmora HalcyneClient"))
        {
            window.entry = call;
        }
        // Only the first uninstall.exe disposition after the entry counts. If the entry is never
        // deleted, uninstaller stays 0, and LeavesUninstaller then holds for no call.
        if (window.entry != 0 && window.uninstaller == 0 && record.SetsDisposition() &&
            EndsWith(record.path, baseName + L"\\uninstall.exe"))
        {
            window.uninstaller = call;
        }
    }
    return window;
}

std::string InstallFolderCallsIn(const std::vector<CallRecord>& calls, size_t first, size_t last,
                                 const std::wstring& installName)
{
    std::string found;
    // A first of 0 is read as 1 and last is clipped to the list size, so zero fields from WindowOf
    // give an empty or shorter list instead of reading past the end.
    for (size_t call = std::max<size_t>(first, 1); call <= last && call <= calls.size(); ++call)
    {
        if (calls[call - 1].path.find(installName) != std::wstring::npos)
        {
            found += std::to_string(call) + ": " + calls[call - 1].Text() + "\n";
        }
    }
    return found;
}

std::vector<size_t> SharedAttributeWindow(const std::vector<CallRecord>& calls)
{
    // Clear, delete, put back, through one handle: the end at the second or
    // third of them (before it runs) finds the bit cleared.
    using Kind = CallRecord::Kind;
    std::vector<size_t> window;
    // Written as index + 2 < size so that unsigned arithmetic never wraps; a list of fewer than
    // three calls yields nothing.
    for (size_t index = 0; index + 2 < calls.size(); ++index)
    {
        if (calls[index].Is(Kind::Set, FileBasicInfo) &&
            calls[index + 1].Is(Kind::Set, FileDispositionInfo) &&
            calls[index + 2].Is(Kind::Set, FileBasicInfo))
        {
            // For example, a pattern at indices 4, 5 and 6 adds 6 and 7: ending before call 6 or
            // before call 7 runs leaves the bit cleared.
            window.push_back(index + 2); // 1-based: the call after the clearing
            window.push_back(index + 3);
        }
    }
    return window;
}

std::string NamedInTheLog(const std::wstring& path)
{
    wchar_t temporary[MAX_PATH + 1] = {};
    // The returned length excludes the terminator but includes the trailing backslash.
    const DWORD length = GetTempPathW(MAX_PATH + 1, temporary);
    // length > 1 rules out a failed call that returns 0. The case-insensitive comparison covers
    // the whole prefix with its backslash, and substr(length - 1) keeps that backslash: with a
    // temporary folder of C:\T\, the path C:\T\x becomes %TEMP%\x.
    const bool inTemporary = length > 1 && path.size() >= length &&
                             CompareStringOrdinal(path.c_str(), static_cast<int>(length), temporary,
                                                  static_cast<int>(length), TRUE) == CSTR_EQUAL;
    return testing_support::Narrow(inTemporary ? L"%TEMP%" + path.substr(length - 1) : path);
}

} // namespace installer_testing
