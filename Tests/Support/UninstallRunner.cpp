#include "Support/UninstallRunner.h"

#include "Support/TestSupport.h"
#include "Utils/Src/ScopedHandles.h"

#include "Utils/Src/ProcessList.h"

#include <vector>

namespace testing_support
{

namespace
{

constexpr DWORD kPhaseTimeoutMs = 120000;
constexpr wchar_t kEntryPath[] =
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Velmora HalcyneClient";

// The removal phase a copy phase started, the one process whose parent it
// is (its name may be a fresh one); none while there is none.
velmora::UniqueHandle FindRemovalOf(DWORD copyPhaseId)
{
    for (const velmora::ListedProcess& process : velmora::ListProcesses())
    {
        if (process.parentId == copyPhaseId)
        {
            return velmora::UniqueHandle(
                OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, process.id));
        }
    }
    return velmora::UniqueHandle();
}

} // namespace

UninstallRun RunUninstallCommand(const std::wstring& commandLine)
{
    UninstallRun run;
    PROCESS_INFORMATION info = {};
    const ULONGLONG start = GetTickCount64();
    if (!StartProcess({}, commandLine, 0, info))
    {
        return run;
    }
    velmora::UniqueHandle process(info.hProcess);
    velmora::UniqueHandle thread(info.hThread);
    // The removal is looked for while the copy phase runs, and held from
    // the moment it is seen: the copy phase makes it and waits for it.
    velmora::UniqueHandle removal;
    for (;;)
    {
        const DWORD waited = WaitForSingleObject(process.Get(), 20);
        if (!removal.Valid())
        {
            removal = FindRemovalOf(info.dwProcessId);
        }
        if (waited != WAIT_TIMEOUT || GetTickCount64() - start > kPhaseTimeoutMs)
        {
            run.started = waited == WAIT_OBJECT_0;
            break;
        }
    }
    run.entryAtEnd = UninstallEntryPresent();
    GetExitCodeProcess(process.Get(), &run.copyExitCode);
    const ULONGLONG copyEnded = GetTickCount64();
    run.copyMs = copyEnded - start;
    // A copy phase ended right after starting it leaves it to be found
    // now: the list still names the parent that has gone.
    if (!removal.Valid())
    {
        removal = FindRemovalOf(info.dwProcessId);
    }

    if (removal.Valid())
    {
        run.removalStarted = WaitForSingleObject(removal.Get(), kPhaseTimeoutMs) == WAIT_OBJECT_0;
        GetExitCodeProcess(removal.Get(), &run.removalExitCode);
        run.removalMs = GetTickCount64() - copyEnded;
    }
    run.totalMs = GetTickCount64() - start;
    return run;
}

bool UninstallEntryPresent()
{
    velmora::UniqueRegistryKey key;
    return RegOpenKeyExW(HKEY_CURRENT_USER, kEntryPath, 0, KEY_QUERY_VALUE, key.Receive()) ==
           ERROR_SUCCESS;
}

std::wstring RegisteredCommand()
{
    velmora::UniqueRegistryKey key;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, kEntryPath, 0, KEY_QUERY_VALUE, key.Receive()) !=
        ERROR_SUCCESS)
    {
        return {};
    }
    // Read as the list of installed programs reads it: UTF-16.
    std::vector<wchar_t> value(32768, L'\0');
    DWORD size = static_cast<DWORD>((value.size() - 1) * sizeof(wchar_t));
    DWORD type = REG_NONE;
    if (RegQueryValueExW(key.Get(), L"UninstallString", nullptr, &type,
                         reinterpret_cast<BYTE*>(value.data()), &size) != ERROR_SUCCESS ||
        type != REG_SZ)
    {
        return {};
    }
    return value.data();
}

} // namespace testing_support
