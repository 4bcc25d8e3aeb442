// Starts a program as the copy phase starts the removal, and ends itself the
// hard way (as a log-off does) after the given number of the start's steps.
//   ended_while_starting.exe STEPS PROGRAM FOLDER [late-job]
// STEPS: 0 after creating, 1 after resuming, 2 after letting it go; 3 ends
// normally once it is let go. late-job: the job joined after creation, as
// before Windows 10. Exit code 2: a step failed.
#include "Src/DetachedStart.h"

#include <cwchar>
#include <windows.h>

int wmain(int argc, wchar_t** argv)
{
    if (argc != 4 && argc != 5)
    {
        return 2;
    }
    const int steps = _wtoi(argv[1]);
    velmora::DetachedStart start(argc == 5
                                     ? velmora::DetachedStart::JobAtCreation::Refused
                                     : velmora::DetachedStart::JobAtCreation::AsTheSystemAllows);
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
