/*
 * Finds the processes started from the installed program file that never ran, and ends them.
 * EndProcessesThatNeverRan runs only with the copy-phase turn held. It reads the program's file
 * identity and walks a process snapshot for entries with the same executable name. It opens each
 * match once and checks that its image is the very same file. A process with its removal sign or
 * any running thread goes to running; any other is terminated and waited on, and lands in ended or
 * kept.
 */
#include "Src/StaleProcesses.h"

#include "Utils/Src/PathNames.h"
#include "Utils/Src/ScopedHandles.h"

#include <tlhelp32.h>

namespace velmora
{

namespace
{

constexpr DWORD kEndWaitMs = 5000;

// Volume serial plus file index: equal for two paths that open the same file, whatever name or
// link reached it.
struct FileIdentity
{
    DWORD volume = 0;
    DWORD indexHigh = 0;
    DWORD indexLow = 0;
};

// Opens with read-attributes access and every share mode, so a file held open by anyone still
// opens; false when it cannot be opened or queried.
bool IdentityOf(const std::wstring& path, DWORD flags, FileIdentity& identity)
{
    UniqueHandle file(CreateFileW(path.c_str(), FILE_READ_ATTRIBUTES,
                                  FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                  OPEN_EXISTING, flags, nullptr));
    BY_HANDLE_FILE_INFORMATION information = {};
    if (!file.Valid() || !GetFileInformationByHandle(file.Get(), &information))
    {
        return false;
    }
    identity = {information.dwVolumeSerialNumber, information.nFileIndexHigh,
                information.nFileIndexLow};
    return true;
}

bool SameFile(const FileIdentity& one, const FileIdentity& other)
{
    return one.volume == other.volume && one.indexHigh == other.indexHigh &&
           one.indexLow == other.indexLow;
}

bool StartedFrom(HANDLE process, const FileIdentity& program)
{
    std::wstring image(MAX_PATH, L'\0');
    DWORD size = static_cast<DWORD>(image.size());
    while (!QueryFullProcessImageNameW(process, 0, image.data(), &size))
    {
        // The buffer grows 260, 520, and so on up to 33280 characters; a failure once it has
        // passed 32768 ends the loop with false.
        if (GetLastError() != ERROR_INSUFFICIENT_BUFFER || image.size() >= 32768)
        {
            return false;
        }
        image.resize(image.size() * 2);
        size = static_cast<DWORD>(image.size());
    }
    // On success size holds the characters written, without the terminator, so the string is cut
    // to the path.
    image.resize(size);
    FileIdentity found;
    return IdentityOf(image, 0, found) && SameFile(found, program);
}

// Whether every thread of the process is held suspended. Each is suspended
// once more to read its count, then let go at once.
bool NeverRuns(std::uint32_t processId)
{
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.Valid())
    {
        return false;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    size_t threads = 0;
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry))
    {
        if (entry.th32OwnerProcessID != processId)
        {
            continue;
        }
        UniqueHandle thread(OpenThread(THREAD_SUSPEND_RESUME, FALSE, entry.th32ThreadID));
        if (!thread.Valid())
        {
            // A thread that cannot be opened or suspended cannot be shown held, so the process
            // counts as possibly running.
            return false;
        }
        const DWORD before = SuspendThread(thread.Get());
        if (before == static_cast<DWORD>(-1))
        {
            return false;
        }
        ResumeThread(thread.Get());
        // A previous count of 0 means this thread was running.
        if (before == 0)
        {
            return false;
        }
        ++threads;
    }
    // No matching thread, as with a process that exited after the snapshot, is not taken as never
    // running.
    return threads != 0;
}

} // namespace

StaleProcesses EndProcessesThatNeverRan(const std::wstring& program, const CopyPhaseTurn& turn)
{
    StaleProcesses found;
    if (!turn.Held())
    {
        return found;
    }
    // The entry itself: a link planted at the name names another file.
    FileIdentity identity;
    if (!IdentityOf(program, FILE_FLAG_OPEN_REPARSE_POINT, identity))
    {
        return found;
    }
    std::wstring folder;
    std::wstring name;
    // Snapshot entries carry only the executable's name, so the match uses the name part; a path
    // that does not split is compared whole.
    if (!SplitPath(program, folder, name))
    {
        name = program;
    }
    UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid())
    {
        return found;
    }
    PROCESSENTRY32W entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
    {
        // A copy phase run from the copy's own file lists itself: it runs,
        // and suspending its own thread to tell would stop it for good.
        if (entry.th32ProcessID == GetCurrentProcessId() ||
            !SameNameIgnoringCase(entry.szExeFile, name))
        {
            continue;
        }
        // Decided and ended through this one handle.
        UniqueHandle process(
            OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE, FALSE,
                        entry.th32ProcessID));
        // A process that has the name but runs another file, or that cannot be opened to tell, is
        // skipped and listed nowhere.
        if (!process.Valid() || !StartedFrom(process.Get(), identity))
        {
            continue;
        }
        // The sign is checked first, so a removal that made it counts as running even while its
        // threads are suspended.
        if (RemovalHasStarted(entry.th32ProcessID) || !NeverRuns(entry.th32ProcessID))
        {
            found.running.push_back(entry.th32ProcessID);
            continue;
        }
        // Exit code 1; a process that is not terminated, or not gone within kEndWaitMs, goes to
        // kept.
        if (TerminateProcess(process.Get(), 1) &&
            WaitForSingleObject(process.Get(), kEndWaitMs) == WAIT_OBJECT_0)
        {
            found.ended.push_back(entry.th32ProcessID);
        }
        else
        {
            found.kept.push_back(entry.th32ProcessID);
        }
    }
    return found;
}

} // namespace velmora
