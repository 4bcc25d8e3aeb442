#include "Src/InstallProcesses.h"

#include "Src/ProcessControl.h"
#include "Utils/Src/PathNames.h"

#include <tlhelp32.h>

#include <algorithm>

namespace velmora
{

namespace
{

// Enough to read its program file's name, wait for it and end it, and no
// more: the limited query right opens processes of this user that a full
// query would not (Windows Vista on).
constexpr DWORD kProcessAccess =
    PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE | SYNCHRONIZE;
constexpr DWORD kEndedExitCode = 1;
constexpr DWORD kLongestPath = 32768;

// An entry's path as its own handle names it; empty when it cannot be
// opened or named.
std::wstring FinalPathAt(const std::wstring& path)
{
    const UniqueHandle entry(CreateFileW(
        path.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
        nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    return entry.Valid() ? FinalPathOf(entry.Get()) : std::wstring();
}

// The program file a process runs, in the form its folder's handle names
// it. The system names the image after following links, as a handle
// does; a name with a short (8.3) part in it is looked at through a handle
// of its own, which names it whole.
std::wstring ProgramFileOf(HANDLE process)
{
    std::vector<wchar_t> image(kLongestPath, L'\0');
    DWORD size = kLongestPath;
    if (!QueryFullProcessImageNameW(process, 0, image.data(), &size))
    {
        return {};
    }
    const std::wstring path(image.data(), size);
    if (path.find(L'~') != std::wstring::npos)
    {
        return FinalPathAt(path);
    }
    return ExtendedForm(path);
}

bool StillRuns(HANDLE process)
{
    return WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
}

} // namespace

InstallProcesses::InstallProcesses(const std::vector<std::wstring>& installFolders,
                                   const std::vector<DWORD>& sparedIds)
    : spared(sparedIds)
{
    // A folder that is not there holds no program; one reached through a
    // junction is taken where it really is, as its programs' files are.
    for (const std::wstring& folder : installFolders)
    {
        const std::wstring found = FinalPathAt(folder);
        if (!found.empty())
        {
            folders.push_back(found.back() == L'\\' ? found : found + L'\\');
        }
    }
}

bool InstallProcesses::IsHeld(DWORD id) const
{
    return std::any_of(held.begin(), held.end(), [id](const Held& one) { return one.id == id; });
}

bool InstallProcesses::IsInside(HANDLE process) const
{
    const std::wstring program = ProgramFileOf(process);
    // Compared as Windows compares names, folder by whole folder: the
    // earlier folder's name begins with the base folder's, and a
    // "HalcyneClient" folder anywhere else is none of ours.
    return !program.empty() &&
           std::any_of(folders.begin(), folders.end(),
                       [&program](const std::wstring& folder)
                       {
                           return program.size() > folder.size() &&
                                  SameNameIgnoringCase(program.substr(0, folder.size()), folder);
                       });
}

size_t InstallProcesses::Look()
{
    std::vector<DWORD> ids;
    const size_t firstFound = held.size();
    if (!folders.empty() && ReadProcessIds(ids))
    {
        for (DWORD id : ids)
        {
            if (id == 0 || IsHeld(id) ||
                std::find(spared.begin(), spared.end(), id) != spared.end())
            {
                continue;
            }
            UniqueHandle process(OpenProcess(kProcessAccess, FALSE, id));
            // Checked through the handle that keeps the id from being reused.
            if (process.Valid() && StillRuns(process.Get()) && IsInside(process.Get()))
            {
                held.push_back({id, std::move(process)});
            }
        }
    }
    std::vector<const Held*> found;
    for (size_t index = firstFound; index < held.size(); ++index)
    {
        found.push_back(&held[index]);
    }
    AskToQuit(found);
    return static_cast<size_t>(std::count_if(
        held.begin(), held.end(), [](const Held& one) { return StillRuns(one.process.Get()); }));
}

void InstallProcesses::AskToQuit(const std::vector<const Held*>& found)
{
    if (found.empty())
    {
        return;
    }
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0));
    if (!snapshot.Valid())
    {
        return;
    }
    THREADENTRY32 entry = {};
    entry.dwSize = sizeof(entry);
    for (BOOL more = Thread32First(snapshot.Get(), &entry); more;
         more = Thread32Next(snapshot.Get(), &entry))
    {
        const bool ours =
            std::any_of(found.begin(), found.end(),
                        [&entry](const Held* one) { return one->id == entry.th32OwnerProcessID; });
        if (!ours)
        {
            continue;
        }
        // The id is the thread's while this handle holds it, and the
        // process holding it is held too: the message reaches no other.
        const UniqueHandle thread(
            OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, entry.th32ThreadID));
        if (thread.Valid() && GetProcessIdOfThread(thread.Get()) == entry.th32OwnerProcessID)
        {
            // Refused by a thread without a message queue, which has
            // nothing to be asked with.
            PostThreadMessageW(entry.th32ThreadID, WM_QUIT, 0, 0);
        }
    }
}

void InstallProcesses::EndAll()
{
    for (const Held& one : held)
    {
        if (StillRuns(one.process.Get()))
        {
            // One that refuses is passed over; the others still end.
            TerminateProcess(one.process.Get(), kEndedExitCode);
        }
    }
}

} // namespace velmora
