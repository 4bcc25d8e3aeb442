#pragma once

#include "Utils/Src/ScopedHandles.h"

#include <windows.h>

#include <cstdint>
#include <string>
#include <vector>

namespace testing_support
{

// Owns a FindFirstFile search handle.
class UniqueFindHandle
{
public:
    explicit UniqueFindHandle(HANDLE handle = INVALID_HANDLE_VALUE) : handle(handle) {}
    ~UniqueFindHandle() { Reset(); }
    UniqueFindHandle(const UniqueFindHandle&) = delete;
    UniqueFindHandle& operator=(const UniqueFindHandle&) = delete;
    UniqueFindHandle(UniqueFindHandle&& other) noexcept
        : handle(std::exchange(other.handle, INVALID_HANDLE_VALUE))
    {
    }

    HANDLE Get() const { return handle; }
    bool Valid() const { return handle != INVALID_HANDLE_VALUE; }
    void Reset(HANDLE replacement = INVALID_HANDLE_VALUE)
    {
        if (Valid())
        {
            FindClose(handle);
        }
        handle = replacement;
    }

private:
    HANDLE handle;
};

// Folder holding the running test program.
std::wstring TestProgramDirectory();

// The uninstall.exe this build produced.
std::wstring UninstallExePath();

// A fresh folder under the temporary folder, removed with everything in it.
class ScopedTempDirectory
{
public:
    explicit ScopedTempDirectory(const std::wstring& hint = L"test");
    ~ScopedTempDirectory();
    ScopedTempDirectory(const ScopedTempDirectory&) = delete;
    ScopedTempDirectory& operator=(const ScopedTempDirectory&) = delete;
    const std::wstring& Path() const { return path; }
    std::string NarrowPath() const;

private:
    std::wstring path;
};

// Deletes a folder tree; true when it is gone.
bool RemoveTree(const std::wstring& path);

struct ProcessOutcome
{
    DWORD exitCode = 0;
    std::uint64_t elapsedMs = 0;
    bool finished = false;
};

// Waits until condition() holds, asking again every few milliseconds, for
// at most timeoutMs; whether it holds. The bound is for a test that has
// gone wrong: a busy machine must never reach it.
template <typename Condition> bool WaitUntil(Condition condition, DWORD timeoutMs = 30000)
{
    const ULONGLONG deadline = GetTickCount64() + timeoutMs;
    while (!condition())
    {
        if (GetTickCount64() >= deadline)
        {
            return condition();
        }
        Sleep(10);
    }
    return true;
}

// The text of the file at path once it is there and can be read, waited
// for as WaitUntil does; empty when it never came. Only for files that are
// never empty and appear whole (renamed into place once written).
std::string WaitForWholeFile(const std::wstring& path, DWORD timeoutMs = 30000);

// CreateProcessW with no handles inherited and the caller's environment and
// folder, tried again a few times: under Wine, on a machine whose cores are
// all busy, a start now and then fails (seen twice in some thousands of
// starts); each retry prints the error. application may be empty.
bool StartProcess(const std::wstring& application, const std::wstring& commandLine, DWORD flags,
                  PROCESS_INFORMATION& info);

// Starts `"program" arguments` and waits for it to end.
ProcessOutcome RunAndWait(const std::wstring& program, const std::wstring& arguments,
                          DWORD timeoutMs);

// A program the test started; terminated when the test is done with it.
class ChildProcess
{
public:
    // Waits until the program has a window and is idle for input when
    // waitIdle is set (a GUI program with its windows made).
    ChildProcess(const std::wstring& program, const std::wstring& arguments, bool waitIdle);
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    bool Started() const { return process.Valid(); }
    DWORD Id() const { return id; }
    // The exit code once ended within timeoutMs; STILL_ACTIVE otherwise. A
    // program that never started fails the test and gives kNeverStarted.
    DWORD WaitForExit(DWORD timeoutMs) const;
    static constexpr DWORD kNeverStarted = 0xDEAD0001;
    // When it ended, on the WallClockMs scale; 0 while it runs.
    ULONGLONG EndedAtMs() const;

private:
    velmora::UniqueHandle process;
    DWORD id = 0;
};

// The system clock in milliseconds, the scale of ChildProcess::EndedAtMs.
ULONGLONG WallClockMs();

// How many processes run under the executable name ("probe.exe", letter
// case ignored); with endThem, each is ended.
size_t ProcessesNamed(const std::wstring& name, bool endThem = false);

// A named event a program the test starts sets once it is ready (see the
// probe's --ready), waited for rather than a guess of how long it takes.
class ReadyEvent
{
public:
    ReadyEvent();
    const std::wstring& Name() const { return name; }
    // Whether it was set within timeoutMs.
    bool Wait(DWORD timeoutMs = 30000) const;

private:
    std::wstring name;
    velmora::UniqueHandle event;
};

// Copies a program the tests built (test_client.exe, test_probe.exe) to
// folder\targetName, creating the folder; returns the copy's path.
std::wstring PlaceProgram(const std::wstring& program, const std::wstring& folder,
                          const std::wstring& targetName);

// The shared data folder (common application data\Velmora) and the crash
// log in it.
std::wstring SharedDataFolder();
std::wstring CrashLogPath();

// Lines appended to the crash log while an instance lives, without their
// CR LF; a last line without one ends in "<no CR LF>".
class CrashLogWatch
{
public:
    CrashLogWatch();
    std::vector<std::string> NewLines() const;

private:
    size_t before;
};

// The text of a source file embedded in the running test program as an
// RCDATA resource of that name (see EmbeddedSources.rc.in); empty if none.
std::string EmbeddedSource(const wchar_t* name);

// The line of the catch-all handler in source that logs under functionName;
// 0 when there is none.
int HandlerLine(const std::string& source, const std::string& functionName);

// Whether anything (file, folder or link) is at path.
bool FileExists(const std::wstring& path);

// A folder with nothing in it but . and ..
bool IsEmptyFolder(const std::wstring& folder);

// Creates or replaces the file with exactly text; false when it cannot.
bool WriteWholeFile(const std::wstring& path, const std::string& text);

// Entries that plain Win32 paths cannot name, by their extended paths.
struct OddEntries
{
    std::wstring dotEnding;   // a file whose name ends in a dot
    std::wstring blankEnding; // a file whose name ends in a blank
    std::wstring inDotFolder; // such a file in a folder whose name ends in a dot
    std::wstring pastMaxPath; // a file in a folder chain well past MAX_PATH
    std::vector<std::wstring> All() const
    {
        return {dotEnding, blankEnding, inDotFolder, pastMaxPath};
    }
};

// Lays out those entries in folder.
OddEntries MakeOddEntries(const std::wstring& folder);

// The whole file, or an empty string when it cannot be read.
std::string ReadWholeFile(const std::wstring& path);

// A Unix symbolic link at link to target, made from inside Wine with the
// host's own call, as a user's ln makes it; false where none can be made.
bool MakeUnixLink(const std::wstring& link, const std::wstring& target);

// The same with a target relative to the link's folder, given in Unix
// form ("../DESKTOP/a.lnk"), so that its letter case is kept as written.
bool MakeRelativeUnixLink(const std::wstring& link, const std::wstring& unixTarget);

// A file named unixName made in folder with /bin/touch, as Unix tools make
// names Windows cannot (a second case of a name, a backslash in it); true
// once folder lists one entry more.
bool MakeUnixFile(const std::wstring& folder, const std::wstring& unixName);

// The same with a named pipe (a FIFO), made with /usr/bin/mkfifo.
bool MakeUnixFifo(const std::wstring& folder, const std::wstring& unixName);

// The folders of unixChain ("a/b/c") made in folder with /bin/mkdir -p, all
// at once (made aside and moved in); true once they are there.
bool MakeUnixFolders(const std::wstring& folder, const std::wstring& unixChain);

// Removes such a link with the host's own call, as rm does, never its
// target; true once it is gone.
bool RemoveUnixLink(const std::wstring& link);

// The name path removed at once with the host's own unlink(2), or rmdir(2)
// for a folder, whoever holds it open: a name goes so on Windows 10 1809 on
// when deleted with POSIX semantics. 0, or the negated errno.
long RemoveNameOnHost(const std::wstring& path, bool folder);

// A drive letter of Wine's mapped to folder while this lives, as winecfg
// maps one: a link named "x:" in the prefix's dosdevices folder.
class ScopedDrive
{
public:
    ScopedDrive(wchar_t letter, const std::wstring& folder);
    ~ScopedDrive();
    ScopedDrive(const ScopedDrive&) = delete;
    ScopedDrive& operator=(const ScopedDrive&) = delete;
    // Mapped, and Wine names what is in folder by the drive.
    bool Mapped() const { return mapped && named; }

private:
    bool NamedByDrive() const;

    std::wstring drivePath;
    velmora::UniqueHandle folder;
    std::string unixLink;
    bool mapped = false;
    bool named = false;
};

// Removes folder and everything below it with /bin/rm -rf, for trees Wine
// cannot reach; true once folder is gone.
bool RemoveUnixTree(const std::wstring& folder);

// Everything written so far put on disk with /bin/sync, as an installation
// has long been by the time it is removed; true once the sync has ended
// (it then makes marker, a file name in a folder that exists).
bool WriteOutToDisk(const std::wstring& marker);

// Points one of the shell's folders (a value of User Shell Folders in hive:
// "Local AppData", "AppData", or "Common AppData" under HKEY_LOCAL_MACHINE)
// elsewhere while it lives.
class RedirectedShellFolder
{
public:
    RedirectedShellFolder(HKEY hive, const wchar_t* valueName, const std::wstring& folder);
    ~RedirectedShellFolder();
    RedirectedShellFolder(const RedirectedShellFolder&) = delete;
    RedirectedShellFolder& operator=(const RedirectedShellFolder&) = delete;

private:
    // One value as it stood, put back as it was (or deleted when it was not
    // there).
    struct SavedValue
    {
        velmora::UniqueRegistryKey key;
        bool had = false;
        DWORD type = REG_EXPAND_SZ;
        std::vector<BYTE> data;

        void Save(HKEY hive, const wchar_t* path, const wchar_t* name);
        void Restore(const wchar_t* name);
    };

    const wchar_t* valueName;
    // The folder as set, and the shell's record of where it last found it,
    // which it falls back to once the first is gone.
    SavedValue set;
    SavedValue found;
};

// Sets an environment variable of this process (and so of the programs it
// starts) while it lives; a null value removes it. GetTempPath reads TMP
// first, then TEMP.
class TemporaryVariable
{
public:
    TemporaryVariable(const wchar_t* name, const wchar_t* value);
    TemporaryVariable(const wchar_t* name, const std::wstring& value)
        : TemporaryVariable(name, value.c_str())
    {
    }
    ~TemporaryVariable();
    TemporaryVariable(const TemporaryVariable&) = delete;
    TemporaryVariable& operator=(const TemporaryVariable&) = delete;

private:
    const wchar_t* name;
    bool hadValue = false;
    std::wstring previous;
};

std::wstring Widen(const std::string& utf8);
std::string Narrow(const std::wstring& wide);

} // namespace testing_support
