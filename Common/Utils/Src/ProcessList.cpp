/*
 * Takes a system snapshot of processes and copies each entry's id, parent id and image name into a
 * list, in snapshot order; the snapshot handle closes when the function returns.
 */
#include "Utils/Src/ProcessList.h"

#include "Utils/Src/ScopedHandles.h"

#include <tlhelp32.h>

namespace velmora
{

std::vector<ListedProcess> ListProcesses()
{
    std::vector<ListedProcess> processes;
    const UniqueHandle snapshot(CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0));
    if (!snapshot.Valid())
    {
        return processes;
    }
    PROCESSENTRY32W entry = {};
    // Process32FirstW needs dwSize set before its first call.
    entry.dwSize = sizeof(entry);
    for (BOOL more = Process32FirstW(snapshot.Get(), &entry); more;
         more = Process32NextW(snapshot.Get(), &entry))
    {
        processes.push_back({entry.th32ProcessID, entry.th32ParentProcessID, entry.szExeFile});
    }
    return processes;
}

} // namespace velmora
