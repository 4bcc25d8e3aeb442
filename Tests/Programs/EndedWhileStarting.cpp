// Starts a program as the copy phase starts the removal, and ends itself the
// hard way (as a log-off does) after the given number of the start's steps.
//   ended_while_starting.exe STEPS PROGRAM FOLDER [late-job | not-nested]
// STEPS: 0 after creating, 1 after resuming, 2 after letting it go; 3 ends
// normally once it is let go. late-job: the job joined after creation, as
// before Windows 10; not-nested: the creation refused with the job, as
// inside a job that cannot nest one. Exit code 2: a step failed.
#include "Src/DetachedStart.h"

#include <cwchar>
#include <string>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5)
    {
        return 2;
    }
    const int steps = _wtoi(argv[1]);
    using JobAtCreation = velmora::DetachedStart::JobAtCreation;
    const std::wstring job = argc == 5 ? argv[4] : L"";
    velmora::DetachedStart start(job == L"late-job"     ? JobAtCreation::Refused
                                 : job == L"not-nested" ? JobAtCreation::CannotNest
                                                        : JobAtCreation::AsTheSystemAllows);
    bool (*const stepsInOrder[])(velmora::DetachedStart&, const wchar_t*, const wchar_t*) = {
        [](velmora::DetachedStart& s, const wchar_t* program, const wchar_t* folder)
        { return s.Create(program, folder); },
        [](velmora::DetachedStart& s, const wchar_t*, const wchar_t*) { return s.Resume(); },
        [](velmora::DetachedStart& s, const wchar_t*, const wchar_t*) { return s.Release(); },
    };
    for (int step = 0; step < 3; ++step)
    {
        if (!stepsInOrder[step](start, argv[2], argv[3]))
        {
            return 2;
        }
        if (step == steps)
        {
            TerminateProcess(GetCurrentProcess(), 9);
        }
    }
    return 0;
}
