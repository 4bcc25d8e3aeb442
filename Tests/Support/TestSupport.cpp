/*
 * Provides test helpers for finding and running the built programs, starting child processes with
 * retries and time limits, making and removing scratch folders, reading and writing whole files,
 * and watching a crash log for lines added after a point. Several helpers change the environment
 * or the registry for a while and undo it when destroyed. Under Wine, a second group reaches the
 * host: UnixPath maps Windows paths through Wine's exported converter, Unix tools are started
 * without waiting and then polled with WaitUntil, and raw host system calls make or remove links
 * and map a drive letter. StartProcess underlies RunAndWait, ChildProcess and the Unix tool
 * starts. Every host-side helper fails, returning false or an error value, when UnixPath yields an
 * empty path.
 */
#include "Support/TestSupport.h"

#include "Utils/Src/PathNames.h"
#include "Utils/Src/ProcessList.h"
#include "Utils/Src/TextConversion.h"

#include <gtest/gtest.h>

#include <shlobj.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

namespace testing_support
{

// Folder of the running test executable, found by cutting the module path at its last backslash;
// for example, C:\build\tests\bin\Unit.exe gives C:\build\tests\bin.
std::wstring TestProgramDirectory()
{
    // 32768 wide characters is enough for the longest path the system allows, extended-length
    // paths included.
    std::vector<wchar_t> buffer(32768);
    const DWORD length =
        GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    // GetModuleFileNameW returns the count without the terminator, so the string holds exactly the
    // path.
    std::wstring path(buffer.data(), length);
    return path.substr(0, path.find_last_of(L'\\'));
}

std::wstring UninstallExePath()
{
    // Test programs live in build\tests\bin, the product in build\bin.
    const std::wstring relative = TestProgramDirectory() + L"\\..\\..\\bin\\uninstall.exe";
    wchar_t full[MAX_PATH * 4] = {};
    GetFullPathNameW(relative.c_str(), MAX_PATH * 4, full, nullptr);
    return full;
}

// Creates a fresh folder under the temp path named hint-pid-ticks-attempt. The attempt number
// rises until CreateDirectoryW succeeds, so a name already taken is skipped rather than reused;
// for example, hint Sweep in process 412 first tries %TEMP%Sweep-412-<ticks>-0.
ScopedTempDirectory::ScopedTempDirectory(const std::wstring& hint)
{
    wchar_t temp[MAX_PATH + 1] = {};
    GetTempPathW(MAX_PATH + 1, temp);
    for (unsigned attempt = 0;; ++attempt)
    {
        path = std::wstring(temp) + hint + L"-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
               std::to_wstring(GetTickCount64()) + L"-" + std::to_wstring(attempt);
        if (CreateDirectoryW(path.c_str(), nullptr))
        {
            return;
        }
    }
}

ScopedTempDirectory::~ScopedTempDirectory()
{
    // Deletes the folder and all its contents when the object goes out of scope.
    RemoveTree(path);
}

std::string ScopedTempDirectory::NarrowPath() const
{
    return Narrow(path);
}

// Deletes path recursively, and a missing path counts as removed. The result reflects only the
// final delete, so a child that fails to go shows up as the folder staying non-empty.
bool RemoveTree(const std::wstring& path)
{
    const DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
    {
        return true;
    }
    if ((attributes & FILE_ATTRIBUTE_DIRECTORY) == 0)
    {
        // Resetting the attributes first lets read-only files be deleted.
        SetFileAttributesW(path.c_str(), FILE_ATTRIBUTE_NORMAL);
        return DeleteFileW(path.c_str()) != 0;
    }
    // A reparse point is removed itself without descending into it, so the contents of its target
    // survive.
    if ((attributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0)
    {
        WIN32_FIND_DATAW entry;
        testing_support::UniqueFindHandle find(FindFirstFileW((path + L"\\*").c_str(), &entry));
        if (find.Valid())
        {
            do
            {
                const std::wstring name = entry.cFileName;
                // Skips the self and parent entries, which would otherwise make the recursion loop
                // forever.
                if (name != L"." && name != L"..")
                {
                    RemoveTree(path + L"\\" + name);
                }
            } while (FindNextFileW(find.Get(), &entry));
        }
    }
    return RemoveDirectoryW(path.c_str()) != 0;
}

// Tries CreateProcessW up to five times, sleeping 100 ms between tries. Errors that another try
// cannot change (missing file, missing path, bad executable format) return at once. An empty
// application makes the system take the program from the command line.
bool StartProcess(const std::wstring& application, const std::wstring& commandLine, DWORD flags,
                  PROCESS_INFORMATION& info)
{
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt)
    {
        STARTUPINFOW startup = {};
        startup.cb = sizeof(startup);
        // CreateProcessW may write into the command-line buffer, so each try gets its own copy.
        std::wstring writable = commandLine;
        if (CreateProcessW(application.empty() ? nullptr : application.c_str(), writable.data(),
                           nullptr, nullptr, FALSE, flags, nullptr, nullptr, &startup, &info))
        {
            return true;
        }
        const DWORD error = GetLastError();
        if (attempt == kAttempts || error == ERROR_FILE_NOT_FOUND ||
            error == ERROR_PATH_NOT_FOUND || error == ERROR_BAD_EXE_FORMAT)
        {
            // Restores the saved code so the caller's GetLastError reports why the start failed.
            SetLastError(error);
            return false;
        }
        std::printf("start of %s failed with error %lu; tried again\n", Narrow(commandLine).c_str(),
                    error);
        Sleep(100);
    }
}

// Runs the quoted program with its arguments and waits up to timeoutMs. If it ends, finished is
// set and exitCode is read; otherwise it is terminated with code 99 and finished stays unset. A
// failed start returns the default-constructed outcome.
ProcessOutcome RunAndWait(const std::wstring& program, const std::wstring& arguments,
                          DWORD timeoutMs)
{
    // Quoting keeps a path with spaces from being split into arguments.
    std::wstring commandLine = L"\"" + program + L"\"";
    if (!arguments.empty())
    {
        commandLine += L" " + arguments;
    }
    PROCESS_INFORMATION info = {};
    ProcessOutcome outcome;
    const ULONGLONG start = GetTickCount64();
    if (!StartProcess(program, commandLine, 0, info))
    {
        return outcome;
    }
    velmora::UniqueHandle process(info.hProcess);
    velmora::UniqueHandle thread(info.hThread);
    if (WaitForSingleObject(process.Get(), timeoutMs) == WAIT_OBJECT_0)
    {
        outcome.finished = true;
        GetExitCodeProcess(process.Get(), &outcome.exitCode);
    }
    else
    {
        TerminateProcess(process.Get(), 99);
    }
    // Timing starts before StartProcess, so retry sleeps count toward elapsedMs.
    outcome.elapsedMs = GetTickCount64() - start;
    return outcome;
}

namespace
{

// Whether the process has a top-level window, shown or not, or a
// message-only one, which no enumeration of top-level windows lists.
bool HasWindow(DWORD processId)
{
    for (HWND window = FindWindowExW(HWND_MESSAGE, nullptr, nullptr, nullptr); window != nullptr;
         window = FindWindowExW(HWND_MESSAGE, window, nullptr, nullptr))
    {
        DWORD owner = 0;
        GetWindowThreadProcessId(window, &owner);
        if (owner == processId)
        {
            return true;
        }
    }
    struct Search
    {
        DWORD processId;
        bool found;
    } search{processId, false};
    EnumWindows(
        [](HWND window, LPARAM parameter) -> BOOL
        {
            auto* search = reinterpret_cast<Search*>(parameter);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            // found is overwritten for each window; it ends true only because returning FALSE
            // stops EnumWindows at the first match.
            search->found = owner == search->processId;
            return search->found ? FALSE : TRUE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

} // namespace

// Starts the program and keeps its process handle and id, closing the thread handle at once. On a
// failed start the object stays unstarted, which WaitForExit reports. With waitIdle, the
// constructor returns only once the program owns a window and has gone idle, or the waits run out.
ChildProcess::ChildProcess(const std::wstring& program, const std::wstring& arguments,
                           bool waitIdle)
{
    PROCESS_INFORMATION info = {};
    if (!StartProcess(program, L"\"" + program + L"\" " + arguments, 0, info))
    {
        return;
    }
    process.Reset(info.hProcess);
    CloseHandle(info.hThread);
    id = info.dwProcessId;
    if (waitIdle)
    {
        // Under Wine, on a busy machine, WaitForInputIdle can return before
        // the program has a message queue at all; once it has a window, the
        // wait is for the end of its start. The bounds are for a program
        // that never gets there.
        WaitForInputIdle(process.Get(), 30000);
        // Polls until some window, message-only ones included, belongs to the child.
        WaitUntil([this] { return HasWindow(id); });
        WaitForInputIdle(process.Get(), 30000);
    }
}

// Kills a child that is still running with code 99 and waits up to 5 s for it to end, so no test
// leaves one behind; an exited or unstarted child is left alone.
ChildProcess::~ChildProcess()
{
    if (process.Valid() && WaitForSingleObject(process.Get(), 0) == WAIT_TIMEOUT)
    {
        TerminateProcess(process.Get(), 99);
        WaitForSingleObject(process.Get(), 5000);
    }
}

// Returns the exit code, or STILL_ACTIVE if the child still runs after timeoutMs; a timeout of 0
// only checks.
DWORD ChildProcess::WaitForExit(DWORD timeoutMs) const
{
    if (!Started())
    {
        // Otherwise a program that never ran would pass every "keeps running" check.
        ADD_FAILURE() << "the program was never started";
        return kNeverStarted;
    }
    DWORD code = STILL_ACTIVE;
    if (WaitForSingleObject(process.Get(), timeoutMs) == WAIT_OBJECT_0)
    {
        GetExitCodeProcess(process.Get(), &code);
    }
    return code;
}

namespace
{

// FILETIME counts 100 ns ticks, so dividing by 10000 gives milliseconds; for example, 25,000,000
// ticks give 2500 ms. Sharing one epoch makes EndedAtMs and WallClockMs comparable.
ULONGLONG Milliseconds(const FILETIME& time)
{
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return value.QuadPart / 10000;
}

} // namespace

// The child's end time on the same millisecond scale as WallClockMs. Returns 0 if the child never
// started, has not ended, or its times cannot be read.
ULONGLONG ChildProcess::EndedAtMs() const
{
    FILETIME created = {};
    FILETIME ended = {};
    FILETIME kernel = {};
    FILETIME user = {};
    if (!Started() || WaitForSingleObject(process.Get(), 0) != WAIT_OBJECT_0 ||
        !GetProcessTimes(process.Get(), &created, &ended, &kernel, &user))
    {
        return 0;
    }
    return Milliseconds(ended);
}

ULONGLONG WallClockMs()
{
    FILETIME now = {};
    GetSystemTimeAsFileTime(&now);
    return Milliseconds(now);
}

// Copies a built test program into folder under targetName, creating missing parent folders and
// overwriting an existing target. The target path is returned whether or not the copy worked.
std::wstring PlaceProgram(const std::wstring& program, const std::wstring& folder,
                          const std::wstring& targetName)
{
    SHCreateDirectoryExW(nullptr, folder.c_str(), nullptr);
    const std::wstring target = folder + L"\\" + targetName;
    CopyFileW((TestProgramDirectory() + L"\\" + program).c_str(), target.c_str(), FALSE);
    return target;
}

std::wstring SharedDataFolder()
{
    wchar_t common[MAX_PATH] = {};
    SHGetSpecialFolderPathW(nullptr, common, CSIDL_COMMON_APPDATA, FALSE);
    return std::wstring(common) + L"\\Velmora";
}

std::wstring CrashLogPath()
{
    return SharedDataFolder() + L"\\CrashLog.txt";
}

// Records the crash log's current size so that NewLines reports only what is appended later; a
// missing log reads as empty, giving 0.
CrashLogWatch::CrashLogWatch() : before(ReadWholeFile(CrashLogPath()).size())
{
}

// Splits the bytes past the recorded size on CR LF. A trailing piece without CR LF is kept with a
// <no CR LF> suffix; for example, an appended "a\r\nb" gives "a" and "b<no CR LF>". A log shorter
// than before gives nothing.
std::vector<std::string> CrashLogWatch::NewLines() const
{
    const std::string content = ReadWholeFile(CrashLogPath());
    std::vector<std::string> lines;
    size_t start = before;
    while (start < content.size())
    {
        const size_t end = content.find("\r\n", start);
        if (end == std::string::npos)
        {
            lines.push_back(content.substr(start) + "<no CR LF>");
            break;
        }
        lines.push_back(content.substr(start, end - start));
        start = end + 2;
    }
    return lines;
}

// Returns the bytes of the named RCDATA resource in this executable, or an empty string if there
// is none.
std::string EmbeddedSource(const wchar_t* name)
{
    HRSRC found = FindResourceW(nullptr, name, MAKEINTRESOURCEW(10)); // RT_RCDATA
    if (found == nullptr)
    {
        return {};
    }
    HGLOBAL loaded = LoadResource(nullptr, found);
    return std::string(static_cast<const char*>(LockResource(loaded)),
                       SizeofResource(nullptr, found));
}

int HandlerLine(const std::string& source, const std::string& functionName)
{
    const size_t at = source.find("VELMORA_CATCH_LOG_RETHROW(\"" + functionName + "\")");
    return at == std::string::npos
               ? 0
               : 1 + static_cast<int>(std::count(source.begin(), source.begin() + at, '\n'));
}

bool FileExists(const std::wstring& path)
{
    return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// True only if the folder can be listed and holds nothing but . and ..; a missing folder gives
// false.
bool IsEmptyFolder(const std::wstring& folder)
{
    WIN32_FIND_DATAW entry;
    testing_support::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (!find.Valid())
    {
        return false;
    }
    do
    {
        const std::wstring name = entry.cFileName;
        if (name != L"." && name != L"..")
        {
            return false;
        }
    } while (FindNextFileW(find.Get(), &entry));
    return true;
}

// Creates or truncates the file with no sharing and writes text in one call. Returns true only if
// every byte was written; empty text leaves an empty file.
bool WriteWholeFile(const std::wstring& path, const std::string& text)
{
    velmora::UniqueHandle file(CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                           FILE_ATTRIBUTE_NORMAL, nullptr));
    DWORD written = 0;
    return file.Valid() &&
           WriteFile(file.Get(), text.data(), static_cast<DWORD>(text.size()), &written, nullptr) &&
           written == text.size();
}

// Makes entries whose names end in a dot or a space, which ordinary path normalization strips, and
// a file under twelve nested levels about 370 characters below folder, past MAX_PATH. All are made
// through the form ExtendedForm returns, and each listed entry is created as an empty file.
OddEntries MakeOddEntries(const std::wstring& folder)
{
    const std::wstring extended = velmora::ExtendedForm(folder);
    CreateDirectoryW((extended + L"\\dir.").c_str(), nullptr);
    std::wstring deep = extended;
    for (int level = 0; level < 12; ++level)
    {
        deep += L"\\cache-level-" + std::to_wstring(level) + L"-abcdefghijklmnop";
        CreateDirectoryW(deep.c_str(), nullptr);
    }
    const OddEntries entries{extended + L"\\cache.", extended + L"\\log ",
                             extended + L"\\dir.\\entry ", deep + L"\\entry.bin"};
    for (const std::wstring& entry : entries.All())
    {
        WriteWholeFile(entry, "");
    }
    return entries;
}

// Counts running processes whose image name matches, ignoring case. With endThem it also
// terminates each with code 9; the count includes any that could not be ended.
size_t ProcessesNamed(const std::wstring& name, bool endThem)
{
    size_t count = 0;
    for (const velmora::ListedProcess& listed : velmora::ListProcesses())
    {
        if (velmora::SameNameIgnoringCase(listed.image, name))
        {
            ++count;
            if (endThem)
            {
                velmora::UniqueHandle process(OpenProcess(PROCESS_TERMINATE, FALSE, listed.id));
                TerminateProcess(process.Get(), 9);
            }
        }
    }
    return count;
}

ReadyEvent::ReadyEvent()
{
    // This process and the moment: no two events of a run share a name.
    LARGE_INTEGER now;
    QueryPerformanceCounter(&now);
    name = L"Local\\HalcyneTestReady" + std::to_wstring(GetCurrentProcessId()) + L"-" +
           std::to_wstring(now.QuadPart);
    // Manual reset and initially unset: once another process sets it, every later Wait succeeds.
    event.Reset(CreateEventW(nullptr, TRUE, FALSE, name.c_str()));
}

bool ReadyEvent::Wait(DWORD timeoutMs) const
{
    return event.Valid() && WaitForSingleObject(event.Get(), timeoutMs) == WAIT_OBJECT_0;
}

// Returns the last read, which is empty on timeout, so an empty file looks the same as a missing
// one.
std::string WaitForWholeFile(const std::wstring& path, DWORD timeoutMs)
{
    // Read again while it cannot be read: its writer may still hold it
    // for a moment after renaming it into place.
    std::string text;
    WaitUntil(
        [&]
        {
            text = ReadWholeFile(path);
            return !text.empty();
        },
        timeoutMs);
    return text;
}

// Reads all bytes unchanged; a file that cannot be opened gives an empty string.
std::string ReadWholeFile(const std::wstring& path)
{
    std::ifstream file(path.c_str(), std::ios::binary);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

namespace
{

// The Unix path Wine maps a Windows path to; empty outside Wine.
std::wstring UnixPath(const std::wstring& path)
{
    using ToUnix = char*(CDECL*)(LPCWSTR);
    // Through void* to a function type: GetProcAddress knows no signatures.
    auto toUnix = reinterpret_cast<ToUnix>(reinterpret_cast<void*>(
        GetProcAddress(GetModuleHandleW(L"kernel32.dll"), "wine_get_unix_file_name")));
    // Outside Wine the export is absent, so every caller sees an empty path.
    if (toUnix == nullptr)
    {
        return {};
    }
    char* unixPath = toUnix(path.c_str());
    if (unixPath == nullptr)
    {
        return {};
    }
    const std::wstring wide = Widen(unixPath);
    // The converter hands back a process-heap buffer, which is freed here after the copy.
    HeapFree(GetProcessHeap(), 0, unixPath);
    return wide;
}

// Wine starts Unix programs but cannot wait for them: the caller polls.
bool StartUnixProgram(const std::wstring& commandLine)
{
    PROCESS_INFORMATION info = {};
    // With an empty application, the first command-line token names the program, here a Z: path to
    // a host tool.
    if (!StartProcess({}, commandLine, 0, info))
    {
        return false;
    }
    // Waiting on these handles yields nothing, so they are closed at once and callers poll the
    // file system instead.
    CloseHandle(info.hProcess);
    CloseHandle(info.hThread);
    return true;
}

} // namespace

namespace
{

// The host's symlink(2) and unlink(2), asked directly (x86-64 Linux numbers):
// Wine runs a program's code on the host as it is, yet offers no call that
// makes a Unix link (CreateSymbolicLinkW is a stub), and a Unix tool started
// for each would cost a process start, hundreds of them in a sweep. 0, or
// the negated errno.
long HostCall(long number, const char* first, const char* second)
{
    long result = 0;
    // Uses the x86-64 syscall convention: the number goes in rax, arguments in rdi and rsi, and
    // the result comes back in rax. The instruction overwrites rcx and r11, and memory is listed
    // because the kernel reads the strings.
    asm volatile("syscall"
                 : "=a"(result)
                 : "a"(number), "D"(first), "S"(second)
                 : "rcx", "r11", "memory");
    return result;
}

constexpr long kHostRmdir = 84;
constexpr long kHostUnlink = 87;
constexpr long kHostSymlink = 88;
constexpr long kNoSuchEntry = -2; // -ENOENT
constexpr long kNotAPath = -22;   // -EINVAL: no host path to it

} // namespace

// UnixPath gives a full host path, so the link made here is absolute; MakeRelativeUnixLink stores
// unixTarget exactly as given.
bool MakeUnixLink(const std::wstring& link, const std::wstring& target)
{
    const std::wstring unixTarget = UnixPath(target);
    return !unixTarget.empty() && MakeRelativeUnixLink(link, unixTarget);
}

bool MakeRelativeUnixLink(const std::wstring& link, const std::wstring& unixTarget)
{
    const std::string unixLink = Narrow(UnixPath(link));
    // symlink takes the target first and the new name second.
    return !unixLink.empty() &&
           HostCall(kHostSymlink, Narrow(unixTarget).c_str(), unixLink.c_str()) == 0;
}

bool RemoveUnixLink(const std::wstring& link)
{
    const long result = RemoveNameOnHost(link, false);
    // A link that is already absent counts as removed.
    return result == 0 || result == kNoSuchEntry;
}

// Maps the letter to folder by adding a link under the Wine prefix's dosdevices, then waits until
// the folder's handle is named through that drive. Nothing happens if the folder cannot be opened,
// WINEPREFIX is unset or too long, the folder has no host path, or the letter is in use. mapped
// and named record how far it got.
ScopedDrive::ScopedDrive(wchar_t letter, const std::wstring& folder)
    : drivePath(std::wstring(L"\\\\?\\") + static_cast<wchar_t>(towupper(letter)) + L":"),
      folder(CreateFileW(folder.c_str(), FILE_READ_ATTRIBUTES,
                         FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr))
{
    wchar_t prefix[MAX_PATH] = {};
    const DWORD length = GetEnvironmentVariableW(L"WINEPREFIX", prefix, MAX_PATH);
    const std::string unixFolder = Narrow(UnixPath(folder));
    if (!this->folder.Valid() || length == 0 || length >= MAX_PATH || unixFolder.empty() ||
        (GetLogicalDrives() & (1u << (towlower(letter) - L'a'))) != 0)
    {
        return;
    }
    unixLink = Narrow(prefix) + "/dosdevices/" + static_cast<char>(towlower(letter)) + ":";
    mapped = HostCall(kHostSymlink, unixFolder.c_str(), unixLink.c_str()) == 0;
    named = mapped && WaitUntil([this] { return NamedByDrive(); });
}

ScopedDrive::~ScopedDrive()
{
    if (mapped)
    {
        HostCall(kHostUnlink, unixLink.c_str(), nullptr);
        // Until Wine reads the drives again, it would name by the drive
        // whatever takes the folder's place once it is gone.
        WaitUntil([this] { return !NamedByDrive(); });
    }
}

// Wine reads the drives again at most once a second.
bool ScopedDrive::NamedByDrive() const
{
    // True once the path FinalPathOf gives for the held handle starts with the drive prefix built
    // in the constructor.
    return velmora::FinalPathOf(folder.Get()).rfind(drivePath, 0) == 0;
}

// Removes a host name directly, with rmdir for a folder and unlink otherwise. Returns 0, a negated
// errno, or kNotAPath when there is no host path.
long RemoveNameOnHost(const std::wstring& path, bool folder)
{
    const std::string unixPath = Narrow(UnixPath(path));
    if (unixPath.empty())
    {
        return kNotAPath;
    }
    return HostCall(folder ? kHostRmdir : kHostUnlink, unixPath.c_str(), nullptr);
}

namespace
{

// Counts every listed entry, . and .. included; callers only compare counts.
size_t EntryCount(const std::wstring& folder)
{
    size_t count = 0;
    WIN32_FIND_DATAW entry;
    testing_support::UniqueFindHandle find(FindFirstFileW((folder + L"\\*").c_str(), &entry));
    if (find.Valid())
    {
        do
        {
            ++count;
        } while (FindNextFileW(find.Get(), &entry));
    }
    return count;
}

} // namespace

namespace
{

// program run on unixName in folder; true once folder lists one entry more.
bool MakeUnixEntry(const wchar_t* program, const std::wstring& folder, const std::wstring& unixName)
{
    const std::wstring unixFolder = UnixPath(folder);
    const size_t before = EntryCount(folder);
    if (unixFolder.empty() ||
        !StartUnixProgram(program + std::wstring(L" \"") + unixFolder + L"/" + unixName + L"\""))
    {
        return false;
    }
    // The tool runs unwaited, so success means the folder lists more entries than it did before
    // the start.
    return WaitUntil([&] { return EntryCount(folder) > before; });
}

} // namespace

// Has the host make an empty file; unixName is passed to the host exactly as given.
bool MakeUnixFile(const std::wstring& folder, const std::wstring& unixName)
{
    return MakeUnixEntry(L"Z:\\bin\\touch", folder, unixName);
}

// Has the host make a named pipe, an entry Windows calls cannot create.
bool MakeUnixFifo(const std::wstring& folder, const std::wstring& unixName)
{
    return MakeUnixEntry(L"Z:\\usr\\bin\\mkfifo", folder, unixName);
}

bool MakeUnixFolders(const std::wstring& folder, const std::wstring& unixChain)
{
    // Made aside and renamed into place by one shell, so the chain appears
    // whole: levels Wine cannot look at are there once the first one is.
    const std::wstring unixFolder = UnixPath(folder);
    const std::wstring staging = unixFolder + L".staging";
    // first is the chain's top level (a/b/c gives a); it is the part moved into place and then
    // waited for.
    const std::wstring first = unixChain.substr(0, unixChain.find(L'/'));
    return !unixFolder.empty() &&
           StartUnixProgram(L"Z:\\bin\\sh -c \"mkdir -p '" + staging + L"/" + unixChain +
                            L"' && mv '" + staging + L"/" + first + L"' '" + unixFolder +
                            L"/' && rmdir '" + staging + L"'\"") &&
           WaitUntil([&] { return FileExists(velmora::ExtendedForm(folder + L"\\" + first)); });
}

// Removes the tree on the host, reaching entries Wine cannot look at; success means the folder no
// longer exists.
bool RemoveUnixTree(const std::wstring& folder)
{
    const std::wstring unixFolder = UnixPath(folder);
    if (unixFolder.empty() || !StartUnixProgram(L"Z:\\bin\\rm -rf \"" + unixFolder + L"\""))
    {
        return false;
    }
    return WaitUntil([&] { return !FileExists(folder); });
}

// The marker appears only after sync returns, so polling for it, up to 120 s, tells when the data
// is on disk. Any old marker is deleted first so it cannot count, and the new one is deleted
// afterwards.
bool WriteOutToDisk(const std::wstring& marker)
{
    DeleteFileW(marker.c_str());
    const std::wstring unixMarker = UnixPath(marker);
    if (unixMarker.empty() ||
        !StartUnixProgram(L"Z:\\bin\\sh -c \"sync && touch '" + unixMarker + L"'\""))
    {
        return false;
    }
    const bool synced = WaitUntil([&] { return FileExists(marker); }, 120000);
    DeleteFileW(marker.c_str());
    return synced;
}

// Saves valueName from the User Shell Folders and Shell Folders keys of hive, then sets only the
// User Shell Folders value to folder. The destructor rewrites both saved values, or deletes any
// that did not exist.
RedirectedShellFolder::RedirectedShellFolder(HKEY hive, const wchar_t* valueName,
                                             const std::wstring& folder)
    : valueName(valueName)
{
    set.Save(hive, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders",
             valueName);
    found.Save(hive, L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\Shell Folders",
               valueName);
    // The size counts the terminating null; for example, 12 characters give 26 bytes.
    RegSetValueExW(set.key.Get(), valueName, 0, REG_EXPAND_SZ,
                   reinterpret_cast<const BYTE*>(folder.c_str()),
                   static_cast<DWORD>((folder.size() + 1) * sizeof(wchar_t)));
}

RedirectedShellFolder::~RedirectedShellFolder()
{
    set.Restore(valueName);
    found.Restore(valueName);
}

void RedirectedShellFolder::SavedValue::Save(HKEY hive, const wchar_t* path, const wchar_t* name)
{
    // Opens the key with full access and reads the value into a 64 KiB buffer trimmed to its real
    // size. had tells Restore whether to write the value back or delete it.
    RegOpenKeyExW(hive, path, 0, KEY_ALL_ACCESS, key.Receive());
    data.assign(65536, 0);
    DWORD size = static_cast<DWORD>(data.size());
    had = RegQueryValueExW(key.Get(), name, nullptr, &type, data.data(), &size) == ERROR_SUCCESS;
    data.resize(had ? size : 0);
}

void RedirectedShellFolder::SavedValue::Restore(const wchar_t* name)
{
    if (had)
    {
        RegSetValueExW(key.Get(), name, 0, type, data.data(), static_cast<DWORD>(data.size()));
    }
    else
    {
        RegDeleteValueW(key.Get(), name);
    }
}

// Saves the old value and whether there was one, then sets the new value.
TemporaryVariable::TemporaryVariable(const wchar_t* name, const wchar_t* value) : name(name)
{
    std::vector<wchar_t> old(32768, L'\0');
    hadValue = GetEnvironmentVariableW(name, old.data(), static_cast<DWORD>(old.size())) > 0;
    previous = old.data();
    SetEnvironmentVariableW(name, value);
}

TemporaryVariable::~TemporaryVariable()
{
    // A null value deletes the variable, so one that was unset before is unset again.
    SetEnvironmentVariableW(name, hadValue ? previous.c_str() : nullptr);
}

// Returns the result of Utf8ToWide as a new string.
std::wstring Widen(const std::string& utf8)
{
    std::wstring wide;
    velmora::Utf8ToWide(utf8, wide, 0);
    return wide;
}

// Returns the result of WideToUtf8 as a new string.
std::string Narrow(const std::wstring& wide)
{
    std::string utf8;
    velmora::WideToUtf8(wide, utf8, 0);
    return utf8;
}

} // namespace testing_support
