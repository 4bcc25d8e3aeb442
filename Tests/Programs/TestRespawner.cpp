// Keeps a program running the way a watchdog keeps a client alive: the next
// run is already created, suspended, when the current one ends, and is let
// go at once, so a sweep that ends the current run finds the next one there
// (a suspended process's module name cannot be read, so the same sweep passes
// it over, unless the next run is let go while the sweep still goes). Runs
// until told to stop; after each end it rewrites REPORT with the number of
// runs that were terminated (exit code 1) and the milliseconds from the
// first of those ends to the last: "COUNT SPAN".
//   test_respawner PROGRAM STOP_EVENT REPORT
#include <windows.h>

#include <cstdio>
#include <string>

namespace
{

bool Start(const wchar_t* program, bool suspended, PROCESS_INFORMATION& child)
{
    std::wstring commandLine = L"\"" + std::wstring(program) + L"\" --sleep 600000";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    return CreateProcessW(program, commandLine.data(), nullptr, nullptr, FALSE,
                          suspended ? CREATE_SUSPENDED : 0, nullptr, nullptr, &startup,
                          &child) != 0;
}

void End(PROCESS_INFORMATION& child)
{
    TerminateProcess(child.hProcess, 99);
    WaitForSingleObject(child.hProcess, 5000);
    CloseHandle(child.hProcess);
    CloseHandle(child.hThread);
}

} // namespace

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4)
    {
        return 2;
    }
    HANDLE stop = OpenEventW(SYNCHRONIZE, FALSE, argv[2]);
    PROCESS_INFORMATION current = {};
    PROCESS_INFORMATION next = {};
    if (stop == nullptr || !Start(argv[1], false, current) || !Start(argv[1], true, next))
    {
        return 3;
    }
    int terminated = 0;
    ULONGLONG firstEnd = 0;
    ULONGLONG lastEnd = 0;
    for (;;)
    {
        const HANDLE waited[] = {current.hProcess, stop};
        if (WaitForMultipleObjects(2, waited, FALSE, INFINITE) != WAIT_OBJECT_0)
        {
            End(current);
            End(next);
            return 0;
        }
        DWORD code = 0;
        GetExitCodeProcess(current.hProcess, &code);
        CloseHandle(current.hProcess);
        CloseHandle(current.hThread);
        ResumeThread(next.hThread);
        current = next;
        if (!Start(argv[1], true, next))
        {
            End(current);
            return 4;
        }
        if (code == 1)
        {
            lastEnd = GetTickCount64();
            firstEnd = terminated++ == 0 ? lastEnd : firstEnd;
        }
        // Whole or not at all: written aside, then renamed over the report.
        const std::wstring partial = std::wstring(argv[3]) + L".partial";
        if (FILE* report = _wfopen(partial.c_str(), L"wb"))
        {
            std::fprintf(report, "%d %llu\n", terminated, lastEnd - firstEnd);
            if (std::fclose(report) == 0)
            {
                MoveFileExW(partial.c_str(), argv[3], MOVEFILE_REPLACE_EXISTING);
            }
        }
    }
}
