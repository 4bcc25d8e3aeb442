#pragma once

// The Windows calls a program of the installer makes, counted one by one so
// that a test can end the program at any of them. The program's own import
// table is redirected, for the calls listed in the source, to wrappers that
// count each call before making it: nothing in the program changes, and the
// calls Windows' own libraries make among themselves are not counted.
#include <windows.h>

#include <cstdio>
#include <string>

namespace installer_testing
{

class CountedWindowsCalls
{
public:
    // Ends this process with exitCode just before call `endAt` (0: never);
    // with a log, writes there the name of each call as it is made, one a
    // line, so that the count is known even of a run that is ended.
    CountedWindowsCalls(size_t endAt, DWORD exitCode, const std::wstring& log);
    ~CountedWindowsCalls();
    CountedWindowsCalls(const CountedWindowsCalls&) = delete;
    CountedWindowsCalls& operator=(const CountedWindowsCalls&) = delete;

    // How many of the listed functions were found in the import table.
    size_t Redirected() const { return redirected; }

    // Called by every wrapper before the call it stands for.
    static void Reached(const char* name);

private:
    size_t redirected = 0;
};

} // namespace installer_testing
