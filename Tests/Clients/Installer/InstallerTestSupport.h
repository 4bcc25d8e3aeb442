#pragma once

#include "CallRecord.h"
#include "Src/ClientInstallerWindows.h"
#include "Support/TestSupport.h"
#include "Utils/Src/ScopedHandles.h"
#include "WindowsAnswers.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace installer_testing
{

constexpr char kUninstallParentKey[] = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall";
constexpr char kEntryKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora HalcyneClient";
constexpr char kEarlierEntryKey[] =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora HalcyneClient_V2";
constexpr char kSchemeKey[] = "Software\\Classes\\halcynelaunch";

// An installer whose root is a folder of the test's choosing.
class FixedRootInstaller : public velmora::ClientInstaller
{
public:
    explicit FixedRootInstaller(std::string root) : root(std::move(root)) {}
    FixedRootInstaller(std::string root, velmora::FileSystemCalls& calls,
                       velmora::RemovalSettings settings)
        : ClientInstaller(calls, settings), root(std::move(root))
    {
    }
    FixedRootInstaller(std::string root, velmora::FileSystemCalls& calls,
                       velmora::RegistryCalls& registry, velmora::RemovalSettings settings)
        : ClientInstaller(calls, registry, settings), root(std::move(root))
    {
    }
    FixedRootInstaller(std::string root, velmora::FileSystemCalls& calls,
                       velmora::RegistryCalls& registry, velmora::ShellCalls& shell,
                       velmora::RemovalSettings settings)
        : ClientInstaller(calls, registry, shell, settings), root(std::move(root))
    {
    }
    velmora::ResultCode OSGetRootInstallDir(std::string& folder) override
    {
        folder = root;
        return velmora::kResultSuccess;
    }

private:
    std::string root;
};

// A path as the shared crash log names it where it lies in this user's
// temporary folder, %TEMP%\…, where the tests make their folders; any other
// path as it is.
std::string NamedInTheLog(const std::wstring& path);

// Tells the shell nothing: for the sweeps, whose thousands of runs check the
// file system and the registry, and where Wine takes 6 ms to pass on each
// change of an association.
class QuietShell : public velmora::ShellCalls
{
public:
    bool Unpin(const std::wstring&) override { return true; }
    void Deleted(const std::wstring&) override {}
    void AssociationsChanged() override {}
};

// An installer whose root cannot be had, as when the shell folder fails.
class FailingRootInstaller : public velmora::ClientInstaller
{
public:
    velmora::ResultCode OSGetRootInstallDir(std::string& folder) override
    {
        folder.clear();
        SetErrorString("Could not get root directory");
        return velmora::kResultFailure;
    }
};

// A value as Windows' own readers see it: through the wide function.
struct RegistryValue
{
    bool found = false;
    DWORD type = REG_NONE;
    // A string's text as UTF-8 with its terminating NUL; other types' bytes.
    std::string data;
    // What the registry holds, in bytes (UTF-16 for a string).
    DWORD storedBytes = 0;
};

inline RegistryValue ReadValue(HKEY hive, const std::string& keyName, const std::string& name)
{
    RegistryValue value;
    velmora::UniqueRegistryKey key;
    if (RegOpenKeyExW(hive, testing_support::Widen(keyName).c_str(), 0, KEY_QUERY_VALUE,
                      key.Receive()) != ERROR_SUCCESS)
    {
        return value;
    }
    const std::wstring wideName = testing_support::Widen(name);
    DWORD size = 0;
    if (RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &value.type, nullptr, &size) !=
        ERROR_SUCCESS)
    {
        return value;
    }
    std::string raw(size, '\0');
    RegQueryValueExW(key.Get(), wideName.c_str(), nullptr, &value.type,
                     reinterpret_cast<BYTE*>(raw.data()), &size);
    value.found = true;
    value.storedBytes = size;
    if (value.type == REG_SZ)
    {
        const std::wstring text(reinterpret_cast<const wchar_t*>(raw.data()),
                                size / sizeof(wchar_t));
        value.data = testing_support::Narrow(text);
    }
    else
    {
        value.data = raw;
    }
    return value;
}

// The bytes a REG_SZ holding text takes: UTF-16 with the terminating NUL.
inline DWORD StoredStringBytes(const std::string& text)
{
    return static_cast<DWORD>((testing_support::Widen(text).size() + 1) * sizeof(wchar_t));
}

// A REG_SZ's stored bytes for text.
inline std::string StringBytes(const std::string& text)
{
    return text + '\0';
}

inline std::string DwordBytes(DWORD number)
{
    return std::string(reinterpret_cast<const char*>(&number), sizeof(number));
}

inline bool KeyExists(HKEY hive, const std::string& keyName)
{
    velmora::UniqueRegistryKey key;
    return RegOpenKeyExA(hive, keyName.c_str(), 0, KEY_READ, key.Receive()) == ERROR_SUCCESS;
}

inline void CreateKey(HKEY hive, const std::string& keyName)
{
    velmora::UniqueRegistryKey key;
    RegCreateKeyExA(hive, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                    nullptr);
}

inline void WriteString(HKEY hive, const std::string& keyName, const std::string& name,
                        const std::string& text)
{
    velmora::UniqueRegistryKey key;
    RegCreateKeyExA(hive, keyName.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, key.Receive(),
                    nullptr);
    RegSetValueExA(key.Get(), name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                   static_cast<DWORD>(text.size() + 1));
}

// A key whose name holds a NUL, below the key at keyName: the native call
// takes the name counted, as some tools write such names. False when it
// cannot be made.
bool CreateKeyWithNul(HKEY hive, const std::string& keyName, const std::wstring& name);

// Points the user's local application-data folder elsewhere for one test.
class RedirectedLocalAppData : public testing_support::RedirectedShellFolder
{
public:
    explicit RedirectedLocalAppData(const std::wstring& folder)
        : RedirectedShellFolder(HKEY_CURRENT_USER, L"Local AppData", folder)
    {
    }
};

using testing_support::TemporaryVariable;

// Removes every record an installation leaves in the registry and the shell.
void RemoveAllRecords();

// A test that starts and ends without any record of an installation.
class RecordsTest : public testing::Test
{
protected:
    void SetUp() override { RemoveAllRecords(); }
    void TearDown() override { RemoveAllRecords(); }
};

// Full paths of the link files of a name, desktop first.
std::vector<std::wstring> LinkFiles(const std::wstring& name);

using testing_support::FileExists;
void TouchFile(const std::wstring& path);

// A small installation for sweeping every step of the removal: both install
// folders with plain, read-only and hidden files, nested folders, a
// read-only folder, uninstallerSource copied in as a read-only
// uninstall.exe, a hard link in the base folder to document (a read-only file
// outside), the earlier version's shortcuts and uninstall entry beside the
// records already there and, given a folderLinkTarget, a link to it in the
// base folder (a Unix link: Windows' junction where links are told by their
// attributes). False when it cannot be laid out.
bool LayOutSweepInstallation(const std::wstring& base, const std::wstring& previous,
                             const std::wstring& document, const std::wstring& uninstallerSource,
                             const std::wstring& folderLinkTarget = {});
// Where that link is.
std::wstring SweepFolderLink(const std::wstring& base);
// Where its read-only folder is.
inline std::wstring SweepReadOnlyFolder(const std::wstring& base)
{
    return base + L"\\locked";
}

// Where a run of the removal left an installation at base and previous.
enum class RunState
{
    // Gone: both folders, the links, the uninstall entry and the URI scheme.
    // The base folder may stay emptied, as another program can hold it, or
    // holding uninstall.exe alone, where the run was ended after the entry.
    Finished,
    // Every record kept, with the uninstall.exe the registered command starts.
    Resumable,
    // The uninstall entry kept with the uninstall.exe it starts, some other
    // record gone: the registered command still finishes the job.
    Restartable,
    // Neither: records without their program, or a half-removed record set.
    Broken,
};
const char* NameOf(RunState state);

// Where an installation's folders and shortcut files are: asking the shell
// for the shortcut folders costs more than reading what is there, so a
// sweep asks once.
struct InstallPaths
{
    InstallPaths(std::wstring base, std::wstring previous);
    std::wstring base;
    std::wstring previous;
    std::vector<std::wstring> links;        // desktop, then menu
    std::vector<std::wstring> earlierLinks; // the earlier version's
};

// Every fact a RunState is decided on, read from the machine at once.
struct InstallState
{
    bool baseFolder = false;
    bool baseFolderEmpty = false;
    bool uninstaller = false;
    // uninstall.exe is all the base folder holds.
    bool uninstallerAlone = false;
    bool earlierFolder = false;
    bool entry = false;
    bool earlierEntry = false;
    bool scheme = false;
    bool desktopLink = false;
    bool menuLink = false;
    bool earlierDesktopLink = false;
    bool earlierMenuLink = false;

    static InstallState Of(const InstallPaths& paths);
    static InstallState Of(const std::wstring& base, const std::wstring& previous)
    {
        return Of(InstallPaths(base, previous));
    }
    RunState Decide() const;
    // Every fact above, and the state they give.
    std::string Describe() const;
};
inline RunState StateOf(const std::wstring& base, const std::wstring& previous)
{
    return InstallState::Of(base, previous).Decide();
}
inline std::string Describe(const std::wstring& base, const std::wstring& previous)
{
    return InstallState::Of(base, previous).Describe();
}

// A file's content and attributes, to see that nothing changed them.
struct FileSnapshot
{
    std::string content;
    DWORD attributes = INVALID_FILE_ATTRIBUTES;
    bool operator==(const FileSnapshot& other) const
    {
        return content == other.content && attributes == other.attributes;
    }
};
FileSnapshot SnapshotOf(const std::wstring& path);

// Every entry below a folder by its path from there (content and attributes
// of files, attributes of folders), links listed but not followed; names in
// skip, of the folder itself, are left out.
using TreeSnapshot = std::map<std::wstring, FileSnapshot>;
TreeSnapshot SnapshotOfTree(const std::wstring& folder, const std::vector<std::wstring>& skip = {});
// What differs between two snapshots, for a failure message; empty if none.
std::string Differences(const TreeSnapshot& before, const TreeSnapshot& after);

// Where a clean run's calls delete what: calls are the run's calls in order,
// as FaultingCalls records them, and baseName ends the base folder's path.
// From commitFirst, the first deletion of a record, up to entry, the
// uninstall entry's own deletion, a failure or a kill may leave some records
// gone, but never the entry without uninstall.exe. After the entry's
// deletion, up to uninstaller, the deletion of uninstall.exe (made once the
// registered command has ended), the end of the process leaves the base
// folder holding uninstall.exe alone, and no record.
struct RecordWindow
{
    size_t commitFirst = 0;
    size_t entry = 0;
    size_t uninstaller = 0;
    bool InCommit(size_t call) const { return call >= commitFirst && call <= entry; }
    bool LeavesUninstaller(size_t call) const { return call > entry && call <= uninstaller; }
};
RecordWindow WindowOf(const std::vector<CallRecord>& calls, const std::wstring& baseName);
// The calls from first to last that act in an install folder (any path
// holding installName), one per line.
std::string InstallFolderCallsIn(const std::vector<CallRecord>& calls, size_t first, size_t last,
                                 const std::wstring& installName);

// The calls of a run after which a file with another name has its read-only
// bit cleared until the bit is put back: where neither FileDispositionInfoEx
// nor any other call can delete a read-only name without clearing the bit
// its other names share, the end of the process there leaves it cleared.
std::vector<size_t> SharedAttributeWindow(const std::vector<CallRecord>& calls);

// The ways the removal runs here: Wine's own, with links told by their final
// paths, and the one Windows runs, with links told by their attributes, as
// each group of Windows versions that answer alike answers.
struct RemovalMode
{
    const char* name;
    // The name in test names and on command lines.
    const char* id;
    velmora::FileLinkCheck check;
    bool asWindows;
    WindowsAnswers::Version version;
};
inline const RemovalMode kRemovalModes[] = {
    {"final-path mode (Wine)", "Wine", velmora::FileLinkCheck::FinalPath, false, {}},
    {"attribute mode, Windows Vista and 7", "Windows7", velmora::FileLinkCheck::Attributes, true,
     WindowsAnswers::Version::Windows7},
    {"attribute mode, Windows 8 to 10 before 1809", "WindowsBefore1809",
     velmora::FileLinkCheck::Attributes, true, WindowsAnswers::Version::Before1809},
    {"attribute mode, Windows 10 1809 on", "WindowsFrom1809", velmora::FileLinkCheck::Attributes,
     true, WindowsAnswers::Version::From1809},
};
// The mode of that id; null when there is none.
inline const RemovalMode* ModeOf(const std::wstring& id)
{
    for (const RemovalMode& mode : kRemovalModes)
    {
        if (testing_support::Widen(mode.id) == id)
        {
            return &mode;
        }
    }
    return nullptr;
}

// The calls a removal in a mode makes: Windows' answers where it needs them.
class ModeCalls
{
public:
    explicit ModeCalls(const RemovalMode& mode) : windows(mode.version), asWindows(mode.asWindows)
    {
    }
    velmora::FileSystemCalls& Get() { return asWindows ? windows : real; }
    // Windows' answers, where the mode has them.
    WindowsAnswers* Windows() { return asWindows ? &windows : nullptr; }

private:
    WindowsAnswers windows;
    velmora::FileSystemCalls real;
    bool asWindows;
};

} // namespace installer_testing
